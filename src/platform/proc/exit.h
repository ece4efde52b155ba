// The one way the process ends. Whichever thread decides that the run is over (the main flow, the
// signal task, the crash handler, the plugin hand-off) calls Terminate; a signal that ends the
// process (platform/signals) calls EndBySignal. Both take the same path, once:
//   1. new work stops: no child process starts and no final step (platform/fs/final_step.h) is
//      taken from here on;
//   2. the process groups of the children still running are asked to end (SIGTERM), given the
//      grace they were started with to finish what they are doing (the editing tool its commit),
//      and then killed (EndStartedGroups in proc.h);
//   3. the registered cleanups run (the first of them waits, with a bound, for the final steps
//      under way: a commit's renames, the making and marking of a staging directory);
//   4. the process ends: with the status, the C and C++ standard streams flushed, or as the signal's
//      default action ends it. Static destructors and atexit work that other threads may still
//      depend on do not run.
#pragma once

#include <signal.h>

#include <functional>

namespace vyx::platform::proc {

// Registers work to run before the process ends (for example removing a temporary directory).
// Cleanups run in the reverse order of registration; one that throws is skipped.
void AtTerminate(std::function<void()> cleanup);

// Takes the exit path (only on the first call; a call from another thread meanwhile waits for the
// first to end the process, a nested call on the same thread ends it at once), flushes stdout,
// stderr and the C++ streams, and ends the process with `status`.
[[noreturn]] void Terminate(int status);

// Takes the exit path as Terminate does and then ends the process as the default action of `sig`
// ends it (so that whoever waits for the process sees that signal), without flushing the streams.
[[noreturn]] void EndBySignal(int sig);

// Flushes stdout, stderr and the C++ streams and ends the process at once with `status`, running
// no cleanups: for a way out where nothing of the tool may run any more.
[[noreturn]] void TerminateNow(int status);

// True once the exit path has begun.
bool Ending();

// ---- New work ----------------------------------------------------------------------------------

// The signals whose arrival ends or interrupts the run (the signal layer registers them when it
// takes them over). A child process is not started once one of them has arrived, even before
// the signal layer has taken it.
void SetStopSignals(const sigset_t& set);

// From now on no child process starts (the arrival of an interrupt or of a signal that ends the
// process). Async-signal-safe.
void StopNewWork();

// True once new work is stopped: StopNewWork was called, the exit path has begun, or one of the
// stop signals is pending for the process or the calling thread.
bool NewWorkStopped();

}  // namespace vyx::platform::proc
