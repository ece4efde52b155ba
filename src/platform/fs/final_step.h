// The steps that complete a write (the rename that puts a file or a directory in its place, the
// making and marking of a staging directory, a file written into one) and the exit path must not
// overlap: a cleanup that removed a lock file or a staging directory while such a step was under
// way would let the step land unprotected, move a half-removed directory into place or leave what
// the step goes on writing, and a process that ended inside a commit would leave it cut. A final
// step counts itself in; once the exit path has begun (platform/proc/exit.h) no new one is
// allowed, and the exit path, whatever ends the process (Terminate, or a signal through
// platform/signals), waits for those under way before it ends the groups and runs its cleanups,
// until its one deadline (proc::kExitBound from its beginning). A step still under way then is
// left alone by the cleanups (StopFinalSteps is false).
//
//   FinalStep step;
//   if (!step.allowed()) return common::New("... the process is ending");
//   rename(...);                      // the step; counted out when `step` goes away
#pragma once

#include "platform/proc/exit.h"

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

// For the exit path's cleanups, handed the path's deadline: true when no final step is under way
// (none can begin any more), waiting for those under way until the deadline at most (the exit
// path has waited for them before its cleanups, so a cleanup never waits beyond it). False when
// one is still under way: the cleanup must leave alone what that step works on.
bool StopFinalSteps(const proc::Deadline& deadline);

}  // namespace vyx::platform::fs
