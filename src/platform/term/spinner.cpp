/*
 * Runs the spinner's drawing thread and its start and stop steps. Control calls take control_
 * first and mu_ second; the drawing thread takes only mu_, so it can finish while a stopping
 * caller holds control_ and waits for it.
 */
#include "platform/term/spinner.h"

#include <iostream>

#include "platform/term/term.h"

namespace vyx::platform::term {
namespace {
constexpr char kEraseLine[] = "\r\x1b[K";

// Whether `out` writes to a console: only the process's own standard streams can be asked.
bool StreamIsConsole(const std::ostream& out) {
  // Streams are matched by buffer, so another ostream sharing std::cout's buffer counts as
  // standard output.
  const std::streambuf* buf = out.rdbuf();
  if (buf == std::cerr.rdbuf() || buf == std::clog.rdbuf()) return IsTerminal(2);
  if (buf == std::cout.rdbuf()) return IsTerminal(1);
  return false;
}

bool Draws(const std::ostream& out, Console console) {
  switch (console) {
    case Console::yes: return true;
    case Console::no: return false;
    case Console::detect: break;
  }
  return StreamIsConsole(out);
}
}  // namespace

Spinner::Spinner(std::ostream& out, std::vector<std::string> frames, std::chrono::milliseconds interval,
                 Console console)
    : out_(out), draws_(Draws(out, console)), frames_(std::move(frames)), interval_(interval) {}

Spinner::~Spinner() { Stop(); }

void Spinner::Start() {
  std::lock_guard c(control_);
  startLocked();
}

void Spinner::Stop() {
  std::lock_guard c(control_);
  stopLocked();
}

void Spinner::RestartIfActive() {
  std::lock_guard c(control_);
  if (!Active()) return;
  stopLocked();
  startLocked();
}

bool Spinner::Active() const {
  std::lock_guard lk(mu_);
  return active_;
}

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard lk(mu_);
  prefix_ = std::move(prefix);
}

void Spinner::startLocked() {
  {
    std::lock_guard lk(mu_);
    if (active_) return;
    active_ = true;
  }
  // An earlier thread has been joined by stopLocked by now; assigning over a joinable std::thread
  // would terminate the process.
  if (draws_) thread_ = std::thread([this] { loop(); });
}

void Spinner::stopLocked() {
  {
    std::lock_guard lk(mu_);
    if (!active_) return;
    active_ = false;
  }
  cv_.notify_all();
  // Joined without mu_, which loop() needs to wake, see active_ false and return. Erasing after
  // the join means no frame can follow the erase.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lk(mu_);
  if (drawn_) {
    out_ << kEraseLine << std::flush;
    drawn_ = false;
  }
}

void Spinner::loop() {
  size_t i = 0;
  std::unique_lock lk(mu_);
  while (active_) {
    if (!frames_.empty()) {
      std::string line = std::string(kEraseLine) + prefix_ + frames_[i++ % frames_.size()];
      out_ << line << std::flush;
      drawn_ = true;
    }
    // The wait releases mu_, letting SetPrefix and stopLocked in, and ends early once active_ is
    // false.
    cv_.wait_for(lk, interval_, [this] { return !active_; });
  }
}

}  // namespace vyx::platform::term
