// The execution context: the one context of a process. The entry creates it once; every command
// constructor, hook, run function and service receives it by pointer for the whole run. Prepare
// readies it for a command and runs several times per run: the execution id, the spinner, the
// global configuration paths and the in-memory global configuration are made once; the logger,
// the configuration-file check, the plugin configuration, the clients and the project file are
// rebuilt by every call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "common/logger.h"
#include "common/shared_slot.h"
#include "pkg/telemetry/telemetry.h"
#include "platform/http/http.h"
#include "gql/client.h"
#include "pkg/metadata/project.h"
#include "pkg/context/global_config.h"
#include "platform/cli/flags.h"
#include "platform/fs/seam.h"
#include "platform/runctx/runctx.h"
#include "platform/settings/settings.h"
#include "platform/uuid/uuid.h"
#include "platform/term/spinner.h"
#include "plugins/config.h"
#include "version/calver.h"

namespace vyx::common::metadata::sourcemap {
class SourceMappedSupergraphManifest;
}

namespace vyx::pkg::context {

// A crash record handed from a task to the entry's crash watcher.
struct InternalPanic {
  std::string Message;
  std::string StackTrace;
};

// A queue of crash records with room for one: Send blocks while it is full.
class PanicQueue {
 public:
  void Send(InternalPanic p);
  // False when the queue is full.
  bool TrySend(InternalPanic p);
  // Blocks until a record arrives.
  InternalPanic Receive();
  // Waits at most `timeout`; nothing when none arrived.
  std::optional<InternalPanic> ReceiveFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<InternalPanic> slot_;
};

// console_host + "/project/" + project: a project's page in the console.
std::string ConsoleURL(std::string_view console_host, std::string_view project);
// console_host + "/project/P/environment/E/build/B/graphql": a build's page in the console.
std::string ConsoleURLBuild(std::string_view console_host, std::string_view project, std::string_view environment,
                            std::string_view build);

// Stores `token` in the global configuration file `config_file`, keeping its other keys. A token
// that is empty after trimming blanks fails with "pat cannot be empty". Errors under
// "cli.ExecutionContext.Login".
Error StoreToken(const std::string& config_file, const std::string& token);
// Removes the token from the global configuration file `config_file`, keeping its other keys
// (debug lines on `log`); no file is fine. Errors under "cli.ExecutionContext.Logout".
Error RemoveStoredToken(const std::string& config_file, const common::Logger& log);

class ExecutionContext {
 public:
  // The process arguments (the first is the program's path) and the standard streams.
  static std::unique_ptr<ExecutionContext> New(std::vector<std::string> args, std::ostream& out,
                                               std::ostream& err, std::istream& in);

  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;

  // ----- fields, in the order of the record -----
  std::ostream* Stderr = nullptr;
  std::ostream* Stdout = nullptr;
  std::istream* Stdin = nullptr;
  std::vector<std::string> Args;
  // The run context handed to requests and child processes; Cancel ends it.
  platform::runctx::Ctx Context;
  // The execution id of this run: made by the first preparation, kept afterwards.
  platform::uuid::UUID ID;
  // The one spinner of the process, on standard error: made by the first preparation, not started.
  std::shared_ptr<platform::term::Spinner> Spinner;
  // The process's logger on standard error: JSON lines at debug level until the first preparation,
  // then remade by every preparation (console lines when standard output is a terminal). A
  // preparation replaces its configuration in one locked step, so other threads may keep logging
  // through it meanwhile.
  common::Logger Logger;
  // The settings store: prefix ZORVIN_VYX with every key also looked up in the environment; the
  // command tree binds "timeout" to --timeout. `version`, `docs` and `login` put another in place.
  std::shared_ptr<platform::settings::Store> Settings;
  // Values of the persistent flags (the command tree binds them).
  std::string LogLevel;
  std::string OutPutFormat;
  std::string ProjectDir;
  bool NoPrompt = false;
  // --project when given, else the `project` of the project file in use.
  std::string ProjectName;
  // The --project flag, when the command tree has declared it: a name it set is never replaced
  // by a project file's name.
  std::shared_ptr<const platform::cli::Flag> ProjectFlag;
  std::string LastUpdateCheckFile;
  // Standard output is a terminal.
  bool IsTerminal = false;
  // The telemetry configuration of the process and the run's telemetry event (both lock
  // themselves: the signal task may send the event while the main flow fills it).
  std::shared_ptr<pkg::telemetry::Config> TelemetryConfig;
  std::shared_ptr<pkg::telemetry::CliEvent> TelemetryEvent;
  std::string GlobalConfigDir;
  std::string GlobalConfigFile;
  // The effective global configuration: built by the first preparation; the login command clears
  // it to have the next preparation read it again.
  std::optional<context::GlobalConfig> GlobalConfig;
  std::shared_ptr<plugins::Config> PluginsConfig;
  // The running tool's version.
  version::Version Version;
  // The control-plane HTTP client (stored token, --timeout) and the client without authorisation
  // (uploads, package downloads, connector schema requests); remade by every preparation.
  platform::http::Client HttpClient;
  platform::http::Client NoAuthHTTPClient;
  // The control-plane GraphQL client (control_plane_host + "/v1/graphql", carrying the stored
  // token) and the maker of a client that sends a bearer token instead; both are made by the HTTP
  // client step of every preparation.
  std::shared_ptr<gql::Client> QuarnClient;
  std::function<Result<std::shared_ptr<gql::Client>>(const std::string& token)> CreateBearerTokenClient;
  // The parsed and validated project file of the last preparation, when there was one.
  std::optional<metadata::VYXProjectConfig> ZorvinProjectConfig;
  // Why the project file that SetProjectConfig found could not be used (it cannot be read, parsed
  // or validated); null when it was used or when none was found. A command that needs the project
  // gives this reason rather than "not found".
  Error ProjectConfigErr;
  // Directory of the project file found by the last preparation (empty when none was found; set
  // also when the file then failed to parse or validate).
  std::string ActualProjectDirPath;
  // The entry's signal task ends the run on a signal; development mode turns it off.
  std::atomic<bool> GracefulShutdown{true};
  std::string SupergraphManifest;
  // The loaded supergraph manifest (see the project loader): replaced whole in one step, so a task
  // reading it sees the old manifest or the new one.
  common::SharedSlot<common::metadata::sourcemap::SourceMappedSupergraphManifest> SourceMappedSupergraphManifest;
  PanicQueue PanicChan;
  // Shows every plugin in the plugin list; only ever turned on.
  std::atomic<bool> GodMode{false};
  // Tests: where they step into the file operations of the run (the project loader's listings and
  // reads, the editing tool's write of a subgraph; platform/fs/seam.h). Null in every real run.
  const platform::fs::Seam* FsSeam = nullptr;

  // ----- operations -----
  // Readies the context for a command (see the file comment). Fails only in the global
  // configuration, plugin and HTTP client steps, with op "cli.ExecutionContext.Prepare".
  Error Prepare();
  // Cancels the run context, then waits 500 ms. Safe from any thread; a second call only waits.
  void Cancel();
  // Off a terminal: logs the text at info level. On a terminal: shows the text before the spinner
  // and (re)starts it.
  void Spin(const std::string& text);
  bool IsLoggedIn() const;
  // ProjectName, or the plain error "Project name needs to be specified in the zorvin.yaml (path
  // to be set via --dir flag) or via flag --project".
  Result<std::string> GetProjectName() const;
  // The absolute project directory when a project file is loaded, else the plain error
  // "Project directory/zorvin.yaml not found".
  Result<std::string> FullyQualifiedProjectDir() const;
  Result<std::string> GetCurrentWorkingDir() const;
  // Finds, reads and validates the project file from --dir (see Prepare's last step). The file
  // is read and parsed once per run: a later preparation that finds the same file unchanged (same
  // device, inode, size and change times) takes the record parsed before.
  Error SetProjectConfig();
  // How many times this context has parsed a project file.
  int ProjectFileParses() const { return project_file_parses_; }
  Error SetupPlugins();
  // The request time-out in seconds: the settings store's "timeout" (--timeout when given on the
  // command line, else ZORVIN_VYX_TIMEOUT, else the flag's default); 0, a negative value or a
  // text that is not a number counts as 100.
  int RequestTimeoutSeconds() const;
  // Makes HttpClient, NoAuthHTTPClient, QuarnClient and CreateBearerTokenClient with the stored
  // token, the time-out and the CA settings "certificate-authority" and "insecure-skip-tls-verify"
  // of the settings store (ZORVIN_VYX_CERTIFICATE-AUTHORITY, ZORVIN_VYX_INSECURE-SKIP-TLS-VERIFY).
  Error SetupHttpClient();
  // Always succeeds.
  Error Validate() const { return nullptr; }
  // control_plane_host + "/v1/graphql".
  std::string GetDataAPIURL() const;
  // The console_host of the global configuration ("" before the first preparation).
  std::string ConsoleHost() const;
  // ConsoleURL(ConsoleHost(), project).
  std::string GetConsoleURL(const std::string& project) const;
  // console_host + "/project/P/environment/E/build/B/graphql".
  std::string GetConsoleURLBuild(const std::string& project, const std::string& environment,
                                 const std::string& build) const;
  // Stores the token in the configuration file (the record in memory keeps its old token).
  Error Login(const std::string& token);
  // Removes the token from the configuration file; no file is fine.
  Error Logout();

 private:
  ExecutionContext() = default;
  Error setupGlobalConfig();
  Error readGlobalConfig();
  void setupExecutionId();
  void setupGodMode();
  void setupLogger();

  // The project name that the last preparation took from a project file.
  std::string name_from_file_;
  // The project file as last parsed, for the preparations after the first.
  struct ProjectFileRead;
  std::shared_ptr<const ProjectFileRead> project_file_read_;
  int project_file_parses_ = 0;
};

}  // namespace vyx::pkg::context
