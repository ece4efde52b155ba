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

#include "common/base/errors.h"
#include "common/metadata/connector_manifest.h"
#include "pkg/exec/exec.h"
#include "pkg/metadata/connector_metadata.h"
#include "platform/cli/command.h"
#include "platform/term/spinner.h"

namespace vyx::pkg::context {
class ExecutionContext;
}
namespace vyx::common::metadata::sourcemap {
class SourceMappedSupergraphManifest;
}

namespace vyx::commands::resource::connectormanifest {

using pkg::context::ExecutionContext;
using SupergraphManifestPtr = std::shared_ptr<common::metadata::sourcemap::SourceMappedSupergraphManifest>;

// The wait between two updates of the watch cycle.
inline constexpr std::chrono::milliseconds kWatchUpdateInterval{10000};

// The parameters of one update (or of one connector's watch cycle).
struct UpdateConnectorManifestParams {
  std::string ConnectorManifestName;
  std::string Subgraph;
  std::vector<std::string> Envs;  // KEY=value overrides of the subgraph's env values
  // The wait between updates of the watch cycle (tests shorten it).
  std::chrono::milliseconds WatchInterval = kWatchUpdateInterval;

  // One update of the named manifest of the loaded project: finds it, readies the hub package and
  // its plugin, runs the package's update command.
  Error Run(ExecutionContext& ec) const;

  // Runs the package's update command ("Connector does not provide an update option." when it has
  // none).
  Error ExecuteConnectorManifestUpdate(ExecutionContext& ec, const std::string& build_context_path,
                                       const SupergraphManifestPtr& manifest,
                                       const common::metadata::ConnectorManifest& connector_manifest,
                                       const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const;

  // The watch cycle: the package's watch command (when it has one) until it ends, then an update
  // at once and one every WatchInterval, each failure logged at error level. Returns the watch
  // command's failure, or nothing once the run context is done.
  Error ExecuteConnectorManifestWatch(ExecutionContext& ec, const std::string& build_context_path,
                                      const SupergraphManifestPtr& manifest,
                                      const common::metadata::ConnectorManifest& connector_manifest,
                                      const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const;

  // Runs one connector command (`action` is "update" or "watch" and names it in the failure text)
  // and waits for it.
  Error executeCommand(ExecutionContext& ec, const std::string& build_context_path,
                       const SupergraphManifestPtr& manifest, const std::string& command, const std::string& action,
                       const common::metadata::ConnectorManifest& connector_manifest,
                       const pkg::metadata::ConnectorMetadataDefinition& connector_metadata) const;
};

// The connector variables, NAME=value in this order: ZORVIN_PLUGIN_VYX_PAT,
// ZORVIN_PLUGIN_DISABLE_TELEMETRY, ZORVIN_PLUGIN_INSTANCE_ID, ZORVIN_PLUGIN_EXECUTION_ID,
// ZORVIN_PLUGIN_LOG_LEVEL, ZORVIN_PLUGIN_CONNECTOR_CONTEXT_PATH.
std::vector<std::string> PluginSpecEnvs(const ExecutionContext& ec, const std::string& build_context_path);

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
  std::shared_ptr<platform::term::Spinner> Spinner;  // shown while the update runs; may be null
  // One update of the loaded project (UpdateConnectorManifestParams::Run with the context).
  std::function<Error(const UpdateConnectorManifestParams&)> Update;
};

// The command `update connector-manifest`. Its own persistent pre-run takes the place of the
// verb's: `root_pre_run` (the root command's) first, then the context's preparation, a stored
// token and a project name. `run` replaces RunUpdate (tests).
std::shared_ptr<platform::cli::Command> NewUpdateCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                                     std::function<Error(const UpdateOptions&)> run = nullptr);

// Runs one update with the spinner shown; its failure comes back under Op. Prints nothing itself:
// the connector's command writes to the tool's streams.
Error RunUpdate(const UpdateOptions& o);

}  // namespace vyx::commands::resource::connectormanifest
