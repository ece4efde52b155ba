// `vyx build connector-manifest <name>`: builds one connector manifest of a subgraph (a cloud
// build on the platform, or an endpoint's URL), prints the build's log page and the result.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::connectormanifest {

struct BuildOptions {
  std::string Op;        // of the run's errors
  std::string Name;      // the argument
  std::string Subgraph;  // --subgraph, else the project's only subgraph
  // Builds and prints (ExecuteBuildAndPrintOutput on the context); the spinner runs around it.
  std::function<Error(const std::string& name, const std::string& subgraph)> Build;
  std::function<void(bool on)> Spin;
};

// The command; `run` replaces RunBuild (tests).
std::shared_ptr<platform::cli::Command> NewBuildCmd(pkg::context::ExecutionContext* ec,
                                                    std::function<Error(const BuildOptions&)> run = nullptr);

Error RunBuild(const BuildOptions& o);

}  // namespace vyx::commands::resource::connectormanifest
