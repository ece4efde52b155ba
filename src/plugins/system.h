// The few operating-system calls of the plugin manager that behave differently per system, behind
// one replaceable record so that tests can exercise every branch (a cross-volume rename, the
// Windows symbolic-link privilege error) on any machine.
#pragma once

#include <functional>
#include <string>

namespace vyx::plugins {

struct SystemHooks {
  // Whether the running system is Windows (links may be copies there).
  bool isWindows = false;
  // The running tool's platform selector: operating system and processor joined by "-".
  std::string selector;
  // rename(2): returns 0 or the errno of the failure.
  std::function<int(const std::string& from, const std::string& to)> rename;
  // Makes a symbolic link at `link` pointing to `target`: returns 0 or the system's error code.
  std::function<int(const std::string& target, const std::string& link)> symlink;
};

// The hooks of the running system.
SystemHooks RealSystemHooks();

// The hooks in force (the real ones unless a test replaced them).
const SystemHooks& Sys();

// Replaces the hooks for the object's lifetime (tests only; not thread-safe).
class ScopedSystemHooks {
 public:
  explicit ScopedSystemHooks(SystemHooks h);
  ~ScopedSystemHooks();
  ScopedSystemHooks(const ScopedSystemHooks&) = delete;
  ScopedSystemHooks& operator=(const ScopedSystemHooks&) = delete;

 private:
  SystemHooks old_;
};

// "linux-amd64", "darwin-arm64", "windows-amd64", ... for this build.
std::string BuildSelector();

}  // namespace vyx::plugins
