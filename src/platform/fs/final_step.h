// The steps that complete a write (the rename that puts a file or a directory in its place) and
// the cleanups of the exit path must not overlap: a cleanup that removed a lock file or a staging
// directory while such a rename was under way would let the rename land unprotected, or move a
// half-removed directory into place. A final step counts itself in; the exit path stops new ones
// and waits for those under way before it cleans up.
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

// For the exit path's cleanups: no final step is allowed from now on; waits until those under way
// have ended, at most `limit`. False when one is still under way then (the cleanup must leave
// alone what that step works on).
bool StopFinalSteps(std::chrono::milliseconds limit);

}  // namespace vyx::platform::fs
