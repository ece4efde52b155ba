// The one way the process ends. Whichever thread decides that the run is over (the main flow, the
// signal task, the crash handler, the plugin hand-off) calls Terminate; a signal that ends the
// process (platform/signals) calls EndBySignal. Both take the same path, once, and the path owns
// its sequence, whatever was registered when:
//   1. new work stops: no child process starts and no step the path waits for (a final step,
//      platform/fs/final_step.h) begins from here on; the path's one deadline is computed
//      (kExitBound from now, on the path's clock): every wait below is measured on that clock and
//      ends by it, and so does every long piece of work (a removal stops at it and leaves the rest
//      to the next run);
//   2. the path waits for the steps under way (a commit's renames, the making and marking of a
//      staging directory, a file written into one);
//   3. the path waits for the starts of child process groups under way, and the groups of the
//      children still running are ended (EndStartedGroups in proc.h):
//      one started without a grace is killed at once, the others are asked to end (SIGTERM) and
//      given the grace they were started with (the editing tool finishes its commit), cut at the
//      deadline, and then killed;
//   4. the registered cleanups run, in the reverse order of registration, each handed the same
//      deadline (a cleanup that must wait, for a lock another thread holds, waits no longer; one
//      that removes a tree stops at it: the staging directories' removal leaves what is left
//      marked for the next run's sweep);
//   5. the process ends: with the status, the C and C++ standard streams flushed, or as the signal's
//      default action ends it. Static destructors and atexit work that other threads may still
//      depend on do not run.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>

namespace vyx::platform::proc {

// ---- The deadline ------------------------------------------------------------------------------

// How long the exit path takes at most, from its beginning to the end of its last cleanup, every
// wait included.
inline constexpr std::chrono::seconds kExitBound{10};

using TimePoint = std::chrono::steady_clock::time_point;

// The time the exit path's waits are measured by: the steady clock and a real sleep, or a test's
// own (a clock that moves only when it is slept on runs every wait to its end at once).
struct Clock {
  std::function<TimePoint()> Now{};
  std::function<void(std::chrono::nanoseconds)> Sleep{};
};

// The steady clock and std::this_thread::sleep_for.
const Clock& RealClock();

// The end of the exit path's time on its clock, computed once when the path begins.
class Deadline {
 public:
  Deadline(const Clock& clock, TimePoint at) : clock_(&clock), at_(at) {}
  TimePoint at() const { return at_; }
  const Clock& clock() const { return *clock_; }
  bool Passed() const { return clock_->Now() >= at_; }
  // The sooner of this deadline and `bound` from now: for a wait with a shorter bound of its own.
  Deadline Within(std::chrono::milliseconds bound) const;
  // Polls `done` every `step` (the last sleep cut to the deadline) until it returns true: true
  // then, false when the deadline came first.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds step) const;

 private:
  const Clock* clock_;
  TimePoint at_;
};

// ---- Ending ------------------------------------------------------------------------------------

// Registers work to run before the process ends (for example removing a temporary directory),
// handed the exit path's deadline. Cleanups run in the reverse order of registration, after the
// steps under way and the groups (see above); one that throws is skipped.
void AtTerminate(std::function<void(const Deadline& deadline)> cleanup);
// The same for a cleanup that never waits.
void AtTerminate(std::function<void()> cleanup);

// Takes the exit path (only on the first call; a call from another thread meanwhile waits for the
// first to end the process, a nested call on the same thread ends it at once), flushes stdout,
// stderr and the C++ streams, and ends the process with `status`. The path's waits are measured
// by `clock`.
[[noreturn]] void Terminate(int status, const Clock& clock = RealClock());

// Takes the exit path as Terminate does and then ends the process as the default action of `sig`
// ends it (so that whoever waits for the process sees that signal), without flushing the streams.
[[noreturn]] void EndBySignal(int sig);

// Flushes stdout, stderr and the C++ streams and ends the process at once with `status`, running
// no cleanups: for a way out where nothing of the tool may run any more. The status is settled
// here: 1 instead of 0 when the run was marked failed (MarkFailed), and standard output that could
// not take what was written to it fails the run with a line naming it (streams.h:
// FinishStandardOutput).
[[noreturn]] void TerminateNow(int status);

// Marks the run as failed (an interrupt that ends it, a signal): from now on the process ends
// with status 1 where it would end with 0, whichever thread ends it. True when the mark counts;
// false when it comes too late: the process is ending with its status settled already, so that
// whoever marks may say the run was interrupted exactly when it does not end with status 0.
bool MarkFailed();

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

// ---- Steps the exit path waits for -------------------------------------------------------------

// Counts in a step that the exit path must not cut (a final step, platform/fs/final_step.h builds
// on these): the path waits for the steps under way before it ends the groups and runs the
// cleanups. False once the path has begun: the step must not be taken (it is counted in all the
// same, and StepEnded counts it out).
bool StepBegun();
void StepEnded();

// True when no such step is under way, waiting for those under way until `deadline` (for a
// cleanup: the exit path has waited already, so the answer comes at once, or by the same end).
bool WaitForSteps(const Deadline& deadline);

}  // namespace vyx::platform::proc
