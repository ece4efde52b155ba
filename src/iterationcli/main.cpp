// Entry of the metadata-editing tool (see cli.h). `vyx` embeds this executable and runs it.
#include <signal.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "iterationcli/cli.h"
#include "platform/signals/signals.h"

int main(int argc, char** argv) {
  // A closed standard output is an error of the write that meets it (EPIPE), not a signal that
  // ends the tool once its files are written: it says so by its exit status (cli.h).
  signal(SIGPIPE, SIG_IGN);
  // A signal that ends the tool (vyx asking it to end) waits for a commit under way.
  vyx::platform::signals::Install(vyx::platform::signals::Interrupts::kEnd);
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = vyx::iterationcli::Run(args, std::cout, std::cerr);
    std::cout.flush();
    return status;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}
