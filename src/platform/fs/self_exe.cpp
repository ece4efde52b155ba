/*
 * Reads the link that Linux keeps for the running process and cleans its target by text alone,
 * without looking at the disk again; a function-local static holds the one outcome.
 */
#include "platform/fs/self_exe.h"

#include <filesystem>
#include <system_error>

namespace vyx::platform::fs {
namespace {

Result<std::string> AskSystem() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return common::New("read /proc/self/exe: " + ec.message());
  if (!p.is_absolute()) return common::New("read /proc/self/exe: not an absolute path: " + p.string());
  return p.lexically_normal().string();
}

}  // namespace

Result<std::string> ExecutablePath() {
  static const Result<std::string> path = AskSystem();
  return path;
}

}  // namespace vyx::platform::fs
