#include "platform/fs/lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/proc/exit.h"

namespace vyx::platform::fs {
namespace {

using Clock = std::chrono::steady_clock;

std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "unknown";
  return buf;
}

Error lock_error(const std::string& path, std::string_view why) {
  return common::New(fmt::format("lock {}: {}", path, why));
}

bool same_file(int fd, const std::string& path) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The locks this process holds, for the exit path.
struct Held {
  std::mutex mu;
  std::set<std::pair<int, std::string>> locks;  // descriptor, lock file
};

Held& held() {
  static auto* h = new Held;  // never destroyed: used until the very end
  return *h;
}

// Removes the lock files of the locks still held when the process ends, so that the next writer
// finds none. Only when no write under a lock is in progress (it would go on after the lock file
// is gone); otherwise the files stay, and the kernel's drop of the flocks lets the next writer
// take them over.
void release_all_at_exit() {
  if (!StopFinalSteps(std::chrono::seconds(1))) return;
  const auto limit = Clock::now() + std::chrono::seconds(1);
  std::unique_lock lock(held().mu, std::defer_lock);
  while (!lock.try_lock()) {  // the ending thread may be the one holding it
    if (Clock::now() >= limit) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const auto& [fd, path] : held().locks) {
    if (same_file(fd, path)) unlink(path.c_str());
  }
}

void remember(int fd, const std::string& path) {
  static std::once_flag registered;
  std::call_once(registered, [] { proc::AtTerminate(release_all_at_exit); });
  std::lock_guard lock(held().mu);
  held().locks.emplace(fd, path);
}

// "<pid> <host>" of a lock file, for the message of a wait that gave up.
std::string holder_of(const std::string& lock_path) {
  auto text = ReadFile(lock_path);
  if (!text.ok()) return "unknown";
  std::string s = *text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  auto blank = s.find(' ');
  if (s.empty() || blank == std::string::npos) return "unknown";
  return fmt::format("process {} on {}", s.substr(0, blank), s.substr(blank + 1));
}

// Lock files on a file system without flock(2): a lock file of this host whose process is gone
// is stale. (Told apart by its process id alone; flock, where there is one, needs no such guess.)
bool holder_gone(const std::string& lock_path) {
  auto text = ReadFile(lock_path);
  if (!text.ok()) return false;
  auto blank = text->find(' ');
  if (blank == std::string::npos) return false;
  std::string host = text->substr(blank + 1);
  while (!host.empty() && (host.back() == '\n' || host.back() == '\r')) host.pop_back();
  if (host != host_name()) return false;
  char* end = nullptr;
  long pid = strtol(text->c_str(), &end, 10);
  if (end != text->c_str() + blank || pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes what killed writers of `target` left beside it: its AtomicFile temporaries.
void remove_stray_temporaries(const std::string& target) {
  const std::string dir = DirOf(target), base = BaseOf(target);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stray;
  while (dirent* e = readdir(d)) {
    if (IsTempFileOf(e->d_name, base)) stray.emplace_back(e->d_name);
  }
  closedir(d);
  for (const auto& name : stray) unlink((dir + "/" + name).c_str());
}

}  // namespace

std::string LockPathOf(const std::string& path) {
  std::string target = FollowLink(path);
  return DirOf(target) + "/." + BaseOf(target) + ".lock";
}

Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  if (path.empty()) return lock_error(path, "empty file name");
  FileLock l;
  l.target_ = FollowLink(path);
  l.lock_path_ = DirOf(l.target_) + "/." + BaseOf(l.target_) + ".lock";
  const std::string record = fmt::format("{} {}\n", getpid(), host_name());
  const auto give_up = Clock::now() + wait;
  auto pause = std::chrono::microseconds(500);
  while (true) {
    bool created = true;
    int fd = open(l.lock_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = open(l.lock_path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0 && errno == ENOENT) continue;  // released meanwhile
    }
    if (fd < 0) return lock_error(path, strerror(errno));
    // Whoever holds the flock of the file now at the lock path holds the lock. A file whose flock
    // can be had belongs to nobody alive: a writer that was killed, or one that created it an
    // instant ago and finds it taken over (it then waits like any other).
    bool mine = false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      mine = same_file(fd, l.lock_path_);
      if (!mine) {  // removed by a holder that was releasing it: try again at once
        close(fd);
        continue;
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      // No flock on this file system: exclusive creation alone, and a lock of a dead process of
      // this host is removed.
      mine = created;
      if (!mine && holder_gone(l.lock_path_)) {
        unlink(l.lock_path_.c_str());
        close(fd);
        continue;
      }
    }
    if (mine) {
      // The record only names the holder for people and for file systems without flock: a full
      // disk or a file size limit that refuses it does not refuse the lock.
      if (ftruncate(fd, 0) == 0) {
        ssize_t written = pwrite(fd, record.data(), record.size(), 0);
        (void)written;
      }
      l.fd_ = fd;
      remember(fd, l.lock_path_);
      remove_stray_temporaries(l.target_);
      return l;
    }
    close(fd);
    if (Clock::now() >= give_up) {
      return lock_error(path, fmt::format("held by {} ({})", holder_of(l.lock_path_), l.lock_path_));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

FileLock::FileLock(FileLock&& o) noexcept
    : target_(std::move(o.target_)), lock_path_(std::move(o.lock_path_)), fd_(o.fd_) {
  o.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Release();
    target_ = std::move(o.target_);
    lock_path_ = std::move(o.lock_path_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  {
    // Under the registry's mutex, so that the exit path does not remove the file meanwhile and
    // a new holder's file with it.
    std::lock_guard lock(held().mu);
    held().locks.erase({fd_, lock_path_});
    // The file goes first, then the flock: a waiter that got hold of the old file sees it removed.
    if (same_file(fd_, lock_path_)) unlink(lock_path_.c_str());
  }
  close(fd_);
  fd_ = -1;
}

Error FileLock::Commit(AtomicFile& file) {
  if (fd_ < 0) return common::New(fmt::format("write {}: the lock is not held", file.target()));
  FinalStep step;
  if (!step.allowed()) return common::New(fmt::format("write {}: the process is ending", file.target()));
  return file.Commit();
}

Error FileLock::Write(std::string_view data, mode_t new_mode) {
  auto f = AtomicFile::Create(target_, new_mode);
  if (!f) return f.error();
  if (Error err = f->Write(data)) return err;
  return Commit(*f);
}

}  // namespace vyx::platform::fs
