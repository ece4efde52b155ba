// The terminal spinner: a frame redrawn every interval on its own thread, with an optional prefix
// text before it, drawn only when its stream is a console. Start, Stop, SetPrefix and RestartIfActive may be called from any thread; the
// spinner serialises them itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace vyx::platform::term {

// Whether the spinner's stream is a console. Frames are drawn only on a console: in a file or a
// pipe they would break up the lines of the log written to the same stream.
enum class Console {
  detect,  // the process's standard output or error (std::cout, std::cerr, std::clog) on a console
  yes,
  no,
};

class Spinner {
 public:
  // Draws to `out` (which must outlive the spinner) when it is a console; elsewhere the spinner
  // goes through its states (Active, Start, Stop) without drawing. It is not started.
  explicit Spinner(std::ostream& out, std::vector<std::string> frames = {"◐", "◓", "◑", "◒"},
                   std::chrono::milliseconds interval = std::chrono::milliseconds(100),
                   Console console = Console::detect);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Starts drawing; no effect when already active.
  void Start();
  // Stops drawing and erases the current frame; no effect when not active.
  void Stop();
  // Stops and starts again when active (erasing the frame shown now); does nothing otherwise.
  void RestartIfActive();
  bool Active() const;
  // The text shown before the frame.
  void SetPrefix(std::string prefix);

 private:
  void startLocked();
  void stopLocked();
  void loop();

  std::ostream& out_;
  const bool draws_;
  const std::vector<std::string> frames_;
  const std::chrono::milliseconds interval_;

  std::mutex control_;  // serialises Start/Stop/Restart (held while the drawing thread is joined)
  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  bool active_ = false;
  bool drawn_ = false;
  std::string prefix_;
  std::thread thread_;
};

}  // namespace vyx::platform::term
