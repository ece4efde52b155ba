// The spinner guard: a spinner shown for the length of a scope, stopped on every way out.
//
//   util::SpinnerShown shown(o.Spinner.get());   // started now
//   ...                                          // shown.Stop() ends it early
#pragma once

#include <functional>
#include <utility>

#include "platform/term/spinner.h"

namespace vyx::util {

// Shows a spinner from construction to destruction (or to Stop, which ends it at most once).
class SpinnerShown {
 public:
  // Starts `spinner` (may be null) now and stops it at the end.
  explicit SpinnerShown(platform::term::Spinner* spinner) {
    if (!spinner) return;
    spinner->Start();
    stop_ = [spinner] { spinner->Stop(); };
  }
  // For a spinner its owner has started (the plugin commands' reporter starts one with a text):
  // calls `stop` (may be empty) at the end.
  explicit SpinnerShown(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~SpinnerShown() { Stop(); }
  // Stops the spinner before the end of the scope (at most once).
  void Stop() {
    if (auto stop = std::exchange(stop_, nullptr)) stop();
  }
  SpinnerShown(const SpinnerShown&) = delete;
  SpinnerShown& operator=(const SpinnerShown&) = delete;

 private:
  std::function<void()> stop_;
};

}  // namespace vyx::util
