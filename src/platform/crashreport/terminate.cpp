#include "platform/crashreport/terminate.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "platform/crashreport/crashreport.h"
#include "platform/proc/exit.h"

namespace vyx::platform::crashreport {
namespace {

std::function<void(const Crash&)>& handler() {
  static auto* h = new std::function<void(const Crash&)>;
  return *h;
}

std::atomic<bool> g_crashing{false};
std::atomic<std::thread::id> g_crash_thread{};

std::string demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && d) ? d : name;
  std::free(d);
  return out;
}

[[noreturn]] void on_terminate() {
  if (g_crashing.exchange(true)) {
    // A second crash: on the same thread it is a crash of the handler itself; on another thread
    // the first crash is being reported and will end the process.
    if (g_crash_thread.load() == std::this_thread::get_id()) proc::TerminateNow(1);
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  g_crash_thread.store(std::this_thread::get_id());
  Crash c = DescribeCurrentException();
  // Taken before unwinding: below this handler and the runtime's frames lies the throw site.
  c.stack_trace = CurrentStackTrace(0);
  try {
    if (handler()) handler()(c);
  } catch (...) {
    proc::TerminateNow(1);  // the crash handling itself failed
  }
  proc::Terminate(1);
}

}  // namespace

Crash DescribeCurrentException() {
  Crash c;
  std::exception_ptr ep = std::current_exception();
  if (!ep) {
    c.type = "terminate";
    c.message = "terminate called without an active exception";
    return c;
  }
  std::type_info* t = abi::__cxa_current_exception_type();
  c.type = t ? demangle(t->name()) : "unknown";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    c.message = e.what();
  } catch (const std::string& s) {
    c.message = s;
  } catch (const char* s) {
    c.message = s ? s : "";
  } catch (...) {
    c.message = "exception of type " + c.type;
  }
  return c;
}

void InstallCrashHandler(std::function<void(const Crash&)> on_crash) {
  handler() = std::move(on_crash);
  std::set_terminate(on_terminate);
}

}  // namespace vyx::platform::crashreport
