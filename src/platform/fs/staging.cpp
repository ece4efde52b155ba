#include "platform/fs/staging.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"
#include "platform/fs/seam.h"
#include "platform/proc/exit.h"

namespace vyx::platform::fs {
namespace {

constexpr std::string_view kMark = ".partial-";
constexpr size_t kRandom = 6;  // the random part at the end of the name
// What the marker file holds.
constexpr std::string_view kMarkerText = "vyx staging directory\n";

// ".<final name>.partial-<pid>-XXXXXX": the owner's process id, or 0 when `name` is no staging
// directory's name.
long owner_of(std::string_view name) {
  if (name.size() < 1 + kMark.size() + 2 + kRandom || name[0] != '.') return 0;
  size_t dash = name.size() - kRandom - 1;
  if (name[dash] != '-') return 0;
  for (char c : name.substr(dash + 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  }
  size_t mark = name.rfind(kMark, dash);
  if (mark == std::string_view::npos || mark < 2) return 0;  // a final name of one character at least
  std::string_view pid = name.substr(mark + kMark.size(), dash - mark - kMark.size());
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return std::stol(std::string(pid));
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

// The names in the directory open as `dfd`, "." and ".." left out.
std::vector<std::string> names_in(int dfd) {
  std::vector<std::string> names;
  int own = fcntl(dfd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return names;
  DIR* d = fdopendir(own);
  if (d == nullptr) {
    close(own);
    return names;
  }
  rewinddir(d);  // the duplicate shares the offset of `dfd`
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  closedir(d);
  return names;
}

// Removes what the directory open as `dfd` holds (but its marker, when `keep_marker`), through
// descriptors at every level: a link is removed, never followed, and a directory is emptied
// through the descriptor it was opened as, whatever is put at its name meanwhile.
void remove_contents(int dfd, bool keep_marker) {
  for (const std::string& name : names_in(dfd)) {
    if (keep_marker && name == kStagingMarker) continue;
    if (unlinkat(dfd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (sub < 0) continue;
    remove_contents(sub, false);
    close(sub);
    unlinkat(dfd, name.c_str(), AT_REMOVEDIR);
  }
}

// Removes the staging directory `name` of the directory open as `parent`, open itself as `dfd`,
// with everything in it, its marker last: cut short (the process killed meanwhile), what is left
// still carries the marker, and the next run removes it. The name goes only while it is an empty
// directory: should something else stand there by then, it stays.
void remove_tree_at(int parent, const std::string& name, int dfd) {
  remove_contents(dfd, true);
  unlinkat(dfd, kStagingMarker, 0);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Removes this process's staging directory `path` when it is still the directory that was made
// there.
void remove_own(const std::string& path, Identity made) {
  int parent = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  const std::string name = BaseOf(path);
  int dfd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (dfd >= 0 && fstat(dfd, &st) == 0 && identity_of(st) == made) remove_tree_at(parent, name, dfd);
  if (dfd >= 0) close(dfd);
  close(parent);
}

// An interrupted run leaves nothing behind when it can: once no final step is under way (a rename
// into place, the making of a staging directory, the writing of a file into one) and none can
// begin, its staging directories are removed (the next run removes what this could not).
void remove_live_at_exit(const proc::Deadline& deadline) {
  if (!StopFinalSteps(deadline)) return;
  // A removal of a directory given up (on another thread) finishes first: two removals of one
  // tree at once would trip over each other's entries and leave a part of it. The ending thread
  // may be the one holding the list: then the wait ends with the deadline.
  std::unique_lock lock(live_staging().mu, std::defer_lock);
  if (!deadline.WaitFor([&] { return lock.try_lock(); }, std::chrono::milliseconds(1))) return;
  for (const auto& [p, made] : live_staging().paths) remove_own(p, made);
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

// Removes the staging directories in the directory open as `parent` (at `parent_path`) that a
// run of this user left when it ended. A directory is looked at only when its owner's process is
// gone, so a live run's (running or stopped, however long) is never opened nor locked; it must be
// a directory of the running user, not a link; its flock must be free (another sweeper is not at
// it). Marked, it is removed with everything in it; unmarked, only while empty.
void sweep(int parent, const std::string& parent_path, const Seam* seam) {
  const pid_t self = getpid();
  const uid_t me = geteuid();
  for (const std::string& name : names_in(parent)) {
    long owner = owner_of(name);
    if (owner == 0 || owner == self) continue;
    if (kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) continue;  // alive (maybe another user's)
    struct stat st {};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    int dfd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (dfd < 0) continue;
    struct stat now {};
    if (fstat(dfd, &now) == 0 && identity_of(now) == identity_of(st) && now.st_uid == me &&
        flock(dfd, LOCK_EX | LOCK_NB) == 0) {
      const bool is_marked = marked(dfd);
      AtSeam(seam, &Seam::BeforeRemove, Join(parent_path, name));
      if (is_marked) {
        remove_tree_at(parent, name, dfd);
      } else {
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);  // only while empty
      }
    }
    close(dfd);
  }
}

// A random name for a new staging directory for `name`.
std::string new_name(const std::string& name) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string n = fmt::format(".{}{}{}-", name, kMark, getpid());
  for (size_t i = 0; i < kRandom; ++i) n += kChars[rng() % (sizeof kChars - 1)];
  return n;
}

}  // namespace

const Error ErrFinalPathFilled = common::New("the final path is filled");

bool IsStagingName(std::string_view name) { return owner_of(name) != 0; }

void RemoveAbandonedStaging(const std::string& parent, const Seam* seam) {
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sweep(fd, parent, seam);
  close(fd);
}

Result<StagingDir> StagingDir::Create(const std::string& final_path, const Seam* seam) {
  const std::string parent = DirOf(final_path);
  int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return common::New(fmt::format("mkdir {}: {}", Join(parent, new_name(BaseOf(final_path))), strerror(errno)));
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
  // Made and marked as one final step: the exit path waits for it, so that it removes the
  // directory whole, and none is made once the process is ending.
  FinalStep step;
  std::string base = new_name(name);
  if (!step.allowed()) return common::New(fmt::format("mkdir {}: the process is ending", Join(parent, base)));
  for (int tries = 0; mkdirat(parent_fd, base.c_str(), 0700) != 0; ++tries) {
    if (errno != EEXIST || tries == 100) {
      return common::New(fmt::format("mkdir {}: {}", Join(parent, base), strerror(errno)));
    }
    base = new_name(name);
  }
  const std::string path = Join(parent, base);
  AtSeam(seam, &Seam::AfterMake, path);
  int dfd = openat(parent_fd, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (dfd < 0 || fstat(dfd, &st) != 0) {
    int err = errno;
    if (dfd >= 0) close(dfd);
    unlinkat(parent_fd, base.c_str(), AT_REMOVEDIR);
    return common::New(fmt::format("open {}: {}", path, strerror(err)));
  }
  s.dir_ = TempPath(path, remove_staging, dfd);
  track(path, identity_of(st));
  // Locked before it is marked; a sweep never tests a directory whose owner runs, and one whose
  // owner has ended is locked by nobody else. Marked next: a kill from here on leaves a directory
  // the next run knows to be the tool's.
  if (flock(dfd, LOCK_EX | LOCK_NB) != 0) return common::New(fmt::format("lock {}: {}", path, strerror(errno)));
  if (!mark(dfd)) return common::New(fmt::format("mark {}: {}", path, strerror(errno)));
  fchmod(dfd, 0755);  // made 0700 until marked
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
