/*
 * Asks isatty about descriptors and bases the colour decision on standard output plus two
 * environment variables, keeping no result between calls.
 */
#include "platform/term/term.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace vyx::platform::term {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool StdoutIsTerminal() { return IsTerminal(STDOUT_FILENO); }

bool ColorEnabled() {
  if (!StdoutIsTerminal()) return false;
  const char* nc = getenv("NO_COLOR");
  if (nc != nullptr && *nc != '\0') return false;
  const char* t = getenv("TERM");
  return !(t != nullptr && strcmp(t, "dumb") == 0);
}

}  // namespace vyx::platform::term
