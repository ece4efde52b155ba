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

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"
#include "platform/proc/exit.h"

namespace vyx::platform::fs {
namespace {

constexpr std::string_view kMark = ".partial-";
constexpr size_t kRandom = 6;  // the X's of mkdtemp's template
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

// The staging directories of this process not yet committed, for the exit path.
struct Live {
  std::mutex mu;
  std::set<std::string> paths;
};

Live& live() {
  static auto* l = new Live;  // never destroyed: used until the very end
  return *l;
}

// Removes a staging directory with everything in it, its marker last: cut short (the process
// killed meanwhile), what is left still carries the marker, and the next run removes it.
void remove_tree(const std::string& path) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == kStagingMarker) continue;
    std::error_code gone;
    std::filesystem::remove_all(it->path(), gone);
  }
  unlink((path + "/" + kStagingMarker).c_str());
  rmdir(path.c_str());
}

// An interrupted run leaves nothing behind when it can: once no final step is under way (a rename
// into place, the making of a staging directory, the writing of a file into one) and none can
// begin, its staging directories are removed (the next run removes what this could not).
void remove_live_at_exit() {
  if (!StopFinalSteps(kFinalStepsBound)) return;
  // A removal of a directory given up (on another thread) finishes first: two removals of one
  // tree at once would trip over each other's entries and leave a part of it.
  const auto until = std::chrono::steady_clock::now() + kFinalStepsBound;
  std::unique_lock lock(live().mu, std::defer_lock);
  while (!lock.try_lock()) {  // the ending thread may be the one holding it
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const auto& p : live().paths) remove_tree(p);
  live().paths.clear();
}

void track(const std::string& path) {
  static std::once_flag registered;
  std::call_once(registered, [] { proc::AtTerminate(remove_live_at_exit); });
  std::lock_guard lock(live().mu);
  live().paths.insert(path);
}

void untrack(const std::string& path) {
  std::lock_guard lock(live().mu);
  live().paths.erase(path);
}

// A staging directory given up before its Commit. Under the lock of the list, so that the exit
// path's removal never runs at the same time; one the exit path has removed already is no longer
// on the list.
void remove_staging(const std::string& path) {
  std::lock_guard lock(live().mu);
  if (live().paths.erase(path) == 0) return;
  remove_tree(path);
}

// Puts the marker into the staging directory open as `dir_fd`.
bool mark(int dir_fd) {
  int fd = openat(dir_fd, kStagingMarker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, kMarkerText.data(), kMarkerText.size()) == static_cast<ssize_t>(kMarkerText.size());
  return close(fd) == 0 && ok;
}

// Whether the directory open as `dir_fd` carries the marker.
bool marked(int dir_fd) {
  int fd = openat(dir_fd, kStagingMarker, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  return n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == kMarkerText;
}

// What may become of a directory of a staging name whose owner is gone.
enum class Leftover {
  kKeep,         // someone works on it, or it is not known to be the tool's
  kRemoveTree,   // the tool's (marked): removed with everything in it
  kRemoveEmpty,  // unmarked (a kill between making and marking it): removed only while empty
};

// Whether nobody works on the staging directory `path` any more: its flock can be had, and its
// owner has ended (or, should its id have been given to another process, the directory has not
// changed for a while: an owner holds the flock from an instant after making it). Marked, it is
// the tool's; unmarked, it may be only an empty directory the owner made and did not get to mark,
// which rmdir alone removes (it cannot take anything of the user's).
Leftover abandoned(const std::string& path, long owner) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Leftover::kKeep;
  const bool is_marked = marked(fd);
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  struct stat st {};
  bool stale = fstat(fd, &st) == 0 && time(nullptr) - st.st_mtime > 10;
  close(fd);
  if (!free) return Leftover::kKeep;
  if (owner == getpid()) return Leftover::kKeep;  // this process's own, not yet locked or being removed
  if (!(kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) && !stale) return Leftover::kKeep;
  return is_marked ? Leftover::kRemoveTree : Leftover::kRemoveEmpty;
}

std::mutex& hook_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::function<void(const std::string&)>& after_make_hook() {
  static auto* f = new std::function<void(const std::string&)>;
  return *f;
}

void after_make(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(hook_mu());
    hook = after_make_hook();
  }
  if (hook) hook(path);
}

}  // namespace

void SetAfterMakeForTesting(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(hook_mu());
  after_make_hook() = std::move(hook);
}

const Error ErrFinalPathFilled = common::New("the final path is filled");

bool IsStagingName(std::string_view name) { return owner_of(name) != 0; }

void RemoveAbandonedStaging(const std::string& parent) {
  DIR* d = opendir(parent.c_str());
  if (d == nullptr) return;
  std::vector<std::pair<std::string, long>> found;
  while (dirent* e = readdir(d)) {
    if (long owner = owner_of(e->d_name)) found.emplace_back(e->d_name, owner);
  }
  closedir(d);
  for (const auto& [name, owner] : found) {
    std::string path = parent + "/" + name;
    switch (abandoned(path, owner)) {
      case Leftover::kKeep:
        break;
      case Leftover::kRemoveTree:
        remove_tree(path);
        break;
      case Leftover::kRemoveEmpty:
        rmdir(path.c_str());
        break;
    }
  }
}

Result<StagingDir> StagingDir::Create(const std::string& final_path) {
  StagingDir s;
  s.final_ = final_path;
  const std::string parent = DirOf(final_path);
  RemoveAbandonedStaging(parent);
  std::string tmpl = fmt::format("{}/.{}{}{}-XXXXXX", parent, BaseOf(final_path), kMark, getpid());
  // Made and marked as one final step: the exit path waits for it, so that it removes the
  // directory whole, and none is made once the process is ending.
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("mkdir {}: the process is ending", tmpl));
  if (mkdtemp(tmpl.data()) == nullptr) {
    return common::New(fmt::format("mkdir {}: {}", tmpl, strerror(errno)));
  }
  after_make(tmpl);
  s.dir_ = TempPath(tmpl, remove_staging);
  track(tmpl);
  s.dir_.set_fd(open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  // Marked first: a kill from here on leaves a directory the next run knows to be the tool's.
  if (s.dir_.fd() < 0 || !mark(s.dir_.fd())) return common::New(fmt::format("mark {}: {}", tmpl, strerror(errno)));
  if (flock(s.dir_.fd(), LOCK_EX | LOCK_NB) != 0) {
    return common::New(fmt::format("lock {}: {}", tmpl, strerror(errno)));
  }
  chmod(tmpl.c_str(), 0755);  // mkdtemp makes it 0700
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
