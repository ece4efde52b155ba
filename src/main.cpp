// Process entry. The full run lifecycle (command tree, context, signals, telemetry) is wired here
// as the command-line core grows; until then the binary only reports its build version.
#include <cstdio>

#include "version/settings.h"

int main() {
  std::printf("vyx %s\n", vyx::version::BuildVersion().c_str());
  return 0;
}
