// The run of one command line and the ways a run ends: Execute (prepare, build the tree, run,
// record and send the telemetry event), setupTelemetry, and the crash and interrupt paths that the
// entry installs.
#pragma once

#include <memory>
#include <string>

#include "common/base/errors.h"
#include "platform/cli/command.h"

namespace vyx::pkg::context {
class ExecutionContext;
}
namespace vyx::platform::signals {
class Queue;
}
namespace vyx::platform::crashreport {
class Client;
}

namespace vyx::commands {

using pkg::context::ExecutionContext;

// Runs the process's command line: Prepare, NewRootCommand, Prepare, setupTelemetry with the root,
// the command tree, then the outcome on the telemetry event, which is sent on success and on
// failure. A preparation error is returned unchanged and sends nothing; any other error is
// returned wrapped with op "commands.Execute".
Error Execute(ExecutionContext* ec);

// The command text telemetry records for `cmd`: its path of names, then "--<long name>" for each
// flag (own or inherited) set on the command line, in byte order of long names. Values never.
std::string TelemetryCommand(platform::cli::Command& cmd);

// Records TelemetryCommand(cmd) on the event, prepares the context (its error is ignored) and
// records the project name in the payload when there is one.
void setupTelemetry(ExecutionContext* ec, platform::cli::Command& cmd);

// Ends the process after a crash: Cancel, spinner stopped, pkg::context::SendAlertToSentry, wait
// for the run context, the fatal line, status 1 (also when the log level hides the line).
[[noreturn]] void panicRecoverer(ExecutionContext* ec, const std::string& message, const std::string& stack_trace);

// The signal task: waits for the first signal on `q`. With GracefulShutdown on it marks the run
// failed (platform::proc::MarkFailed: the main flow, finishing at the same time, its work
// cancelled by this shutdown, ends with status 1 too, never 0), sends the telemetry event, logs
// "Process interrupted. Terminating gracefully...", cancels and ends the process with status 1;
// when the process is already ending with the status it settled, it returns and says nothing.
// Otherwise it logs "Terminating..." at debug level and returns.
void handleInterrupt(std::shared_ptr<platform::signals::Queue> q, ExecutionContext* ec);

// Waits for a crash record on the context's PanicChan and hands it to panicRecoverer.
void watchPanicChannel(ExecutionContext* ec);

}  // namespace vyx::commands
