/*
 * Picks the platform by preprocessor macros, so the result names the build's target and nothing is
 * probed at run time.
 */
#include "plugins/system.h"

namespace vyx::plugins {

std::string BuildSelector() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  // Every target that is neither Windows nor Apple gets this name.
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  std::string arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  std::string arch = "arm64";
#elif defined(__i386__)
  std::string arch = "386";
#elif defined(__arm__)
  std::string arch = "arm";
#else
  std::string arch = "unknown";
#endif
  return os + "-" + arch;
}

System ThisSystem() {
  System s;
#if defined(_WIN32)
  s.IsWindows = true;
#endif
  s.Selector = BuildSelector();
  return s;
}

}  // namespace vyx::plugins
