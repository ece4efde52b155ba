// `vyx delete supergraph-build <build-version>`: deletes a build of the project after a
// confirmation.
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
namespace vyx::pkg::telemetry {
class CliEvent;
}

namespace vyx::commands::resource::supergraphbuild {

struct deleteBuildParams {
  std::string Op;       // of the run's errors
  std::string Version;  // the argument
  std::ostream* Out = nullptr;
  const common::Logger* Log = nullptr;  // receives the cancellation line
  util::ControlPlane API;
  std::string ProjectName;
  bool NoPrompt = false;
  util::cmdprompter::YesNoAsker Ask = nullptr;
  std::shared_ptr<pkg::telemetry::CliEvent> Telemetry = nullptr;  // receives the version; may be null
};

// The command; `run` replaces RunDelete (tests).
std::shared_ptr<platform::cli::Command> NewDeleteCmd(pkg::context::ExecutionContext* ec,
                                                     std::function<Error(const deleteBuildParams&)> run = nullptr);

// Needs a project name ("Specify a Project name using --project."). Asks first unless NoPrompt (a
// no is logged at info level and is a success), deletes, and prints "SupergraphBuild <version
// quoted> deleted successfully.".
Error RunDelete(const deleteBuildParams& o);

}  // namespace vyx::commands::resource::supergraphbuild
