// The system the plugin manager installs for: the running one's, fixed when the tool is built. A
// test describes another one in a Config's field (plugins/config.h: a Windows system, another
// processor); the faults a test forces on the manager's file operations come through its seam
// (platform/fs/seam.h), never through process-wide hooks.
#pragma once

#include <string>

namespace vyx::plugins {

struct System {
  // Whether it is Windows (links may be copies there).
  bool IsWindows = false;
  // Its platform selector: operating system and processor joined by "-".
  std::string Selector;
};

// The running system.
System ThisSystem();

// "linux-amd64", "darwin-arm64", "windows-amd64", ... for this build.
std::string BuildSelector();

}  // namespace vyx::plugins
