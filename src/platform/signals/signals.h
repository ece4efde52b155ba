// The signals that end or interrupt the process. Install takes over every signal whose default
// action ends the process (but SIGKILL, and SIGSTOP which only stops it) and hands each to one hub
// thread:
//   - SIGINT and SIGTERM, the interrupts, go to every subscriber's queue without blocking (a queue
//     holds one signal; a signal that finds it full is dropped for that subscriber), when the
//     process has its own handling of them (Interrupts::kSubscribers: vyx's signal task and
//     development mode); one that arrives before the first subscriber is held for it, so that
//     none is lost between Install and the subscription; otherwise they end the process as the
//     others do;
//   - every other one (hang-up, quit, broken pipe, alarm, the user and real-time signals, ...)
//     ends the process through the exit path (platform/proc/exit.h: new work stops, final steps
//     under way are waited for, the child process groups are asked to end and then killed, the
//     cleanups run) and then as its default action would.
// Whatever thread a signal is sent to, it is this path that takes it, so that no signal lands
// inside a final step (a commit's renames). Once one has arrived, no child process starts.
//
// Held back rather than ending the process: SIGXFSZ raised by the process's own write beyond the
// file-size limit (the write fails with EFBIG, which the writer reports). A fault (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, and SIGABRT raised by the process itself) cannot wait:
// the child process groups are killed and the process ends at once. A signal the process was
// started with ignored stays ignored (as under nohup); one that has a handler already is left
// alone.
//
//   int main() {
//     signals::Install(signals::Interrupts::kSubscribers);  // first thing, before any thread starts
//     auto q = signals::Subscribe();
//     std::thread([q] { int sig = q->Wait(); ... }).detach();
//
// Several subscribers (the entry's interrupt task, development mode) each get every interrupt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace vyx::platform::signals {

// What SIGINT and SIGTERM do.
enum class Interrupts {
  kSubscribers,  // handed to the subscribers; the process's own handling ends it
  kEnd,          // end the process through the exit path, as every other terminating signal does
};

// Takes the signals over and starts the hub thread. Blocks the asynchronous ones in the calling
// thread, and threads started afterwards inherit the mask, so call it in main before any thread
// (libcurl's resolver threads included) exists. Only the first call counts.
void Install(Interrupts interrupts);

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

// A new queue that receives every SIGINT and SIGTERM from now on (with Interrupts::kSubscribers);
// the first queue of the process also receives the first of those that arrived before it.
std::shared_ptr<Queue> Subscribe();

// Stops delivering to `q`.
void Unsubscribe(const std::shared_ptr<Queue>& q);

}  // namespace vyx::platform::signals
