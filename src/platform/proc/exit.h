// The one way the process ends. Whichever thread decides that the run is over (the main flow, the
// signal task, the crash handler, the plugin hand-off) calls Terminate: it runs the registered
// cleanups once, flushes the C and C++ standard streams and ends the process without running
// static destructors or atexit work that other threads may still depend on.
#pragma once

#include <functional>

namespace vyx::platform::proc {

// Registers work to run before the process ends (for example removing a temporary directory).
// Cleanups run in the reverse order of registration; one that throws is skipped.
void AtTerminate(std::function<void()> cleanup);

// Runs the cleanups (only on the first call; a concurrent or nested second call skips them),
// flushes stdout, stderr and the C++ streams, and ends the process with `status`.
[[noreturn]] void Terminate(int status);

// Flushes stdout, stderr and the C++ streams and ends the process at once with `status`, running
// no cleanups: for a way out where nothing of the tool may run any more.
[[noreturn]] void TerminateNow(int status);

}  // namespace vyx::platform::proc
