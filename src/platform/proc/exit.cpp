#include "platform/proc/exit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace vyx::platform::proc {
namespace {

std::mutex& cleanup_mu() {
  static auto* mu = new std::mutex;  // never destroyed: usable until the very end
  return *mu;
}

std::vector<std::function<void()>>& cleanups() {
  static auto* v = new std::vector<std::function<void()>>;
  return *v;
}

std::atomic<bool> g_terminating{false};
std::atomic<bool> g_cleaned{false};
std::atomic<std::thread::id> g_cleaner{};

void flush_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
}

}  // namespace

void AtTerminate(std::function<void()> cleanup) {
  std::lock_guard<std::mutex> lock(cleanup_mu());
  cleanups().push_back(std::move(cleanup));
}

void Terminate(int status) {
  if (!g_terminating.exchange(true)) {
    g_cleaner.store(std::this_thread::get_id());
    std::vector<std::function<void()>> todo;
    {
      std::lock_guard<std::mutex> lock(cleanup_mu());
      todo.swap(cleanups());
    }
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
      try {
        (*it)();
      } catch (...) {
      }
    }
    g_cleaned.store(true);
  } else if (g_cleaner.load() != std::this_thread::get_id()) {
    // Another thread is ending the process; let its cleanups finish (it ends us shortly).
    while (!g_cleaned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  TerminateNow(status);
}

void TerminateNow(int status) {
  flush_streams();
  std::_Exit(status);
}

}  // namespace vyx::platform::proc
