// `vyx create project`: a project on the platform, with a new local project directory (--dir) or
// without one (--no-dir).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "platform/uuid/uuid.h"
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
  // With --dir: whether the directory is empty (made when missing; `created` tells), and the
  // creation of the project together with its local directory.
  std::function<Result<bool>(const std::string& dir, bool* created)> IsEmptyDir;
  std::function<Error(const std::string& dir, const std::optional<platform::uuid::UUID>& vyx_id, bool created)>
      CreateWithDir;
};

// The command; `run` replaces RunCreate (tests).
std::shared_ptr<platform::cli::Command> ProjectCreateCmd(pkg::context::ExecutionContext* ec,
                                                     std::function<Error(const CreateOptions&)> run = nullptr);

// Exactly one of Dir and NoDir is required. With Dir, the directory must be empty; CreateWithDir
// does the rest with the spinner shown. With NoDir, creates the project (in the VYX VyxID when
// given), records its name and prints name, id and console URL.
Error RunCreate(const CreateOptions& o);

}  // namespace vyx::commands::resource::project
