// `vyx update data-connector-link <name>`: refreshes the schema and capabilities a data connector
// link keeps, and optionally adds every Model and Command the refreshed schema offers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/resource/connectorlink/link_update.h"
#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::commands::resource::connectorlink {

struct UpdateOptions {
  std::string Op;           // of the run's errors
  std::string Name;         // the argument
  std::string Subgraph{};   // --subgraph
  bool AddAllResources = false;
  // The project loader (also the project's only subgraph), the connector requests and builds, the
  // editing tool, the spinner shown while the run lasts, the logger.
  LinkServices Link;
};

// The command; its own persistent pre-run takes the place of the `update` verb's. `root_pre_run`
// is the root command's pre-run; `run` replaces RunUpdate (tests).
std::shared_ptr<platform::cli::Command> UpdateCmd(pkg::context::ExecutionContext* ec,
                                                     platform::cli::Hook root_pre_run,
                                                     std::function<Error(const UpdateOptions&)> run = nullptr);

// Picks the subgraph ("Could not infer Subgraph. Set it using `--subgraph`." when none is given
// and the project has not exactly one) and refreshes the link (UpdateConnectorLinkParams::Run) with
// the spinner shown.
Error RunUpdate(const UpdateOptions& o);

}  // namespace vyx::commands::resource::connectorlink
