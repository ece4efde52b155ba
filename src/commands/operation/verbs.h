// The eight verb commands with the shared persistent pre-run of their subcommands.
#pragma once

#include <memory>

#include "common/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::operation {

using pkg::context::ExecutionContext;

std::shared_ptr<platform::cli::Command> AddCmd(ExecutionContext* ec);
std::shared_ptr<platform::cli::Command> ApplyCmd(ExecutionContext* ec);
std::shared_ptr<platform::cli::Command> BuildCmd(ExecutionContext* ec);
std::shared_ptr<platform::cli::Command> CreateCmd(ExecutionContext* ec);
std::shared_ptr<platform::cli::Command> DeleteCmd(ExecutionContext* ec);
std::shared_ptr<platform::cli::Command> GetCmd(ExecutionContext* ec);
std::shared_ptr<platform::cli::Command> LogsCmd(ExecutionContext* ec);
std::shared_ptr<platform::cli::Command> UpdateCmd(ExecutionContext* ec);

// The shared pre-run, with op "command: <path of cmd>.PersistentPreRunE" on its errors: the
// root's pre-run, Prepare, a stored token ("Not logged in..."), then the required flags of `cmd`
// (its help printed on standard output first when one is missing).
Error verbPersistentPreRunE(ExecutionContext* ec, platform::cli::Command& cmd, const platform::cli::ArgList& args);

}  // namespace vyx::commands::operation
