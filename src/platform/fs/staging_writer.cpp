#include "platform/fs/staging_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/fs/final_step.h"
#include "platform/fs/path_error.h"
#include "platform/fs/staging.h"

namespace vyx::platform::fs {

StagingWriter StagingDir::Writer() const { return StagingWriter(dir_.path()); }

StagingWriter StagingWriter::WithSeam(const Seam* seam) const {
  StagingWriter w = *this;
  w.seam_ = seam;
  return w;
}

Error StagingWriter::check(const char* op, const std::string& path, bool root_too) const {
  std::string abs_path = path, abs_root = root_;
  if (!path.empty() && !root_.empty() && (path[0] != '/' || root_[0] != '/')) {
    // Compared from one directory: a relative root (a relative TMPDIR) or path taken from the current one.
    auto ap = Abs(path);
    auto ar = Abs(root_);
    if (ap.ok() && ar.ok()) {
      abs_path = *ap;
      abs_root = *ar;
    }
  }
  std::string_view p = abs_path;
  const std::string& root = abs_root;
  bool below = !root.empty() && p.size() > root.size() + 1 && p.starts_with(root) && p[root.size()] == '/';
  if (root_too && !root.empty() && p == root) return nullptr;
  for (size_t at = root.size(); below && at < p.size();) {
    size_t next = p.find('/', at + 1);
    if (next == std::string_view::npos) next = p.size();
    if (p.substr(at + 1, next - at - 1) == "..") below = false;
    at = next;
  }
  if (!below) {
    return common::New(fmt::format("{} {}: outside the staging directory {}", op, path, root_.empty() ? "(none)" : root_));
  }
  return nullptr;
}

StagingWriter::File::File(File&& o) noexcept
    : path_(std::move(o.path_)), fd_(o.fd_), seam_(o.seam_), step_(std::move(o.step_)) {
  o.fd_ = -1;
}

StagingWriter::File& StagingWriter::File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    fd_ = o.fd_;
    seam_ = o.seam_;
    step_ = std::move(o.step_);
    o.fd_ = -1;
  }
  return *this;
}

StagingWriter::File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Error StagingWriter::File::Write(std::string_view data) {
  if (fd_ < 0) return MakePathError("write", path_, EBADF);
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MakePathError("write", path_, errno);
    if (n == 0) return MakePathError("write", path_, EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

Error StagingWriter::File::SetMode(mode_t mode) {
  if (fd_ < 0) return MakePathError("chmod", path_, EBADF);
  if (::fchmod(fd_, mode) != 0) return MakePathError("chmod", path_, errno);
  return nullptr;
}

Error StagingWriter::File::Close() {
  if (fd_ < 0) return nullptr;
  const int fd = fd_;
  fd_ = -1;
  Error err = ::close(fd) != 0 ? MakePathError("close", path_, errno) : nullptr;
  AtSeam(seam_, &Seam::Written, path_);
  step_.reset();
  return err;
}

Result<StagingWriter::File> StagingWriter::Open(const std::string& path, mode_t mode) const {
  if (Error err = check("open", path)) return err;
  File f;
  f.path_ = path;
  f.seam_ = seam_;
  f.step_ = std::make_unique<FinalStep>();
  if (!f.step_->allowed()) return common::New(fmt::format("open {}: the process is ending", path));
  f.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (f.fd_ < 0) return MakePathError("open", path, errno);
  return f;
}

Error StagingWriter::WriteFile(const std::string& path, std::string_view data, mode_t mode) const {
  auto f = Open(path, mode);
  if (!f.ok()) return f.error();
  if (Error err = f->Write(data)) return err;
  return f->Close();
}

Error StagingWriter::MkdirAll(const std::string& path, mode_t mode) const {
  if (Error err = check("mkdir", path, true)) return err;
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("mkdir {}: the process is ending", path));
  return fs::MkdirAll(path, mode);
}

Error StagingWriter::Rename(const std::string& from, const std::string& to) const {
  if (check("rename", from) && check("rename", to)) {
    return common::New(fmt::format("rename {} {}: outside the staging directory {}", from, to, root_.empty() ? "(none)" : root_));
  }
  if (int fault = AtSeam(seam_, &Seam::RenameFault, from, to); fault != 0) {
    return std::make_shared<LinkError>("rename", from, to, fault);
  }
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("rename {}: the process is ending", from));
  if (::rename(from.c_str(), to.c_str()) != 0) return std::make_shared<LinkError>("rename", from, to, errno);
  return nullptr;
}

Error StagingWriter::RemoveAll(const std::string& path) const {
  if (Error err = check("remove", path)) return err;
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("remove {}: the process is ending", path));
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return MakePathError("unlinkat", path, ec.value());
  return nullptr;
}

}  // namespace vyx::platform::fs
