// What the command constructors share: filling the parts of an options record that come from the
// execution context, and the argument rules with the tool's own texts. Only constructors use this;
// runs see nothing but their options record.
#pragma once

#include <string>

#include "platform/cli/command.h"
#include "util/cmdprompter/cmdprompter.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::cmdutil {

using pkg::context::ExecutionContext;

// Standard output, the `--out` value and the logger of `ec`, as they are when the run starts.
util::Printer PrinterOf(const ExecutionContext& ec);
// The run context, the control-plane client and the spinner of `ec` (the client is remade by every
// preparation, so this is taken when the run starts).
util::ControlPlane ControlPlaneOf(const ExecutionContext& ec);
// The terminal's yes/no question.
util::cmdprompter::YesNoAsker TerminalAsker();

// The command hooks whose errors carry an op.
enum class Hook { Args, PreRun, PersistentPreRun, Run };

// The op of the errors of `cmd`'s hook: "command: " + the command's path + "." + the hook's name
// ("Args", "PreRunE", "PersistentPreRunE", "RunE"), e.g. "command: vyx get project.RunE". The
// texts reach telemetry and crash reports: they do not change.
std::string OpName(const platform::cli::Command& cmd, Hook hook);
// The first argument, or "" when there is none.
std::string FirstArg(const platform::cli::ArgList& args);

// Exactly one argument: `none` when there is none, `many` when there are more.
platform::cli::ArgsRule ExactlyOneArg(std::string none, std::string many);
// At most one argument: `many` when there are more.
platform::cli::ArgsRule AtMostOneArg(std::string many);

}  // namespace vyx::commands::cmdutil
