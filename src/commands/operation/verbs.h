// The eight verbs (add, apply, build, create, delete, get, logs, update): each is a command
// without a run of its own that attaches the commands the resource directories offer
// (commands/resource/<resource>/<verb>.h) and gives them the shared persistent pre-run.
#pragma once

#include <memory>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::operation {

using pkg::context::ExecutionContext;

// Each verb with its resource commands; `root_pre_run` is the root command's persistent pre-run,
// which the verbs' own pre-run runs first (the parser runs only the nearest one).
std::shared_ptr<platform::cli::Command> AddCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run);
std::shared_ptr<platform::cli::Command> ApplyCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run);
std::shared_ptr<platform::cli::Command> BuildCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run);
std::shared_ptr<platform::cli::Command> CreateCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run);
std::shared_ptr<platform::cli::Command> DeleteCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run);
std::shared_ptr<platform::cli::Command> GetCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run);
std::shared_ptr<platform::cli::Command> LogsCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run);
std::shared_ptr<platform::cli::Command> UpdateCmd(ExecutionContext* ec, platform::cli::Hook root_pre_run);

// The shared pre-run, with op "command: <path of cmd>.PersistentPreRunE" on its errors: the
// root's pre-run, Prepare, a stored token ("Not logged in..."), then the required flags of `cmd`
// (its help printed on standard output first when one is missing).
Error verbPersistentPreRunE(ExecutionContext* ec, const platform::cli::Hook& root_pre_run, platform::cli::Command& cmd,
                            const platform::cli::ArgList& args);

}  // namespace vyx::commands::operation
