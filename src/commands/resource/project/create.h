// `vyx create project`: a project on the platform, with a new local project directory (--dir) or
// without one (--no-dir).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "common/logger.h"
#include "platform/cli/command.h"
#include "util/control_plane.h"
#include "util/printer.h"
#include "util/util.h"

namespace vyx::pkg::context {
class ExecutionContext;
}
namespace vyx::pkg::telemetry {
class CliEvent;
}

namespace vyx::commands::resource::project {

struct CreateOptions {
  std::string Op;  // of the run's errors
  // The flags.
  std::string Dir;
  bool NoDir = false;
  std::shared_ptr<util::UUIDFlag> VyxID = std::make_shared<util::UUIDFlag>();

  util::Printer Out;
  util::ControlPlane API;
  std::string ConsoleHost;
  std::shared_ptr<pkg::telemetry::CliEvent> Telemetry = nullptr;  // receives the project name; may be null
  // With --dir: standard error, for the progress lines and the closing hint, and the logger of the
  // outcome line.
  std::ostream* Err = nullptr;
  const common::Logger* Log = nullptr;
};

// The command; `run` replaces RunCreate (tests).
std::shared_ptr<platform::cli::Command> ProjectCreateCmd(pkg::context::ExecutionContext* ec,
                                                     std::function<Error(const CreateOptions&)> run = nullptr);

// Exactly one of Dir and NoDir is required. With Dir, the directory must be empty (it is made when
// missing); then, with the spinner shown, the project is created and laid out in it
// (pkg::create::NewProject, which removes what it wrote when a step fails). With NoDir, creates
// the project (in the VYX VyxID when given), records its name and prints name, id and console URL.
Error RunCreate(const CreateOptions& o);

}  // namespace vyx::commands::resource::project
