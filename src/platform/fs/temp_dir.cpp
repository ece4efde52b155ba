#include "platform/fs/temp_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"
#include "platform/fs/walk.h"
#include "platform/proc/exit.h"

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

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// What keeps the entry `vyx-<uid>` from being the user's own private directory, open as `fd` (-1:
// it could not be opened), from its status `lst` (not following a link): empty when it is.
std::string not_own(int fd, const struct stat& lst) {
  const uid_t me = geteuid();
  if (S_ISLNK(lst.st_mode)) return fmt::format("is a symbolic link of user {}", lst.st_uid);
  if (!S_ISDIR(lst.st_mode)) return fmt::format("is not a directory (it belongs to user {})", lst.st_uid);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) st = lst;
  if (st.st_uid != me) return fmt::format("belongs to user {}", st.st_uid);
  if ((st.st_mode & 077) != 0) {
    return fmt::format("belongs to user {} with mode {:04o}, wider than 0700", st.st_uid, st.st_mode & 07777);
  }
  return "";
}

// The private directories this run made for itself, by the temporary directory they lie in:
// open and locked for as long as the process lives.
struct OwnDir {
  std::string path;
  int fd = -1;
};

struct OwnDirs {
  std::mutex mu;
  std::map<std::string, OwnDir> by_temp;
  std::function<void(const std::string&)> warn;
};

OwnDirs& own_dirs() {
  static auto* d = new OwnDirs;  // never destroyed: the exit path uses it until the very end
  return *d;
}

// The exit path's cleanup: each private directory of the run emptied (the staging directories
// in it with everything they hold) and removed, once no final step is under way or can begin,
// until the deadline; what is left then is removed by the next run that makes one (its lock goes
// with the process). A step still under way: what it works on is left alone.
void remove_own_dirs(const proc::Deadline& deadline) {
  if (!StopFinalSteps(deadline)) return;
  std::unique_lock lock(own_dirs().mu, std::defer_lock);
  if (!deadline.WaitFor([&] { return lock.try_lock(); }, std::chrono::milliseconds(1))) return;
  for (auto& [temp, dir] : own_dirs().by_temp) {
    if (RemoveContentsAt(dir.fd, {}, [&] { return deadline.Passed(); }) != 0) continue;
    int parent = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat mine {}, there {};
    if (parent >= 0 && fstat(dir.fd, &mine) == 0 &&
        fstatat(parent, BaseOf(dir.path).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino) {
      unlinkat(parent, BaseOf(dir.path).c_str(), AT_REMOVEDIR);
    }
    if (parent >= 0) close(parent);
  }
}

// Removes the private directories of the user's own kind ("vyx-<uid>-XXXXXX") in the temporary
// directory open as `temp` that killed runs left: a directory of the user's, not a link, whose
// lock is free and which is still at its name once locked.
void sweep_own_dirs(int temp, const std::string& temp_path) {
  const std::string prefix = fmt::format("vyx-{}-", geteuid());
  auto names = ReadDirNamesAt(temp, temp_path);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || !IsRandomLetters(std::string_view(name).substr(prefix.size()))) continue;
    struct stat st {};
    if (fstatat(temp, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    int fd = openat(temp, name.c_str(), kDirFlags);
    if (fd < 0) continue;
    struct stat now {}, there {};
    if (fstat(fd, &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev && now.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(temp, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_ino == st.st_ino && there.st_dev == st.st_dev && RemoveContentsAt(fd) == 0) {
      unlinkat(temp, name.c_str(), AT_REMOVEDIR);
    }
    close(fd);
  }
}

// The run's own private directory in the temporary directory `sys` (open as `temp`): made on the
// first call (with a warning naming `entry` and why it is not used), the same one after. Under
// own_dirs().mu.
Result<OwnDir> make_own_dir(const SystemTemp& sys, int temp, const std::string& entry, const std::string& why) {
  auto& dirs = own_dirs();
  if (auto it = dirs.by_temp.find(sys.path); it != dirs.by_temp.end()) return it->second;
  sweep_own_dirs(temp, sys.path);
  const std::string prefix = fmt::format("vyx-{}-", geteuid());
  std::string name = prefix + RandomLetters();
  for (int tries = 0; mkdirat(temp, name.c_str(), 0700) != 0; ++tries) {
    const int err = errno;
    if (err != EEXIST || tries == 100) {
      return common::New(fmt::format("{} {}: mkdir {}: {}", sys.Describe(), why_not_made(err), Join(sys.path, name),
                                     strerror(err)));
    }
    name = prefix + RandomLetters();
  }
  const std::string path = Join(sys.path, name);
  int fd = openat(temp, name.c_str(), kDirFlags);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    unlinkat(temp, name.c_str(), AT_REMOVEDIR);
    return common::New(fmt::format("{}: open {}: {}", sys.Describe(), path, strerror(err)));
  }
  static std::once_flag registered;
  std::call_once(registered, [] { proc::AtTerminate(remove_own_dirs); });
  OwnDir made{path, fd};
  dirs.by_temp[sys.path] = made;
  const std::string text = fmt::format(
      "{} {}: it is not this user's private temporary directory and is left alone; this run keeps its "
      "temporary files in {} instead",
      entry, why, path);
  if (dirs.warn) {
    dirs.warn(text);
  } else {
    fprintf(stderr, "warning: %s\n", text.c_str());
  }
  return made;
}

}  // namespace

std::string SystemTemp::Describe() const { return fmt::format("the temporary directory {} ({})", path, source); }

SystemTemp SystemTempDir() {
  const char* env = getenv("TMPDIR");
  if (env == nullptr) return {"/tmp", "TMPDIR unset"};
  if (*env == '\0') return {"/tmp", "TMPDIR empty"};
  // Made absolute the first time the value is read: a later change of the working directory
  // does not move it.
  static std::mutex mu;
  static std::string read, absolute;
  std::lock_guard lock(mu);
  if (read != env) {
    read = env;
    auto abs = Abs(read);
    absolute = read[0] == '/' || !abs.ok() ? read : *abs;
  }
  return {absolute, "TMPDIR"};
}

void SetTempWarning(std::function<void(const std::string& text)> warn) {
  std::lock_guard lock(own_dirs().mu);
  own_dirs().warn = std::move(warn);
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
  int temp = open(sys.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (temp < 0) {
    const int err = errno;
    struct stat st {};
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
    if (err == ENOTDIR && stat(sys.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return common::New(fmt::format("{} is not a directory", sys.Describe()));
    }
    return common::New(fmt::format("{}: open: {}", sys.Describe(), strerror(err)));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{temp};

  const std::string name = fmt::format("vyx-{}", geteuid());
  const std::string path = Join(sys.path, name);
  if (mkdirat(temp, name.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    return common::New(fmt::format("{} {}: mkdir {}: {}", sys.Describe(), why_not_made(err), path, strerror(err)));
  }
  int fd = openat(temp, name.c_str(), kDirFlags);
  const int open_err = errno;
  struct stat lst {};
  if (fstatat(temp, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    return common::New(fmt::format("{}: stat {}: {}", sys.Describe(), path, strerror(err)));
  }
  std::string why = not_own(fd, lst);
  if (why.empty() && fd < 0) {
    return common::New(fmt::format("{}: open {}: {}", sys.Describe(), path, strerror(open_err)));
  }
  if (why.empty()) return PrivateTemp(path, fd);
  // Not the user's: never used, never touched; the run's own directory instead.
  if (fd >= 0) close(fd);
  std::lock_guard lock(own_dirs().mu);
  auto own = make_own_dir(sys, temp, path, why);
  if (!own.ok()) return own.error();
  int dup = fcntl(own->fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return common::New(fmt::format("{}: open {}: {}", sys.Describe(), own->path, strerror(errno)));
  return PrivateTemp(own->path, dup);
}

Result<StagingDir> StageInTemp(const std::string& name) {
  auto dir = OpenPrivateTemp();
  if (!dir.ok()) return dir.error();
  const std::string where = SystemTempDir().Describe();
  auto staging = StagingDir::CreateIn(dir->fd(), dir->path(), name);
  if (!staging.ok()) return common::Errorf("{}: {}", where, staging.error());
  staging->NameErrorsBy(where);
  return staging;
}

}  // namespace vyx::platform::fs
