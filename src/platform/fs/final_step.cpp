/*
 * Reports a step's start and end to platform/proc, and waits there for steps under way.
 */
#include "platform/fs/final_step.h"

namespace vyx::platform::fs {

FinalStep::FinalStep() : allowed_(proc::StepBegun()) {}

FinalStep::~FinalStep() { proc::StepEnded(); }

bool StopFinalSteps(const proc::Deadline& deadline) { return proc::WaitForSteps(deadline); }

}  // namespace vyx::platform::fs
