// `vyx build connector-manifest <name>`: builds one connector manifest of a subgraph (a cloud build
// on the platform, or an endpoint's URL), prints the build's log page and the result.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/resource/connectormanifest/connector_build.h"
#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "platform/term/spinner.h"
#include "util/printer.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::connectormanifest {

struct BuildOptions {
  std::string Op;                     // of the run's errors
  std::string ConnectorManifestName;  // the argument
  std::string SubgraphName;           // --subgraph, else the project's only subgraph
  std::vector<std::string> Envs;      // KEY=value overrides; no flag fills them
  // The connector build's services: control plane, project, package store, upload, poll interval.
  BuildServices Build;
  util::Printer Out;                                 // the build's log page and its result
  std::shared_ptr<platform::term::Spinner> Spinner;  // shown for the whole build; may be null
};

// The command; `run` replaces RunBuild (tests). Its pre-run chooses the subgraph (--subgraph, else
// the project's only one, else "Specify subgraph with --subgraph") and checks the name.
std::shared_ptr<platform::cli::Command> BuildCmd(pkg::context::ExecutionContext* ec,
                                                    std::function<Error(const BuildOptions&)> run = nullptr);

// Builds with the spinner shown, then prints the build's log page and the result
// (BuildAndPrintOutput); a failure comes back under Op.
Error RunBuild(const BuildOptions& o);

}  // namespace vyx::commands::resource::connectormanifest
