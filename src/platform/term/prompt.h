// A yes/no question on the terminal.
#pragma once

#include <iostream>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::platform::term {

// Writes "<message> [Y/n]: " ("[y/N]" when the default is no) to `out` and reads one line from
// `in_fd`, which must be a console. "y"/"yes" and "n"/"no" (any case, blanks around ignored)
// answer; an empty line gives the default; anything else asks again. Errors: "no usable terminal"
// when `in_fd` is not a console, "^D" at the end of input, and read errors.
Result<bool> AskYesNo(std::string_view message, bool default_yes = true, int in_fd = 0, std::ostream& out = std::cout);

}  // namespace vyx::platform::term
