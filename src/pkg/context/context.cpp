#include "pkg/context/context.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/interror/interror.h"
#include "pkg/context/project.h"
#include "platform/fs/fs.h"
#include "version/settings.h"

namespace vyx::pkg::context {

using common::interror::E;
namespace sfs = std::filesystem;

// ----- crash queue -----

void PanicQueue::Send(InternalPanic p) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !slot_.has_value(); });
  slot_ = std::move(p);
  cv_.notify_all();
}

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
  slot_.reset();
  cv_.notify_all();
  return p;
}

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
  ec->IsTerminal = ::isatty(STDOUT_FILENO) == 1;
  return ec;
}

// ----- preparation -----

Error ExecutionContext::Prepare() {
  const char* op = "cli.ExecutionContext.Prepare";
  setupGodMode();
  if (Error e = setupGlobalConfig()) return E(op, common::Errorf("setting up global config failed: {}", e));
  LastUpdateCheckFile = platform::fs::Join(GlobalConfigDir, "last_update_check_at");
  setupExecutionId();
  if (Error e = SetupPlugins()) return E(op, common::Errorf("setting up plugin config failed: {}", e));
  if (Error e = SetProjectConfig()) {
    (void)e;  // only a debug line: commands that need the project fail with their own message
  }
  return nullptr;
}

void ExecutionContext::setupGodMode() {
  const char* v = std::getenv("ZORVIN_VYX_INTERNAL_GOD_MODE");
  if (!v) return;
  std::string s = v;
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  if (b != std::string::npos && s.substr(b, e - b + 1) == "true") GodMode = true;
}

void ExecutionContext::setupExecutionId() {
  if (ID.IsNil()) ID = platform::uuid::UUID::NewRandom();
}

namespace {
// Makes `dir` and its missing parents; directories made here are owner-only (0700).
Error MakeOwnerDirs(const std::string& dir) {
  std::vector<std::string> missing;
  std::string cur = platform::fs::Clean(dir);
  while (true) {
    std::error_code ec;
    auto st = sfs::status(cur, ec);
    if (sfs::exists(st)) {
      if (!sfs::is_directory(st)) return common::New(fmt::format("mkdir {}: not a directory", cur));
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
    if (!sfs::create_directory(*it, ec) && ec) {
      return common::New(fmt::format("mkdir {}: {}", *it, ec.message()));
    }
    sfs::permissions(*it, sfs::perms::owner_all, sfs::perm_options::replace, ec);
    if (ec) return common::New(fmt::format("chmod {}: {}", *it, ec.message()));
  }
  return nullptr;
}

enum class FileState { Exists, Missing };

// Whether the file exists; an error other than "not found" (a permission problem, say) is
// returned, so that a file that may hold a token is never taken for a missing one.
Result<FileState> Examine(const std::string& path) {
  std::error_code ec;
  auto st = sfs::status(path, ec);
  if (sfs::exists(st)) return FileState::Exists;
  if (!ec || ec == std::errc::no_such_file_or_directory) return FileState::Missing;
  return common::New(fmt::format("stat {}: {}", path, ec.message()));
}
}  // namespace

Error ExecutionContext::setupGlobalConfig() {
  const char* op = "cli.ExecutionContext.setupGlobalConfig";
  if (GlobalConfigDir.empty()) {
    auto home = platform::fs::HomeDir();
    if (!home) return E(op, common::Errorf("cannot get home directory: {}", home.error()));
    GlobalConfigDir = platform::fs::Join(*home, ConfigDirName(version::BuildType()));
  }
  if (Error e = MakeOwnerDirs(GlobalConfigDir)) {
    return E(op, common::Errorf("cannot create global config directory: {}", e));
  }
  if (GlobalConfigFile.empty()) GlobalConfigFile = platform::fs::Join(GlobalConfigDir, "config.yaml");

  auto state = Examine(GlobalConfigFile);
  if (!state) return E(op, common::Errorf("reading global config file failed: {}", state.error()));
  if (*state == FileState::Missing) {
    RawGlobalConfig raw;
    raw.ValidateKeys();
    if (Error e = raw.Write(GlobalConfigFile)) return E(op, common::Errorf("write global config file: {}", e));
  } else {
    RawGlobalConfig raw;
    if (Error e = raw.Read(GlobalConfigFile)) {
      return E(op, common::Errorf("reading global config file failed: {}", e));
    }
    raw.ValidateKeys();
    if (raw.ShouldWrite) {
      if (Error e = raw.Write(GlobalConfigFile)) {
        return E(op, common::Errorf("writing global config file failed: {}", e));
      }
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
  if (!GlobalConfig) {
    auto gc = EffectiveGlobalConfig(raw);
    if (!gc) return E(op, gc.error());
    GlobalConfig = std::move(*gc);
  }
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
  PluginsConfig->Repo->DisableCloneOrUpdate = false;
  if (GlobalConfig && GlobalConfig->CLIEnvironment == "docker") PluginsConfig->Repo->DisableCloneOrUpdate = true;
  if (Error e = PluginsConfig->Prepare()) return E(op, e);
  return nullptr;
}

Error ExecutionContext::SetProjectConfig() {
  const char* op = "cli.cli_manifest.SetProjectConfigInEC";
  // Start afresh: the project in use is the one found from this preparation's --dir, and a name
  // read from an earlier project file does not outlive that file.
  has_project_config_ = false;
  ActualProjectDirPath.clear();
  bool name_from_flag = ProjectFlag && ProjectFlag->Changed;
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
  auto file = FileExistsInDirOrParentDirs(kProjectFileName, start);
  if (!file) return E(op, file.error());
  std::string path = *file;
  size_t slash = path.rfind('/');
  ActualProjectDirPath = slash == 0 ? "/" : path.substr(0, slash);
  has_project_config_ = true;
  return nullptr;
}

// ----- small operations -----

int ExecutionContext::RequestTimeoutSeconds() const {
  int t = Settings ? Settings->GetInt("timeout") : 0;
  return t <= 0 ? 100 : t;
}

void ExecutionContext::Cancel() {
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
  if (!has_project_config_) return common::New("Project directory/zorvin.yaml not found");
  return platform::fs::Abs(ActualProjectDirPath);
}

Result<std::string> ExecutionContext::GetCurrentWorkingDir() const {
  std::error_code ec;
  auto p = sfs::current_path(ec);
  if (ec) return common::New(fmt::format("getwd: {}", ec.message()));
  return p.string();
}

std::string ExecutionContext::GetDataAPIURL() const {
  return fmt::format("{}{}", GlobalConfig ? GlobalConfig->ControlPlaneHost : "", "/v1/graphql");
}

std::string ExecutionContext::GetConsoleURL(const std::string& project) const {
  return fmt::format("{}/project/{}", GlobalConfig ? GlobalConfig->ConsoleHost : "", project);
}

std::string ExecutionContext::GetConsoleURLBuild(const std::string& project, const std::string& environment,
                                                 const std::string& build) const {
  return fmt::format("{}/project/{}/environment/{}/build/{}/graphql", GlobalConfig ? GlobalConfig->ConsoleHost : "",
                     project, environment, build);
}

Error ExecutionContext::Login(const std::string& token) {
  const char* op = "cli.ExecutionContext.Login";
  if (token.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return E(op, "pat cannot be empty");
  RawGlobalConfig raw;
  if (Error e = raw.Read(GlobalConfigFile)) return E(op, e);
  raw.PAT = token;
  if (Error e = raw.Write(GlobalConfigFile)) return E(op, e);
  return readGlobalConfig();
}

Error ExecutionContext::Logout() {
  const char* op = "cli.ExecutionContext.Logout";
  auto state = Examine(GlobalConfigFile);
  if (!state || *state == FileState::Missing) return nullptr;
  RawGlobalConfig raw;
  if (Error e = raw.Read(GlobalConfigFile)) return E(op, common::Errorf("reading global config file failed: {}", e));
  raw.PAT.reset();
  if (Error e = raw.Write(GlobalConfigFile)) return E(op, common::Errorf("updating global config file failed: {}", e));
  return nullptr;
}

}  // namespace vyx::pkg::context
