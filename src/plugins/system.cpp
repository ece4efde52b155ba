#include "plugins/system.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

namespace vyx::plugins {
namespace {
SystemHooks& Current() {
  static SystemHooks hooks = RealSystemHooks();
  return hooks;
}
}  // namespace

std::string BuildSelector() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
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

SystemHooks RealSystemHooks() {
  SystemHooks h;
#if defined(_WIN32)
  h.isWindows = true;
#endif
  h.selector = BuildSelector();
  h.rename = [](const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  h.symlink = [](const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
  };
  return h;
}

const SystemHooks& Sys() { return Current(); }

ScopedSystemHooks::ScopedSystemHooks(SystemHooks h) : old_(Current()) { Current() = std::move(h); }
ScopedSystemHooks::~ScopedSystemHooks() { Current() = std::move(old_); }

}  // namespace vyx::plugins
