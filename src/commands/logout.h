// `vyx logout`: removes the stored personal access token.
#pragma once

#include <memory>

#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands {

// The `logout` command (group "auth").
std::shared_ptr<platform::cli::Command> NewLogoutCmd(pkg::context::ExecutionContext* ec);

}  // namespace vyx::commands
