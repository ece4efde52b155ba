// The owner of a temporary path beside a final one (an AtomicFile's file, a StagingDir's
// directory) and of a descriptor open on it: until the path is kept (renamed into place), giving
// it up, moving another owner over it or destroying the owner removes the path and closes the
// descriptor. Moving the owner moves both; the moved-from owner holds nothing.
#pragma once

#include <string>

namespace vyx::platform::fs {

class TempPath {
 public:
  // Removes a temporary path (a file, or a directory with everything in it).
  using Remover = void (*)(const std::string& path);

  TempPath() = default;
  TempPath(std::string path, Remover remove, int fd = -1) : path_(std::move(path)), remove_(remove), fd_(fd) {}
  TempPath(TempPath&& o) noexcept;
  TempPath& operator=(TempPath&& o) noexcept;
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath() { Abandon(); }

  // Empty when the owner holds no path.
  const std::string& path() const { return path_; }
  // The descriptor, -1 when none is open.
  int fd() const { return fd_; }
  void set_fd(int fd) { fd_ = fd; }
  // Whether the path was kept.
  bool kept() const { return kept_; }

  // Closes the descriptor: close(2)'s result, 0 when none was open.
  int Close();
  // The path is no temporary any more (it was renamed into place): it is never removed.
  void Keep() { kept_ = true; }
  // Removes the path unless it was kept, then closes the descriptor; the owner holds nothing after.
  void Abandon();

 private:
  std::string path_;
  Remover remove_ = nullptr;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace vyx::platform::fs
