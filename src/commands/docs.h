// The hidden `vyx docs` command: writes the command reference into a directory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "common/logger.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands {

struct DocsOptions {
  std::string Op;         // of the run's errors
  std::string Type;       // --type
  std::string Directory;  // --directory
  // The tree to document (a snapshot of it is documented) and the logger of the outcome line.
  std::shared_ptr<platform::cli::Command> Root = nullptr;
  const common::Logger* Log = nullptr;
};

// `root` is a snapshot of the root command taken before `docs` is added (Command::Snapshot), so the
// reference never documents `docs` itself. `run` replaces RunDocs (tests).
std::shared_ptr<platform::cli::Command> DocsCmd(pkg::context::ExecutionContext* ec,
                                                std::shared_ptr<platform::cli::Command> root,
                                                std::function<Error(const DocsOptions&)> run = nullptr);

// Documents a fresh snapshot of Root in the format Type into Directory, then logs
// "[<type>] docs generated in [<directory>]".
Error RunDocs(const DocsOptions& o);

}  // namespace vyx::commands
