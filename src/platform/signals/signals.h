// Interrupt and terminate notification. SIGINT and SIGTERM are blocked in every thread and taken
// by one hub thread with sigwait; the hub hands each signal to every subscriber's queue without
// blocking (a queue holds one signal; a signal that finds it full is dropped for that subscriber).
//
//   int main() {
//     signals::BlockTerminationSignals();   // first thing, before any thread starts
//     auto q = signals::Subscribe();        // starts the hub on first use
//     std::thread([q] { int sig = q->Wait(); ... }).detach();
//
// Several subscribers (the entry's interrupt task, development mode) each get every signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace vyx::platform::signals {

// Blocks SIGINT and SIGTERM in the calling thread. Threads started afterwards inherit the mask, so
// call it in main before any thread (libcurl's resolver threads included) exists.
void BlockTerminationSignals();

// A subscriber's queue of capacity 1.
class Queue {
 public:
  // Waits for a signal and takes it.
  int Wait();
  // Waits at most `timeout`; nullopt when none came.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Takes a waiting signal, if any.
  std::optional<int> TryTake();
  // Puts a signal in the queue unless it is full; returns whether it was taken. The hub calls it.
  bool Offer(int sig);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> sig_;
};

// A new queue that receives every SIGINT and SIGTERM from now on. Starts the hub thread on the
// first call.
std::shared_ptr<Queue> Subscribe();

// Stops delivering to `q`.
void Unsubscribe(const std::shared_ptr<Queue>& q);

}  // namespace vyx::platform::signals
