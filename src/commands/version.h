// `vyx version`: prints the running tool's version.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands {

struct VersionOptions {
  std::ostream* Out = nullptr;  // standard output
  std::string Version;          // the running tool's version text
};

// The `version` command. Its pre-run puts an empty settings store in the context (time-out 100, no
// CA settings) and prepares it. `run` replaces RunVersion (tests).
std::shared_ptr<platform::cli::Command> NewVersionCmd(pkg::context::ExecutionContext* ec,
                                                      std::function<Error(const VersionOptions&)> run = nullptr);

// Prints "VYX CLI Version: <version>\n".
Error RunVersion(const VersionOptions& o);

}  // namespace vyx::commands
