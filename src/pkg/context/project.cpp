/*
 * Finds a file by name in a start directory or in the nearest parent that has it. A start path
 * whose last element is already that name is checked alone, with no climb. Otherwise the name is
 * joined to each directory in turn, moving up until a file is found, an error is met or the
 * parents run out.
 */
#include "pkg/context/project.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "platform/fs/fs.h"

namespace vyx::pkg::context {

namespace stdfs = std::filesystem;

namespace {
std::string LastElement(const std::string& p) {
  std::string c = platform::fs::Clean(p);
  size_t slash = c.rfind('/');
  return slash == std::string::npos ? c : c.substr(slash + 1);
}

// Returns its argument when nothing lies above it, which is what ends the search: "/a" gives "/",
// and "/" gives "/" again.
std::string ParentOf(const std::string& dir) {
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return dir;
  if (slash == 0) return "/";
  return dir.substr(0, slash);
}
}  // namespace

Result<std::string> FileExistsInDirOrParentDirs(std::string_view name, const std::string& start) {
  // The file's own name is in the messages only as the project file's; callers pass that name.
  const std::string not_dir = fmt::format("error looking for {}: not a directory", name);
  if (LastElement(start) == name) {
    std::error_code ec;
    stdfs::file_status st = stdfs::status(start, ec);
    if (ec || !stdfs::exists(st)) return common::New(fmt::format("{} not found in the provided path", name));
    if (!stdfs::is_regular_file(st)) return common::New(not_dir);
    return start;
  }
  std::string dir = platform::fs::Clean(start);
  while (true) {
    std::string candidate = platform::fs::Join(dir, name);
    std::error_code ec;
    stdfs::file_status st = stdfs::status(candidate, ec);
    if (stdfs::exists(st)) {
      if (stdfs::is_regular_file(st)) return candidate;
      return common::New(not_dir);
    }
    // When the start is some other regular file, the joined path fails with not_a_directory; that
    // counts as a miss, and the search goes on from the parent.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      return common::New(fmt::format("stat {}: {}", candidate, ec.message()));
    }
    std::string parent = ParentOf(dir);
    if (parent == dir) {
      return common::New(fmt::format("{} not found in current directory and all its parents", name));
    }
    dir = parent;
  }
}

}  // namespace vyx::pkg::context
