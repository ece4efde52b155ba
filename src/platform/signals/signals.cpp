#include "platform/signals/signals.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace vyx::platform::signals {
namespace {

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Never destroyed: the hub thread may run until the process ends.
struct Hub {
  std::mutex mu;
  std::vector<std::shared_ptr<Queue>> subscribers;
  bool started = false;
};

Hub& hub() {
  static auto* h = new Hub;
  return *h;
}

void run_hub() {
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  while (true) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    std::vector<std::shared_ptr<Queue>> subs;
    {
      std::lock_guard<std::mutex> lock(hub().mu);
      subs = hub().subscribers;
    }
    for (auto& q : subs) q->Offer(sig);
  }
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int Queue::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return sig_.has_value(); });
  int s = *sig_;
  sig_.reset();
  return s;
}

std::optional<int> Queue::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return sig_.has_value(); })) return std::nullopt;
  int s = *sig_;
  sig_.reset();
  return s;
}

std::optional<int> Queue::TryTake() {
  std::lock_guard<std::mutex> lock(mu_);
  auto s = sig_;
  sig_.reset();
  return s;
}

bool Queue::Offer(int sig) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (sig_.has_value()) return false;
    sig_ = sig;
  }
  cv_.notify_all();
  return true;
}

std::shared_ptr<Queue> Subscribe() {
  auto q = std::make_shared<Queue>();
  std::lock_guard<std::mutex> lock(hub().mu);
  hub().subscribers.push_back(q);
  if (!hub().started) {
    hub().started = true;
    std::thread(run_hub).detach();
  }
  return q;
}

void Unsubscribe(const std::shared_ptr<Queue>& q) {
  std::lock_guard<std::mutex> lock(hub().mu);
  auto& v = hub().subscribers;
  v.erase(std::remove(v.begin(), v.end(), q), v.end());
}

}  // namespace vyx::platform::signals
