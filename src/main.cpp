// Process entry: the run of the command line, from the signals taken over to the exit status
// (commands/entry.h). Every way out goes through the exit path.
#include <string>
#include <vector>

#include "commands/entry.h"

int main(int argc, char** argv) { vyx::commands::Main(std::vector<std::string>(argv, argv + argc)); }
