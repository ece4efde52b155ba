#include "platform/fs/final_step.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/proc/exit.h"

namespace vyx::platform::fs {
namespace {

// Both sides touch their own flag first and read the other's after (sequentially consistent), so
// at least one of them sees the other: a step that begins as the exit path stops either is
// refused or is waited for.
std::atomic<int> under_way{0};
std::atomic<bool> stopped{false};
// The end of the wait, set by the first StopFinalSteps (steady clock, nanoseconds; 0 before).
std::atomic<long long> wait_until{0};

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

FinalStep::FinalStep() {
  // The exit path waits for the steps under way (and the cleanups that touch what a step works on
  // wait for them as well).
  static std::once_flag registered;
  std::call_once(registered, [] { proc::AtTerminate([] { StopFinalSteps(kFinalStepsBound); }); });
  under_way.fetch_add(1);
  allowed_ = !stopped.load() && !proc::Ending();
}

FinalStep::~FinalStep() { under_way.fetch_sub(1); }

bool StopFinalSteps(std::chrono::milliseconds limit) {
  stopped.store(true);
  long long first = 0;
  wait_until.compare_exchange_strong(first, now_ns() + std::chrono::nanoseconds(limit).count());
  const long long until = wait_until.load();
  while (under_way.load() != 0) {
    if (now_ns() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vyx::platform::fs
