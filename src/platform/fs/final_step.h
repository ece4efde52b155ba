// The steps that complete a write (the rename that puts a file or a directory in its place, the
// making and marking of a staging directory) and the exit path must not overlap: a cleanup that
// removed a lock file or a staging directory while such a step was under way would let the step
// land unprotected, or move a half-removed directory into place, and a process that ended inside
// a commit would leave it cut. A final step counts itself in; once the exit path has begun
// (platform/proc/exit.h) no new one is allowed, and the exit path waits, with a bound, for those
// under way before its cleanups and before the process ends, whatever ends it (Terminate, or a
// signal through platform/signals).
//
//   FinalStep step;
//   if (!step.allowed()) return common::New("... the process is ending");
//   rename(...);                      // the step; counted out when `step` goes away
#pragma once

#include <chrono>

namespace vyx::platform::fs {

class FinalStep {
 public:
  FinalStep();
  ~FinalStep();
  FinalStep(const FinalStep&) = delete;
  FinalStep& operator=(const FinalStep&) = delete;
  // False once the process is ending: the step must not be taken.
  bool allowed() const { return allowed_; }

 private:
  bool allowed_;
};

// How long the exit path waits for the final steps under way.
inline constexpr std::chrono::seconds kFinalStepsBound{10};

// For the exit path's cleanups: no final step is allowed from now on; waits until those under way
// have ended, at most `limit` counted from the first call (a later call waits no longer than the
// first). False when one is still under way then (the cleanup must leave alone what that step
// works on).
bool StopFinalSteps(std::chrono::milliseconds limit);

}  // namespace vyx::platform::fs
