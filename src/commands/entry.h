// The run of the process from its first instruction to its exit status: what main does.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vyx::commands {

// The points at which a test steps into the start of a run (to force a signal at an instant);
// empty in every real run.
struct EntrySeam {
  // Right after the signals are taken over, before the signal task subscribes to the interrupts.
  std::function<void()> SignalsTaken{};
};

// Runs the command line `args` (the program name first) on the process's standard streams:
//   1. the standard descriptors held open (platform/proc/streams.h) and the signals taken over
//      (platform/signals), before any thread starts;
//   2. the crash-report client, the execution context, the signal task (handleInterrupt, which
//      takes any interrupt that came since step 1), the crash recovery and the crash-record watcher;
//   3. Execute; its error logged at error level, status 1; otherwise the run context cancelled and
//      waited for, the crash reports flushed, status 0.
// Every way out goes through the exit path (platform/proc/exit.h), which settles the status: an
// interrupt the signal task answered, or standard output that could not take the result, makes
// it 1.
[[noreturn]] void Main(std::vector<std::string> args, const EntrySeam& seam = {});

}  // namespace vyx::commands
