// `vyx version`: prints the running tool's version.
#pragma once

#include <memory>

#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands {

// The `version` command. Its pre-run puts an empty settings store in the context (time-out 100, no
// CA settings) and prepares it; its run prints "VYX CLI Version: <version>\n" on standard output.
std::shared_ptr<platform::cli::Command> NewVersionCmd(pkg::context::ExecutionContext* ec);

}  // namespace vyx::commands
