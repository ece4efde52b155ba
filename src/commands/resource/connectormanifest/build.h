// `vyx build connector-manifest <name>`: builds one connector manifest of a subgraph (a cloud build
// on the platform, or an endpoint's URL), prints the build's log page and the result.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "platform/term/spinner.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::connectormanifest {

struct BuildOptions {
  std::string Op;                     // of the run's errors
  std::string ConnectorManifestName;  // the argument
  std::string SubgraphName;           // --subgraph, else the project's only subgraph
  std::vector<std::string> Envs;      // KEY=value overrides; no flag fills them
  std::shared_ptr<platform::term::Spinner> Spinner;  // shown for the whole build; may be null
  // Builds the manifest and prints the log page and the result (ExecuteBuildAndPrintOutput on the
  // execution context, which the connector build still needs whole).
  std::function<Error(const std::string& name, const std::string& subgraph, const std::vector<std::string>& envs)>
      Build;
};

// The command; `run` replaces RunBuild (tests). Its pre-run chooses the subgraph (--subgraph, else
// the project's only one, else "Specify subgraph with --subgraph") and checks the name.
std::shared_ptr<platform::cli::Command> NewBuildCmd(pkg::context::ExecutionContext* ec,
                                                    std::function<Error(const BuildOptions&)> run = nullptr);

// Builds with the spinner shown; a failure comes back under Op.
Error RunBuild(const BuildOptions& o);

}  // namespace vyx::commands::resource::connectormanifest
