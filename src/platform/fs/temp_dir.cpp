#include "platform/fs/temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/fs.h"

namespace vyx::platform::fs {
namespace {

// Why a temporary directory that could not hold a new directory cannot, from mkdir's errno.
std::string why_not_made(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return "is not writable";
    case ENOSPC:
    case EDQUOT:
      return "is full";
    default:
      return "cannot be used";
  }
}

Error unsafe(const std::string& path, const std::string& what) {
  return common::New(
      fmt::format("unsafe temporary directory {}: {} (remove it, or set TMPDIR to another directory)", path, what));
}

}  // namespace

std::string SystemTemp::Describe() const { return fmt::format("the temporary directory {} ({})", path, source); }

SystemTemp SystemTempDir() {
  const char* env = getenv("TMPDIR");
  if (env == nullptr) return {"/tmp", "TMPDIR unset"};
  if (*env == '\0') return {"/tmp", "TMPDIR empty"};
  return {env, "TMPDIR"};
}

PrivateTemp& PrivateTemp::operator=(PrivateTemp&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    path_ = std::move(o.path_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

PrivateTemp::~PrivateTemp() {
  if (fd_ >= 0) close(fd_);
}

Result<PrivateTemp> OpenPrivateTemp() {
  const SystemTemp sys = SystemTempDir();
  struct stat st {};
  if (stat(sys.path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) {
      struct stat lst {};
      char target[4096];
      ssize_t n = -1;
      if (lstat(sys.path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        n = readlink(sys.path.c_str(), target, sizeof target);
      }
      if (n >= 0) {
        return common::New(fmt::format("{} is a link to {}, which does not exist", sys.Describe(),
                                       std::string(target, static_cast<size_t>(n))));
      }
      return common::New(fmt::format("{} does not exist", sys.Describe()));
    }
    return common::New(fmt::format("{}: stat: {}", sys.Describe(), strerror(err)));
  }
  if (!S_ISDIR(st.st_mode)) return common::New(fmt::format("{} is not a directory", sys.Describe()));

  const std::string path = Join(sys.path, fmt::format("vyx-{}", geteuid()));
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    int err = errno;
    return common::New(fmt::format("{} {}: mkdir {}: {}", sys.Describe(), why_not_made(err), path, strerror(err)));
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    struct stat lst {};
    if (lstat(path.c_str(), &lst) == 0) {
      if (S_ISLNK(lst.st_mode)) return unsafe(path, "it is a symbolic link");
      if (!S_ISDIR(lst.st_mode)) return unsafe(path, "it is not a directory");
    }
    return common::New(fmt::format("{}: open {}: {}", sys.Describe(), path, strerror(err)));
  }
  PrivateTemp dir(path, fd);
  if (fstat(fd, &st) != 0) return common::New(fmt::format("stat {}: {}", path, strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return unsafe(path, "it is not a directory");
  if (st.st_uid != geteuid()) return unsafe(path, fmt::format("it belongs to user {}", st.st_uid));
  if ((st.st_mode & 077) != 0) {
    return unsafe(path, fmt::format("its mode is {:04o}, wider than 0700", st.st_mode & 07777));
  }
  return dir;
}

Result<StagingDir> StageInTemp(const std::string& name) {
  auto dir = OpenPrivateTemp();
  if (!dir.ok()) return dir.error();
  auto staging = StagingDir::CreateIn(dir->fd(), dir->path(), name);
  if (!staging.ok()) return common::Errorf("{}: {}", SystemTempDir().Describe(), staging.error());
  return staging;
}

}  // namespace vyx::platform::fs
