#include "platform/fs/final_step.h"

#include <atomic>
#include <thread>

namespace vyx::platform::fs {
namespace {

// Both sides touch their own flag first and read the other's after (sequentially consistent), so
// at least one of them sees the other: a step that begins as the exit path stops either is
// refused or is waited for.
std::atomic<int> under_way{0};
std::atomic<bool> stopped{false};

}  // namespace

FinalStep::FinalStep() {
  under_way.fetch_add(1);
  allowed_ = !stopped.load();
}

FinalStep::~FinalStep() { under_way.fetch_sub(1); }

bool StopFinalSteps(std::chrono::milliseconds limit) {
  stopped.store(true);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (under_way.load() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vyx::platform::fs
