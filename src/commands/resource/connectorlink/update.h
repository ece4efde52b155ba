// `vyx update data-connector-link <name>`: refreshes the schema and capabilities a data connector
// link keeps, and optionally adds every Model and Command the refreshed schema offers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/resource/connectorlink/link_update.h"
#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "platform/term/spinner.h"

namespace vyx::commands::resource::connectorlink {

struct UpdateOptions {
  std::string Op;           // of the run's errors
  std::string Name;         // the argument
  std::string Subgraph{};   // --subgraph
  bool AddAllResources = false;
  // The project's only subgraph (an error when it has several or none).
  std::function<Result<std::string>()> OnlySubgraph;
  std::shared_ptr<platform::term::Spinner> Spinner = nullptr;
  // Runs the filled parameters (UpdateConnectorLinkParams::Run on the context outside tests).
  std::function<Error(UpdateConnectorLinkParams&)> Update;
};

// The command; its own persistent pre-run takes the place of the `update` verb's. `root_pre_run`
// is the root command's pre-run; `run` replaces RunUpdate (tests).
std::shared_ptr<platform::cli::Command> UpdateCmd(pkg::context::ExecutionContext* ec,
                                                     platform::cli::Hook root_pre_run,
                                                     std::function<Error(const UpdateOptions&)> run = nullptr);

// Picks the subgraph ("Could not infer Subgraph. Set it using `--subgraph`." when none is given
// and the project has not exactly one), fills the parameters and runs them with the spinner shown.
Error RunUpdate(const UpdateOptions& o);

}  // namespace vyx::commands::resource::connectorlink
