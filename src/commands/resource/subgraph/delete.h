// `vyx delete subgraph <name>`: deletes a subgraph of the project on the platform after a
// confirmation; the local project is left as it is.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "util/cmdprompter/cmdprompter.h"
#include "util/control_plane.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::subgraph {

struct DeleteOptions {
  std::string Op;    // of the run's errors
  std::string Name;  // the argument
  std::ostream* Err = nullptr;  // receives the success line
  util::ControlPlane API;
  bool LoggedIn = false;
  std::string ProjectName;
  bool NoPrompt = false;
  util::cmdprompter::YesNoAsker Ask = nullptr;
};

// The command; `run` replaces RunDelete (tests).
std::shared_ptr<platform::cli::Command> NewDeleteCmd(pkg::context::ExecutionContext* ec,
                                                     std::function<Error(const DeleteOptions&)> run = nullptr);

// Needs a stored token and a project name. Asks first unless NoPrompt (a no is a silent success),
// deletes, and writes "Successfully deleted Subgraph <name quoted>" on Err.
Error RunDelete(const DeleteOptions& o);

}  // namespace vyx::commands::resource::subgraph
