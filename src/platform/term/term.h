// The terminal: console detection and the colour decision.
#pragma once

namespace vyx::platform::term {

// True when the file descriptor is a console (a terminal device).
bool IsTerminal(int fd);

// True when standard output is a console.
bool StdoutIsTerminal();

// Whether output to standard output may carry colour escape sequences: standard output is a
// console, NO_COLOR is unset or empty, and TERM is not "dumb".
bool ColorEnabled();

}  // namespace vyx::platform::term
