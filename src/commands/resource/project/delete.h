// `vyx delete project <name>`: deletes a project on the platform after a confirmation.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/base/errors.h"
#include "common/logger.h"
#include "platform/cli/command.h"
#include "util/cmdprompter/cmdprompter.h"
#include "util/control_plane.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::project {

struct DeleteOptions {
  std::string Op;    // of the run's errors
  std::string Name;  // the argument
  std::ostream* Out = nullptr;
  const common::Logger* Log = nullptr;  // receives the cancellation line
  util::ControlPlane API;
  bool NoPrompt = false;
  util::cmdprompter::YesNoAsker Ask = nullptr;
};

// The command; `run` replaces RunDelete (tests).
std::shared_ptr<platform::cli::Command> NewDeleteCmd(pkg::context::ExecutionContext* ec,
                                                     std::function<Error(const DeleteOptions&)> run = nullptr);

// Asks first unless NoPrompt; a no is logged at info level and is a success. Then deletes and
// prints "Project <name quoted> deleted successfully.".
Error RunDelete(const DeleteOptions& o);

}  // namespace vyx::commands::resource::project
