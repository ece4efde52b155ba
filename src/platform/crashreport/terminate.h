// Catching crashes. A crash is an exception that no code catches (or a direct std::terminate):
// the installed handler runs on the crashing thread before the stack unwinds, so the stack trace
// it takes shows where the failure arose. Expected failures are values, never exceptions.
#pragma once

#include <functional>
#include <string>

namespace vyx::platform::crashreport {

struct Crash {
  std::string type;     // demangled type of the exception, or "terminate" when there is none
  std::string message;  // what() of a std::exception, the text of a thrown string, else a description
  std::string stack_trace;
};

// Installs `on_crash` as the process's terminate handler. The first crash (of any thread) calls it;
// a crash of another thread while it runs waits, and a crash inside `on_crash` itself ends the
// process with status 1 at once. `on_crash` should end the process; if it returns, the process
// ends with status 1.
void InstallCrashHandler(std::function<void(const Crash&)> on_crash);

// The crash description of the exception being handled right now (inside a catch block or a
// terminate handler): type and message; the stack trace is left empty.
Crash DescribeCurrentException();

}  // namespace vyx::platform::crashreport
