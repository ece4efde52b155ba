// The path of the running executable.
#pragma once

#include <string>

#include "common/base/errors.h"

namespace vyx::platform::fs {

// The absolute, cleaned path of the running executable. The system is asked once, on the first
// call (the entry calls it at start, before anything may rename the file); later calls give the
// same answer, or the same error.
Result<std::string> ExecutablePath();

}  // namespace vyx::platform::fs
