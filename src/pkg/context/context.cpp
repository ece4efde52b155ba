/*
 * Builds the state shared by a command run and brings it up to date in Prepare: logger, global
 * config, execution id, plugins, HTTP clients, project config. New only fills in defaults; Prepare
 * reads files and may run again on the same context, so its steps either keep what was set before
 * or rebuild it. Later steps rely on earlier ones, since plugins and clients read GlobalConfig and
 * the plugins take the current Logger. Login and logout edit the config file directly, and
 * PanicQueue passes one crash at a time between threads.
 */
#include "pkg/context/context.h"

#include <fmt/format.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <sys/stat.h>
#include <thread>

#include "common/httpc.h"
#include "common/interror/interror.h"
#include "gql/http_client.h"
#include "pkg/context/project.h"
#include "platform/fs/fs.h"
#include "platform/term/term.h"
#include "version/settings.h"

namespace vyx::pkg::context {

using common::interror::E;
namespace stdfs = std::filesystem;

// ----- crash queue -----

void PanicQueue::Send(InternalPanic p) {
  // A one-slot mailbox: the sender waits while an earlier crash is still unread, so none is
  // overwritten. With no receiver running, a second Send blocks for good.
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !slot_.has_value(); });
  slot_ = std::move(p);
  // Senders and receivers wait on the same condition variable with opposite predicates. Waking one
  // thread could pick another sender while a receiver stays asleep, so all are woken and test
  // again.
  cv_.notify_all();
}

// For callers that must not block: with the slot taken it returns false at once and the queue
// keeps the earlier crash.
bool PanicQueue::TrySend(InternalPanic p) {
  std::lock_guard lk(mu_);
  if (slot_) return false;
  slot_ = std::move(p);
  cv_.notify_all();
  return true;
}

InternalPanic PanicQueue::Receive() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return slot_.has_value(); });
  InternalPanic p = std::move(*slot_);
  // Moving out of an optional leaves it engaged, so without the reset the slot would still look
  // full and senders would wait for ever.
  slot_.reset();
  cv_.notify_all();
  return p;
}

// The predicate is tested once more when the time runs out, so a crash that arrives at the last
// moment is still returned; nullopt means the slot was empty then.
std::optional<InternalPanic> PanicQueue::ReceiveFor(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, timeout, [&] { return slot_.has_value(); })) return std::nullopt;
  InternalPanic p = std::move(*slot_);
  slot_.reset();
  cv_.notify_all();
  return p;
}

// ----- creation -----

std::unique_ptr<ExecutionContext> ExecutionContext::New(std::vector<std::string> args, std::ostream& out,
                                                        std::ostream& err, std::istream& in) {
  std::unique_ptr<ExecutionContext> ec(new ExecutionContext());
  ec->Args = std::move(args);
  ec->Stdout = &out;
  ec->Stderr = &err;
  ec->Stdin = &in;
  ec->Context = platform::runctx::WithCancel(platform::runctx::Background());
  ec->Settings = std::make_shared<platform::settings::Store>();
  ec->Settings->SetEnvPrefix("ZORVIN_VYX");
  ec->Settings->AutomaticEnv();
  ec->IsTerminal = platform::term::StdoutIsTerminal();
  ec->Logger = common::GetLogger(false, false, err);
  ec->Logger.SetLevel(common::Level::Debug);
  ec->Version = version::New();
  ec->TelemetryConfig = std::make_shared<pkg::telemetry::Config>(ec->Version.GetCLIVersion(), platform::uuid::UUID(),
                                                                 false, ec->Logger);
  ec->TelemetryEvent = std::make_shared<pkg::telemetry::CliEvent>(ec->TelemetryConfig);
  return ec;
}

// ----- preparation -----

Error ExecutionContext::Prepare() {
  const char* op = "cli.ExecutionContext.Prepare";
  if (!Spinner) Spinner = std::make_shared<platform::term::Spinner>(*Stderr);
  setupGodMode();
  setupLogger();
  if (Error e = setupGlobalConfig()) return E(op, common::Errorf("setting up global config failed: {}", e));
  LastUpdateCheckFile = platform::fs::Join(GlobalConfigDir, "last_update_check_at");
  setupExecutionId();
  if (Error e = SetupPlugins()) return E(op, common::Errorf("setting up plugin config failed: {}", e));
  if (Error e = SetupHttpClient()) return E(op, common::Errorf("creating http client failed: {}", e));
  if (Error e = SetProjectConfig()) {
    // Only a debug line: commands that need the project fail later with their own message.
    Logger.Debug().Err(e).Msg("error setting project config from zorvin.yaml");
  }
  return nullptr;
}

void ExecutionContext::setupLogger() {
  // Made aside and put in place in one step: a task logging meanwhile uses the old logger or the
  // finished new one, never one half set up.
  common::Logger log = common::GetLogger(IsTerminal, false, *Stderr);
  // Info is set again on each preparation, so a level from an earlier one does not linger when
  // LogLevel is empty. An unknown level is logged as an error and Info stays.
  common::SetGlobalLevel(common::Level::Info);
  log.SetLevel(common::Level::Info);
  if (!LogLevel.empty()) {
    auto level = common::ParseLevel(LogLevel);
    if (!level) {
      log.Error().Err(level.error()).Msg("error parsing log-level flag");
    } else {
      common::SetGlobalLevel(*level);
      log.SetLevel(*level);
    }
  }
  // Even after a bad level the lines keep clear of the spinner.
  log.AddHook(std::make_shared<common::SpinnerHook>(log, Spinner));
  Logger = log;
  TelemetryConfig->SetLogger(log);
}

void ExecutionContext::setupGodMode() {
  const char* v = std::getenv("ZORVIN_VYX_INTERNAL_GOD_MODE");
  if (!v) return;
  std::string s = v;
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  // For " true " b is 1 and e is 4, so the text compared is "true". Other spellings such as "TRUE"
  // or "1" change nothing, and nothing here switches GodMode off again.
  if (b != std::string::npos && s.substr(b, e - b + 1) == "true") GodMode = true;
}

void ExecutionContext::setupExecutionId() {
  // An id given beforehand or made by an earlier preparation is kept, so repeated preparations
  // report under one id.
  if (ID.IsNil()) {
    ID = platform::uuid::UUID::NewRandom();
    Logger.Debug().Msgf("execution id: {}", ID.String());
  }
  TelemetryConfig->SetExecutionID(ID);
}

namespace {
// Makes `dir` and its missing parents; directories made here are owner-only (0700).
Error MakeOwnerDirs(const std::string& dir) {
  // Climbs from the full path to the first existing directory, then creates downwards. For
  // "/a/b/c" with only "/a" present, missing holds "/a/b/c", "/a/b", and the reverse walk makes
  // "/a/b" first.
  std::vector<std::string> missing;
  std::string cur = platform::fs::Clean(dir);
  while (true) {
    std::error_code ec;
    auto st = stdfs::status(cur, ec);
    if (stdfs::exists(st)) {
      if (!stdfs::is_directory(st)) return common::New(fmt::format("mkdir {}: not a directory", cur));
      break;
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return common::New(fmt::format("stat {}: {}", cur, ec.message()));
    }
    missing.push_back(cur);
    size_t slash = cur.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    cur = cur.substr(0, slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec;
    // create_directory returns false without an error when the directory has appeared since the
    // walk; that counts as success.
    if (!stdfs::create_directory(*it, ec) && ec) {
      return common::New(fmt::format("mkdir {}: {}", *it, ec.message()));
    }
    // The mode at creation depends on the umask, so it is set explicitly.
    stdfs::permissions(*it, stdfs::perms::owner_all, stdfs::perm_options::replace, ec);
    if (ec) return common::New(fmt::format("chmod {}: {}", *it, ec.message()));
  }
  return nullptr;
}

enum class FileState { Exists, Missing };

// Whether the file exists; an error other than "not found" (a permission problem, say) is
// returned, so that a file that may hold a token is never taken for a missing one.
Result<FileState> Examine(const std::string& path) {
  std::error_code ec;
  auto st = stdfs::status(path, ec);
  if (stdfs::exists(st)) return FileState::Exists;
  if (!ec || ec == std::errc::no_such_file_or_directory) return FileState::Missing;
  return common::New(fmt::format("stat {}: {}", path, ec.message()));
}
}  // namespace

// Directory and file names set beforehand are kept and only empty ones get defaults. A missing
// file is created, an existing one is read and checked, and both ways end in readGlobalConfig,
// which loads from the file just made ready.
Error ExecutionContext::setupGlobalConfig() {
  const char* op = "cli.ExecutionContext.setupGlobalConfig";
  if (GlobalConfigDir.empty()) {
    Logger.Debug().Msg("global config directory is not pre-set, defaulting");
    auto home = platform::fs::HomeDir();
    if (!home) return E(op, common::Errorf("cannot get home directory: {}", home.error()));
    GlobalConfigDir = platform::fs::Join(*home, ConfigDirName(version::BuildType()));
    Logger.Debug().Msgf("global config directory set as '{}'", GlobalConfigDir);
  }
  if (Error e = MakeOwnerDirs(GlobalConfigDir)) {
    return E(op, common::Errorf("cannot create global config directory: {}", e));
  }
  if (GlobalConfigFile.empty()) {
    GlobalConfigFile = platform::fs::Join(GlobalConfigDir, "config.yaml");
    Logger.Debug().Msgf("global config file set as '{}'", GlobalConfigFile);
  }

  auto state = Examine(GlobalConfigFile);
  if (!state) return E(op, common::Errorf("reading global config file failed: {}", state.error()));
  if (*state == FileState::Missing) {
    Logger.Debug().Msg("global config file does not exist, this could be the first run, creating it...");
    RawGlobalConfig raw;
    raw.ValidateKeys();
    if (Error e = raw.Write(GlobalConfigFile)) return E(op, common::Errorf("write global config file: {}", e));
    Logger.Debug().Msgf("global config file written at '{}' with content '{}'", GlobalConfigFile, raw.Redacted());
    Logger.Info().Msgf(
        "Help us improve VYX! The cli collects anonymized usage stats which\n"
        "allow us to keep improving VYX at warp speed. To opt-out or read more,\n"
        "visit {}\n",
        version::TelemetryDocsURL());
  } else {
    Logger.Debug().Msg("global config file exists, verifying contents");
    RawGlobalConfig raw;
    if (Error e = raw.Read(GlobalConfigFile)) {
      return E(op, common::Errorf("reading global config file failed: {}", e));
    }
    raw.ValidateKeys();
    if (raw.ShouldWrite) {
      if (Error e = raw.Write(GlobalConfigFile)) {
        return E(op, common::Errorf("writing global config file failed: {}", e));
      }
      Logger.Debug().Msgf("global config file written at '{}' with content '{}'", GlobalConfigFile,
                          raw.Redacted());
    }
  }
  if (Error e = readGlobalConfig()) return E(op, e);
  return nullptr;
}

Error ExecutionContext::readGlobalConfig() {
  const char* op = "cli.ExecutionContext.readGlobalConfig";
  RawGlobalConfig raw;
  if (Error e = raw.Read(GlobalConfigFile)) {
    return E(op, common::Errorf("cannot read global config from file/env: {}", e));
  }
  // A config already in memory wins over the file, which covers both a pre-set one and one filled
  // by an earlier preparation. The file is still read first, so an unreadable one fails either
  // way.
  if (GlobalConfig) {
    Logger.Debug().Msgf("global config is pre-set to {}", GlobalConfig->Redacted());
  } else {
    Logger.Debug().Msg("global config is not pre-set, reading from current env");
    auto gc = EffectiveGlobalConfig(raw);
    if (!gc) return E(op, gc.error());
    GlobalConfig = std::move(*gc);
  }
  Logger.Debug().Msgf("global config: uuid: {}", GlobalConfig->UUID.String());
  Logger.Debug().Msgf("global config: enableTelemetry: {}", GlobalConfig->EnableTelemetry);
  Logger.Debug().Msgf("global config: showUpdateNotification: {}", GlobalConfig->ShowUpdateNotification);
  Logger.Debug().Msgf("global config: cliEnvironment: {}", GlobalConfig->CLIEnvironment);
  TelemetryConfig->SetDisabled(!GlobalConfig->EnableTelemetry);
  TelemetryEvent->SetUUID(GlobalConfig->UUID);
  return nullptr;
}

Error ExecutionContext::SetupPlugins() {
  const char* op = "cli.ExecutionContext.SetupPlugins";
  auto abs = platform::fs::Abs(platform::fs::Join(GlobalConfigDir, "plugins"));
  if (!abs) return E(op, common::Errorf("cannot get absolute path: {}", abs.error()));
  // One plugin configuration (and so one temporary download root) per process and base; every
  // preparation sets it up again.
  if (!PluginsConfig || PluginsConfig->Paths.BasePath() != *abs) {
    auto cfg = plugins::New(*abs);
    if (!cfg) return E(op, cfg.error());
    PluginsConfig = *cfg;
  }
  PluginsConfig->Logger = Logger;
  PluginsConfig->FsSeam = FsSeam;
  PluginsConfig->Repo->Logger = Logger;
  // Cleared before the test, so that a reused configuration does not keep a flag set under another
  // environment.
  PluginsConfig->Repo->DisableCloneOrUpdate = false;
  if (GlobalConfig && GlobalConfig->CLIEnvironment == "docker") PluginsConfig->Repo->DisableCloneOrUpdate = true;
  if (Error e = PluginsConfig->Prepare()) return E(op, e);
  return nullptr;
}

namespace {

// What tells whether a file is still the one read before.
struct FileIdentity {
  // Device and inode tell a replaced file from the old one, size and mtime show an edit in place,
  // and ctime moves even when an edit keeps the size and the mtime is set back.
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace

// One finished read of the project file, kept across preparations. The parse result may be an
// error: an unchanged broken file then gives the same error without being parsed again.
struct ExecutionContext::ProjectFileRead {
  std::string path;
  FileIdentity id;
  Result<metadata::VYXProjectConfig> cfg;
};

Error ExecutionContext::SetProjectConfig() {
  const char* op = "cli.cli_manifest.SetProjectConfigInEC";
  // Start afresh: the project in use is the one found from this preparation's --dir, and a name
  // read from an earlier project file does not outlive that file. A --project name stays.
  ZorvinProjectConfig.reset();
  ProjectConfigErr = nullptr;
  ActualProjectDirPath.clear();
  bool name_from_flag = ProjectFlag && ProjectFlag->Changed;
  // Say the last file set the name "a" and this one says "b": without clearing, ProjectName would
  // not be empty below and "a" would stay. A name that no longer equals name_from_file_ was set
  // elsewhere and is left alone.
  if (!name_from_flag && !name_from_file_.empty() && ProjectName == name_from_file_) ProjectName.clear();
  name_from_file_.clear();

  std::string start;
  if (!ProjectDir.empty()) {
    auto abs = platform::fs::Abs(ProjectDir);
    if (!abs) {
      return E(op, common::Errorf("error getting absolute file path for {}: {}", ProjectDir, abs.error()));
    }
    start = *abs;
  } else {
    auto wd = GetCurrentWorkingDir();
    if (!wd) return E(op, common::Errorf("error getting pwd: {}", wd.error()));
    start = *wd;
  }
  auto file = FileExistsInDirOrParentDirs(metadata::kProjectFileName, start);
  if (!file) return E(op, common::Errorf("error looking for zorvin.yaml: {}", file.error()));
  std::optional<FileIdentity> id = identity_of(*file);
  std::shared_ptr<const ProjectFileRead> read = project_file_read_;
  if (!read || !id || read->path != *file || !(read->id == *id)) {
    // Identified before it is read: a file changed meanwhile is read again next time.
    auto text = platform::fs::ReadFile(*file);
    if (!text) {
      ProjectConfigErr = common::Errorf("error reading zorvin.yaml: {}", text.error());
      return E(op, ProjectConfigErr);
    }
    ++project_file_parses_;
    auto fresh = std::make_shared<ProjectFileRead>(
        ProjectFileRead{*file, id.value_or(FileIdentity{}), metadata::ParseProjectConfig(*text)});
    // Stored only with a real identity, so the zero one is never compared against. A failed read
    // is not stored at all and is tried again next time.
    if (id) project_file_read_ = fresh;
    read = std::move(fresh);
  }
  if (!read->cfg) {
    ProjectConfigErr = common::Errorf("error parsing zorvin.yaml: {}", read->cfg.error());
    return E(op, ProjectConfigErr);
  }
  size_t slash = file->rfind('/');
  // For "/p/f" the slash is at 2 and gives "/p"; for "/f" it is at 0, where the plain substring
  // would be empty, so the root is named outright.
  ActualProjectDirPath = slash == 0 ? "/" : file->substr(0, slash);
  // Validation runs on kept parses too, as only the parse is kept. The config is published after
  // it succeeds, so an invalid project leaves ZorvinProjectConfig empty with the reason in
  // ProjectConfigErr.
  if (Error e = read->cfg->Validate()) {
    ProjectConfigErr = e;
    return E(op, e);
  }
  ZorvinProjectConfig = *read->cfg;
  const std::string& name = ZorvinProjectConfig->Project.Val;
  if (!name.empty() && ProjectName.empty()) {
    ProjectName = name;
    name_from_file_ = name;
  }
  return nullptr;
}

// HttpClient carries the PAT and NoAuthHTTPClient an empty token, both with the same CA and
// timeout settings. Runs after the global config is loaded, as the PAT and the address come from
// it.
Error ExecutionContext::SetupHttpClient() {
  const int timeout = RequestTimeoutSeconds();
  const std::string ca = Settings ? Settings->GetString("certificate-authority") : "";
  const bool skip = Settings && Settings->GetBool("insecure-skip-tls-verify");
  const std::string pat = GlobalConfig ? GlobalConfig->PAT : "";
  auto quarn = common::PrepareQuarnHttpClient(pat, ca, skip, timeout);
  if (!quarn) return quarn.error();
  HttpClient = std::move(*quarn);
  auto noauth = common::BearerTokenClient("", ca, skip, timeout);
  if (!noauth) return noauth.error();
  NoAuthHTTPClient = std::move(*noauth);
  QuarnClient = gql::NewClient(GetDataAPIURL(), "POST", HttpClient);
  // The CA settings and the control-plane address are read when a bearer-token client is made.
  CreateBearerTokenClient = [this, timeout](const std::string& token) -> Result<std::shared_ptr<gql::Client>> {
    const std::string ca_now = Settings ? Settings->GetString("certificate-authority") : "";
    const bool skip_now = Settings && Settings->GetBool("insecure-skip-tls-verify");
    auto http = common::BearerTokenClient(token, ca_now, skip_now, timeout);
    if (!http) return http.error();
    return gql::NewClient(GetDataAPIURL(), "POST", std::move(*http));
  };
  return nullptr;
}

// ----- small operations -----

int ExecutionContext::RequestTimeoutSeconds() const {
  int t = Settings ? Settings->GetInt("timeout") : 0;
  // Missing Settings, 0 and negative values all give 100 seconds, while 30 stays 30.
  return t <= 0 ? 100 : t;
}

void ExecutionContext::Spin(const std::string& text) {
  if (!IsTerminal) {
    Logger.Info().Msg(text);
    return;
  }
  if (!Spinner) return;
  Spinner->Stop();
  Spinner->SetPrefix(text);
  Spinner->Start();
}

void ExecutionContext::Cancel() {
  // Tasks that watch the context get half a second to end before the caller goes on, which blocks
  // the calling thread that long.
  Context->Cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

bool ExecutionContext::IsLoggedIn() const { return GlobalConfig && !GlobalConfig->PAT.empty(); }

Result<std::string> ExecutionContext::GetProjectName() const {
  if (ProjectName.empty()) {
    return common::New(
        "Project name needs to be specified in the zorvin.yaml (path to be set via --dir flag) or via flag "
        "--project");
  }
  return ProjectName;
}

Result<std::string> ExecutionContext::FullyQualifiedProjectDir() const {
  // Prepare only logs a project failure, so the stored reason surfaces here. A failure in finding
  // the file stores none and gets the general text.
  if (!ZorvinProjectConfig) return ProjectConfigErr ? ProjectConfigErr : common::New("Project directory/zorvin.yaml not found");
  return platform::fs::Abs(ActualProjectDirPath);
}

Result<std::string> ExecutionContext::GetCurrentWorkingDir() const {
  std::error_code ec;
  auto p = stdfs::current_path(ec);
  if (ec) return common::New(fmt::format("getwd: {}", ec.message()));
  return p.string();
}

std::string ExecutionContext::GetDataAPIURL() const {
  return fmt::format("{}{}", GlobalConfig ? GlobalConfig->ControlPlaneHost : "", "/v1/graphql");
}

std::string ConsoleURL(std::string_view console_host, std::string_view project) {
  return fmt::format("{}/project/{}", console_host, project);
}

std::string ConsoleURLBuild(std::string_view console_host, std::string_view project, std::string_view environment,
                            std::string_view build) {
  return fmt::format("{}/project/{}/environment/{}/build/{}/graphql", console_host, project, environment, build);
}

std::string ExecutionContext::ConsoleHost() const { return GlobalConfig ? GlobalConfig->ConsoleHost : ""; }

std::string ExecutionContext::GetConsoleURL(const std::string& project) const {
  return ConsoleURL(ConsoleHost(), project);
}

std::string ExecutionContext::GetConsoleURLBuild(const std::string& project, const std::string& environment,
                                                 const std::string& build) const {
  return ConsoleURLBuild(ConsoleHost(), project, environment, build);
}

Error ExecutionContext::Login(const std::string& token) {
  if (Error e = StoreToken(GlobalConfigFile, token)) return e;
  return readGlobalConfig();
}

Error StoreToken(const std::string& config_file, const std::string& token) {
  const char* op = "cli.ExecutionContext.Login";
  // Text of blanks alone is rejected before the file is touched.
  if (token.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return E(op, "pat cannot be empty");
  RawGlobalConfig raw;
  // Read first so that the other settings are written back along with the new token.
  if (Error e = raw.Read(config_file)) return E(op, e);
  raw.PAT = token;
  if (Error e = raw.Write(config_file)) return E(op, e);
  return nullptr;
}

Error ExecutionContext::Logout() { return RemoveStoredToken(GlobalConfigFile, Logger); }

Error RemoveStoredToken(const std::string& config_file, const common::Logger& log) {
  const char* op = "cli.ExecutionContext.Logout";
  auto state = Examine(config_file);
  if (!state || *state == FileState::Missing) {
    log.Debug().Msg("global config file does not exist, doing nothing");
    return nullptr;
  }
  log.Debug().Msg("global config file exists, removing pat");
  RawGlobalConfig raw;
  if (Error e = raw.Read(config_file)) return E(op, common::Errorf("reading global config file failed: {}", e));
  // Only the token is dropped; the other settings just read go back to the file. Doing this twice
  // is harmless, as resetting an empty value changes nothing.
  raw.PAT.reset();
  if (Error e = raw.Write(config_file)) return E(op, common::Errorf("updating global config file failed: {}", e));
  return nullptr;
}

}  // namespace vyx::pkg::context
