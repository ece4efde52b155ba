// `vyx update connector-manifest <name>`: runs a hub connector's own update command for one
// connector manifest, and the watch cycle that development mode runs per connector (the
// connector's watch command, then an update every ten seconds).
//
// A connector command runs through the shell (pkg/exec) with the tool's environment, then the
// connector variables (PluginSpecEnvs), then the deployment's own variables; its output goes to the
// tool's standard output and standard error. When the package declares a command-line plugin, the
// plugin's version directory comes first on PATH. The environment carries the user's token and is
// never logged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/resource/connectormanifest/connector_build.h"
#include "common/base/errors.h"
#include "common/logger.h"
#include "common/metadata/connector_manifest.h"
#include "pkg/exec/exec.h"
#include "pkg/metadata/connector_metadata.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/cli/command.h"
#include "platform/runctx/runctx.h"
#include "platform/term/spinner.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::connectormanifest {

// The wait between two updates of the watch cycle.
inline constexpr std::chrono::milliseconds kWatchUpdateInterval{10000};

// The values the connector variables carry (see PluginSpecEnvs).
struct PluginSpec {
  std::string PAT;  // the user's token: handed to the connector, never logged
  bool EnableTelemetry = false;
  std::string InstanceID;
  std::string ExecutionID;
  std::string LogLevel;
};

// What one update and the watch cycle use.
struct UpdateServices {
  // The project: its supergraph manifest (loaded first), the connector manifest by name, the env file.
  std::shared_ptr<pkg::metadata::entrypoint::ProjectLoader> Project;
  // The package store: readies hub package `reference` and the plugin it names, and returns its
  // metadata (the package's error otherwise).
  std::function<Result<pkg::metadata::ConnectorMetadataDefinition>(const std::string& reference)> PreparePackage;
  // The child runner: a connector command's shell running `text` with `options` applied, bound to
  // the run and writing to the tool's streams (not started).
  std::function<Result<pkg::exec::Cmd>(const std::string& text, const std::vector<pkg::exec::Option>& options)>
      Command;
  PluginSpec Spec;
  std::string GlobalConfigDir;  // where plugins are installed
  // The run: the watch cycle ends when it is done.
  platform::runctx::Ctx Context;
  common::Logger Log;
};

// The services of `ec` as they are now.
UpdateServices UpdateServicesOf(pkg::context::ExecutionContext& ec);

// The parameters of one update (or of one connector's watch cycle).
struct UpdateConnectorManifestParams {
  std::string ConnectorManifestName;
  std::string Subgraph;
  std::vector<std::string> Envs;  // KEY=value overrides of the subgraph's env values
  // The wait between updates of the watch cycle (tests shorten it).
  std::chrono::milliseconds WatchInterval = kWatchUpdateInterval;

  // One update of the named manifest of the project: finds it, readies the hub package and its
  // plugin, runs the package's update command.
  Error Run(const UpdateServices& s) const;

  // Runs the package's update command ("Connector does not provide an update option." when it has
  // none).
  Error ExecuteConnectorManifestUpdate(const UpdateServices& s, const std::string& build_context_path,
                                       const pkg::metadata::entrypoint::ManifestPtr& manifest,
                                       const common::metadata::ConnectorManifest& connector_manifest,
                                       const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const;

  // The watch cycle: the package's watch command (when it has one) until it ends, then an update
  // at once and one every WatchInterval, each failure logged at error level. Returns the watch
  // command's failure, or nothing once the run context is done.
  Error ExecuteConnectorManifestWatch(const UpdateServices& s, const std::string& build_context_path,
                                      const pkg::metadata::entrypoint::ManifestPtr& manifest,
                                      const common::metadata::ConnectorManifest& connector_manifest,
                                      const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const;

  // Runs one connector command (`action` is "update" or "watch" and names it in the failure text)
  // and waits for it.
  Error executeCommand(const UpdateServices& s, const std::string& build_context_path,
                       const pkg::metadata::entrypoint::ManifestPtr& manifest, const std::string& command, const std::string& action,
                       const common::metadata::ConnectorManifest& connector_manifest,
                       const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const;
};

// The connector variables, NAME=value in this order: ZORVIN_PLUGIN_VYX_PAT,
// ZORVIN_PLUGIN_DISABLE_TELEMETRY, ZORVIN_PLUGIN_INSTANCE_ID, ZORVIN_PLUGIN_EXECUTION_ID,
// ZORVIN_PLUGIN_LOG_LEVEL, ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH.
std::vector<std::string> PluginSpecEnvs(const PluginSpec& spec, const std::string& build_context_path);

// The connector variables' values of `ec`: its stored token, telemetry switch, instance id, the
// telemetry's execution id (the context's id without telemetry) and log level.
PluginSpec PluginSpecOf(const pkg::context::ExecutionContext& ec);

// ----- the plugin's forms, pure so that the Windows forms can be tested here -----

// The command text with the first occurrence of the plugin's name (anywhere, even inside a longer
// word) followed by the platform's executable suffix.
std::string PluginCommandText(const std::string& command, const std::string& plugin_name,
                              pkg::exec::Platform p = pkg::exec::kHostPlatform);

// The PATH entry that puts `plugin_dir` in front of the tool's own `tool_path`.
std::string PluginPathEntry(const std::string& plugin_dir, const std::string& tool_path,
                            pkg::exec::Platform p = pkg::exec::kHostPlatform);

// The option that appends the PATH entry for the plugin's version directory (global configuration
// directory, "plugins", "store", name, version as written). Name and version must each be one safe
// path element.
pkg::exec::Option WithPluginDirInPath(const std::string& global_config_dir, const std::string& name,
                                      const std::string& version);

// ----- the command -----

struct UpdateOptions {
  std::string Op;  // of the run's errors
  // The argument and the flags (the subgraph chosen by the pre-run when --subgraph is empty).
  std::string Name;
  std::string Subgraph;
  std::vector<std::string> Envs;
  UpdateServices Update;                             // project, package store, child runner, ...
  std::shared_ptr<platform::term::Spinner> Spinner;  // shown while the update runs; may be null
};

// The command `update connector-manifest`. Its own persistent pre-run takes the place of the
// verb's: `root_pre_run` (the root command's) first, then the context's preparation, a stored
// token and a project name. `run` replaces RunUpdate (tests).
std::shared_ptr<platform::cli::Command> UpdateCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                                     std::function<Error(const UpdateOptions&)> run = nullptr);

// Runs one update with the spinner shown; its failure comes back under Op. Prints nothing itself:
// the connector's command writes to the tool's streams.
Error RunUpdate(const UpdateOptions& o);

}  // namespace vyx::commands::resource::connectormanifest
