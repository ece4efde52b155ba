#include "platform/fs/staging.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"
#include "platform/fs/seam.h"
#include "platform/fs/walk.h"
#include "platform/proc/exit.h"

namespace vyx::platform::fs {
namespace {

// ".<final name>.partial-<pid>-XXXXXX": a staging directory, locked by its owner as long as the
// owner lives. ".<final name>.making-<pid>-XXXXXX": one being made, not yet locked; the process id
// says who made it, for the reader, and decides nothing.
constexpr std::string_view kStagingMark = ".partial-";
constexpr std::string_view kMakingMark = ".making-";
// How old a directory being made must be before a sweep takes it for a killed maker's: making,
// locking, marking and renaming it takes a moment; a maker stopped that long finds its directory
// gone and fails.
constexpr time_t kMakingAge = 60 * 60;
// What the marker file holds.
constexpr std::string_view kMarkerText = "vyx staging directory\n";

enum class NameKind { None, Making, Staging };

NameKind kind_of(std::string_view name) {
  if (name.size() < 2 + kMakingMark.size() + 2 + kRandomLength || name[0] != '.') return NameKind::None;
  const size_t dash = name.size() - kRandomLength - 1;
  if (name[dash] != '-' || !IsRandomLetters(name.substr(dash + 1))) return NameKind::None;
  for (auto [mark, kind] : {std::pair{kStagingMark, NameKind::Staging}, std::pair{kMakingMark, NameKind::Making}}) {
    const size_t at = name.rfind(mark, dash);
    if (at == std::string_view::npos || at < 2 || at + mark.size() >= dash) continue;  // a final name of one character at least
    std::string_view pid = name.substr(at + mark.size(), dash - at - mark.size());
    if (pid.size() <= 9 && pid.find_first_not_of("0123456789") == std::string_view::npos) return kind;
  }
  return NameKind::None;
}

// A new name of `kind`'s shape for the final name `name`.
std::string name_for(const std::string& name, std::string_view mark) {
  return fmt::format(".{}{}{}-{}", name, mark, getpid(), RandomLetters());
}

// Which directory a descriptor or a name stands for.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The staging directories of this process not yet committed, for the exit path: the directory
// that was made at each path.
struct LiveStaging {
  std::mutex mu;
  std::map<std::string, Identity> paths;
};

LiveStaging& live_staging() {
  static auto* l = new LiveStaging;  // never destroyed: used until the very end
  return *l;
}

// Removes the staging directory `name` of the directory open as `parent`, open itself as `dfd`,
// with everything in it, its marker last: cut short (by `deadline`, or the process killed
// meanwhile) or left partly (an entry that cannot be removed), what is left still carries the
// marker, and the next run's sweep removes it. The name goes only while it is an empty directory:
// should something else stand there by then, it stays. True when it went whole.
bool remove_tree_at(int parent, const std::string& name, int dfd, const proc::Deadline* deadline) {
  std::function<bool()> stop;
  if (deadline != nullptr) stop = [deadline] { return deadline->Passed(); };
  if (RemoveContentsAt(dfd, kStagingMarker, stop) != 0) return false;
  unlinkat(dfd, kStagingMarker, 0);
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

// Removes this process's staging directory `path` when it is still the directory that was made
// there; by `deadline` at most, when given.
void remove_own(const std::string& path, Identity made, const proc::Deadline* deadline = nullptr) {
  int parent = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  const std::string name = BaseOf(path);
  int dfd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (dfd >= 0 && fstat(dfd, &st) == 0 && identity_of(st) == made) remove_tree_at(parent, name, dfd, deadline);
  if (dfd >= 0) close(dfd);
  close(parent);
}

// An interrupted run leaves nothing behind when it can: once no final step is under way (a rename
// into place, the making of a staging directory, the writing of a file into one) and none can
// begin, its staging directories are removed until the deadline; what is left then keeps its
// marker, and its lock goes with the process, so the next run's sweep removes it.
void remove_live_at_exit(const proc::Deadline& deadline) {
  if (!StopFinalSteps(deadline)) return;
  // A removal of a directory given up (on another thread) finishes first: two removals of one
  // tree at once would trip over each other's entries and leave a part of it. The ending thread
  // may be the one holding the list: then the wait ends with the deadline.
  std::unique_lock lock(live_staging().mu, std::defer_lock);
  if (!deadline.WaitFor([&] { return lock.try_lock(); }, std::chrono::milliseconds(1))) return;
  for (const auto& [p, made] : live_staging().paths) {
    if (deadline.Passed()) break;
    remove_own(p, made, &deadline);
  }
  live_staging().paths.clear();
}

void track(const std::string& path, Identity made) {
  static std::once_flag registered;
  std::call_once(registered, [] { proc::AtTerminate(remove_live_at_exit); });
  std::lock_guard lock(live_staging().mu);
  live_staging().paths[path] = made;
}

void untrack(const std::string& path) {
  std::lock_guard lock(live_staging().mu);
  live_staging().paths.erase(path);
}

// A staging directory given up before its Commit. Under the lock of the list, so that the exit
// path's removal never runs at the same time; one the exit path has removed already is no longer
// on the list.
void remove_staging(const std::string& path) {
  std::lock_guard lock(live_staging().mu);
  auto it = live_staging().paths.find(path);
  if (it == live_staging().paths.end()) return;
  Identity made = it->second;
  live_staging().paths.erase(it);
  remove_own(path, made);
}

// Puts the marker into the staging directory open as `dir_fd`.
bool mark(int dir_fd) {
  int fd = openat(dir_fd, kStagingMarker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, kMarkerText.data(), kMarkerText.size()) == static_cast<ssize_t>(kMarkerText.size());
  return close(fd) == 0 && ok;
}

// Whether the directory open as `dir_fd` carries the marker: a regular file with the marker's
// text. Opened without blocking, so that a FIFO at its name holds nothing up.
bool marked(int dir_fd) {
  int fd = openat(dir_fd, kStagingMarker, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char buf[64];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, buf, sizeof buf);
  close(fd);
  return n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == kMarkerText;
}

// Whether the leftover `name` of the directory open as `parent`, whose status was `seen` and which
// is open as `dfd`, is abandoned: still that directory, the running user's, its flock free (taken
// now, and held until `dfd` is closed), and still at its name once locked (an owner that renamed it
// into place before it let its lock go has committed it).
bool take_abandoned(int parent, const std::string& name, int dfd, const struct stat& seen) {
  struct stat now {};
  if (fstat(dfd, &now) != 0 || identity_of(now) != identity_of(seen) || now.st_uid != geteuid()) return false;
  if (flock(dfd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat there {};
  return fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(there) == identity_of(seen);
}

// Removes the staging directories in the directory open as `parent` (at `parent_path`) that a
// run of this user left when it ended. Whether a staging directory's owner lives is told by its
// flock alone, which the kernel drops however the owner ends, in whatever PID namespace it ran: a
// directory is taken only when it is a directory of the running user, not a link, and its flock is
// free. Marked, it is removed with everything in it; unmarked (a leftover of an older tool), only
// while empty. A directory still being made (not yet locked) is taken only once it is older than
// any making takes.
void sweep(int parent, const std::string& parent_path, const Seam* seam) {
  auto names = ReadDirNamesAt(parent, parent_path);
  if (!names) return;
  const uid_t me = geteuid();
  const time_t now = time(nullptr);
  for (const std::string& name : *names) {
    const NameKind kind = kind_of(name);
    if (kind == NameKind::None) continue;
    struct stat st {};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    if (kind == NameKind::Making && now - st.st_mtime < kMakingAge) continue;
    int dfd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (dfd < 0) continue;
    if (take_abandoned(parent, name, dfd, st)) {
      const bool is_marked = marked(dfd);
      AtSeam(seam, &Seam::BeforeRemove, Join(parent_path, name));
      if (is_marked) {
        remove_tree_at(parent, name, dfd, nullptr);
      } else {
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);  // only while empty
      }
    }
    close(dfd);
  }
}

// Renames the directory `from` of the directory open as `parent_fd` to a new staging name for
// `name`, never over anything: its new name.
Result<std::string> rename_to_staging(int parent_fd, const std::string& parent, const std::string& from,
                                      const std::string& name) {
  for (int tries = 0;; ++tries) {
    std::string to = name_for(name, kStagingMark);
    int rc = renameat2(parent_fd, from.c_str(), parent_fd, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot promise "never over anything": a name found free is taken.
      struct stat taken {};
      if (fstatat(parent_fd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        rc = renameat(parent_fd, from.c_str(), parent_fd, to.c_str());
      }
    }
    if (rc == 0) return to;
    if (errno != EEXIST || tries == 100) {
      return common::New(fmt::format("rename {}: {}", Join(parent, from), strerror(errno)));
    }
  }
}

}  // namespace

const Error ErrFinalPathFilled = common::New("the final path is filled");

bool IsStagingName(std::string_view name) { return kind_of(name) != NameKind::None; }

void RemoveAbandonedStaging(const std::string& parent, const Seam* seam) {
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sweep(fd, parent, seam);
  close(fd);
}

Result<StagingDir> StagingDir::Create(const std::string& final_path, const Seam* seam) {
  const std::string parent = DirOf(final_path);
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return common::New(fmt::format("mkdir {}: {}", Join(parent, name_for(BaseOf(final_path), kMakingMark)),
                                   strerror(errno)));
  }
  auto s = CreateIn(fd, parent, BaseOf(final_path), seam);
  close(fd);
  if (s.ok()) s->final_ = final_path;
  return s;
}

Result<StagingDir> StagingDir::CreateIn(int parent_fd, const std::string& parent, const std::string& name,
                                        const Seam* seam) {
  StagingDir s;
  s.final_ = Join(parent, name);
  sweep(parent_fd, parent, seam);
  // Made, locked, marked and renamed to its staging name as one final step: the exit path waits
  // for it, so that it removes the directory whole, and none is made once the process is ending.
  FinalStep step;
  std::string making = name_for(name, kMakingMark);
  if (!step.allowed()) return common::New(fmt::format("mkdir {}: the process is ending", Join(parent, making)));
  for (int tries = 0; mkdirat(parent_fd, making.c_str(), 0700) != 0; ++tries) {
    if (errno != EEXIST || tries == 100) {
      return common::New(fmt::format("mkdir {}: {}", Join(parent, making), strerror(errno)));
    }
    making = name_for(name, kMakingMark);
  }
  AtSeam(seam, &Seam::AfterMake, Join(parent, making));
  // Locked before it gets its staging name, so that a directory at a staging name is locked for
  // as long as its owner lives; marked before as well, so that a kill from here on leaves one the
  // next run knows to be the tool's.
  int dfd = openat(parent_fd, making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  auto fail = [&](const char* op, const std::string& at) {
    const int err = errno;
    remove_tree_at(parent_fd, making, dfd, nullptr);
    close(dfd);
    return common::New(fmt::format("{} {}: {}", op, at, strerror(err)));
  };
  if (dfd < 0) {
    const int err = errno;
    unlinkat(parent_fd, making.c_str(), AT_REMOVEDIR);
    return common::New(fmt::format("open {}: {}", Join(parent, making), strerror(err)));
  }
  if (fstat(dfd, &st) != 0) return fail("open", Join(parent, making));
  if (flock(dfd, LOCK_EX | LOCK_NB) != 0) return fail("lock", Join(parent, making));
  if (!mark(dfd)) return fail("mark", Join(parent, making));
  fchmod(dfd, 0755);  // made 0700 until marked
  auto base = rename_to_staging(parent_fd, parent, making, name);
  if (!base.ok()) {
    remove_tree_at(parent_fd, making, dfd, nullptr);
    close(dfd);
    return base.error();
  }
  const std::string path = Join(parent, *base);
  s.dir_ = TempPath(path, remove_staging, dfd);
  track(path, identity_of(st));
  return s;
}

Error StagingDir::Commit() {
  const std::string& path = dir_.path();
  if (path.empty() || dir_.kept()) return common::New(fmt::format("rename {}: nothing to commit", final_));
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("rename {}: the process is ending", path));
  // The marker does not go along into place; a failed rename puts it back.
  unlinkat(dir_.fd(), kStagingMarker, 0);
  if (rename(path.c_str(), final_.c_str()) != 0) {
    int err = errno;
    mark(dir_.fd());
    if (err == ENOTEMPTY || err == EEXIST) return common::Wrap(final_ + " is not empty", ErrFinalPathFilled);
    return common::New(fmt::format("rename {}: {}", path, strerror(err)));
  }
  dir_.Keep();
  untrack(path);
  int dfd = open(DirOf(final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return nullptr;
}

}  // namespace vyx::platform::fs
