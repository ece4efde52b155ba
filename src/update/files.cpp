/*
 * Carries out the updater's file operations with POSIX calls and turns their failures into errors
 * that hold the path and the system's code. Create opens a descriptor and hands it to a sink,
 * which owns it from then on: writing loops until the data is taken, and closing syncs first.
 * Whole-file reads and atomic replacement go to the platform layer. The stored code can later be
 * found again inside a wrapped error.
 */
#include "update/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "platform/fs/fs.h"

namespace vyx::update {
namespace {

// Later calls may overwrite errno, so this has to run right after the call that failed.
std::error_code LastError() { return {errno, std::generic_category()}; }

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakeFileError("write", path, LastError());
    }
    // write may take only part of the data; the rest goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

class OsSink final : public FileSink {
 public:
  OsSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Covers a sink dropped without Close, as after a cut download: the descriptor is freed, but
  // nothing is synced or reported.
  ~OsSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Error Write(std::string_view data) override { return WriteAll(fd_, data, path_); }
  Error Close() override {
    int fd = fd_;
    // Cleared before closing, so that the destructor cannot close the same number again once it
    // may belong to another file.
    fd_ = -1;
    if (::fsync(fd) != 0) {
      // Saved first, because close may change errno.
      auto code = LastError();
      ::close(fd);
      return MakeFileError("sync", path_, code);
    }
    if (::close(fd) != 0) return MakeFileError("close", path_, LastError());
    return nullptr;
  }

 private:
  int fd_;
  std::string path_;
};

class OsFilesImpl final : public Files {
 public:
  Result<std::string> ReadFile(const std::string& path) override { return platform::fs::ReadFile(path); }

  Error ReplaceFile(const std::string& path, std::string_view content, unsigned mode) override {
    return platform::fs::WriteFileAtomic(path, content, static_cast<mode_t>(mode));
  }

  Result<std::unique_ptr<FileSink>> Create(const std::string& path, unsigned mode) override {
    // The umask cuts the mode given to open: 0755 under umask 077 becomes 0700. The fchmod below
    // is not subject to it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return MakeFileError("open", path, LastError());
    // A file left from earlier keeps its own mode on open; the new content gets the one asked for.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      auto code = LastError();
      ::close(fd);
      return MakeFileError("chmod", path, code);
    }
    return std::unique_ptr<FileSink>(std::make_unique<OsSink>(fd, path));
  }

  Error Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return MakeFileError("rename " + from, to, LastError());
    return nullptr;
  }

  Error Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return MakeFileError("remove", path, LastError());
    return nullptr;
  }
};

}  // namespace

Error MakeFileError(std::string_view op, const std::string& path, std::error_code code) {
  return std::make_shared<FileError>(fmt::format("{} {}: {}", op, path, code.message()), code);
}

bool IsPermissionDenied(const Error& err) {
  const FileError* fe = common::As<FileError>(err);
  if (fe == nullptr) return false;
  return fe->code() == std::errc::permission_denied || fe->code() == std::errc::operation_not_permitted;
}

Files& OsFiles() {
  // Built on first use and shared by the callers; it holds no state.
  static OsFilesImpl files;
  return files;
}

}  // namespace vyx::update
