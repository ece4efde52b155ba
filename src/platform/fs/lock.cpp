#include "platform/fs/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs/final_step.h"
#include "platform/fs/side_record.h"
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

// The lock file of `target` (already followed through a link).
std::string lock_file_of(const std::string& target) { return DirOf(target) + "/." + BaseOf(target) + ".lock"; }

// The names of the temporaries a lock file's content records (the records after the holder's
// line), each checked to be a temporary of `target` in its own directory. A record that is none
// (damaged, or made by hand) fails the whole: nothing it names is acted on.
Result<std::vector<std::string>> recorded_temporaries(std::string_view content, const std::string& target) {
  std::vector<std::string> out;
  const size_t nl = content.find('\n');
  if (nl == std::string_view::npos) return out;
  auto records = ParseRecords(content.substr(nl + 1), 2);
  if (!records.ok()) return records.error();
  const std::string base = BaseOf(target);
  for (const SideRecord& r : *records) {
    if (r.kind != "temp" || r.fields.size() != 2 || r.fields[1] != base || !IsSideNameOf(r.fields[0], base, "tmp")) {
      return common::New(fmt::format("line {}: not a record of a temporary of {}", r.line, base));
    }
    out.push_back(r.fields[0]);
  }
  return out;
}

// Removes the temporaries that `content` records beside `target`.
Error remove_recorded_temporaries(std::string_view content, const std::string& target) {
  auto names = recorded_temporaries(content, target);
  if (!names.ok()) return names.error();
  const std::string dir = DirOf(target);
  for (const auto& name : *names) unlink((dir + "/" + name).c_str());
  return nullptr;
}

// The record of a temporary in a lock file.
std::string temporary_record(const std::string& target, const std::string& temp_name) {
  return EncodeRecord("temp", {temp_name, BaseOf(target)});
}

// The whole content of an open lock file.
std::string content_of(int fd) {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return out;
}

// A lock this process holds.
struct HeldLock {
  int fd;
  std::string lock_path;
  std::string target;
  dev_t dev;
  ino_t ino;
  std::string record;  // what the lock file holds: the holder's line, then the temporaries made
};

// The locks this process holds, for the exit path and the records of temporaries.
struct Held {
  std::mutex mu;
  std::vector<HeldLock> locks;
};

Held& held() {
  static auto* h = new Held;  // never destroyed: used until the very end
  return *h;
}

// Removes the lock files of the locks still held when the process ends, so that the next writer
// finds none, and the temporaries they record. Only when no write under a lock is in progress (it would go on after the lock file is
// gone); otherwise the files stay, and the kernel's drop of the flocks lets the next writer take
// them over (and remove the temporaries).
void release_all_at_exit(const proc::Deadline& deadline) {
  if (!StopFinalSteps(deadline)) return;
  // The ending thread may be the one holding the list: a second at most, within the deadline.
  std::unique_lock lock(held().mu, std::defer_lock);
  if (!deadline.Within(std::chrono::seconds(1)).WaitFor([&] { return lock.try_lock(); }, std::chrono::milliseconds(1))) {
    return;
  }
  for (const auto& h : held().locks) {
    if (!same_file(h.fd, h.lock_path)) continue;
    (void)remove_recorded_temporaries(h.record, h.target);
    unlink(h.lock_path.c_str());
  }
}

void remember(int fd, const std::string& lock_path, const std::string& target, std::string record) {
  static std::once_flag registered;
  std::call_once(registered, [] { proc::AtTerminate(release_all_at_exit); });
  struct stat st {};
  fstat(fd, &st);
  std::lock_guard lock(held().mu);
  held().locks.push_back(HeldLock{fd, lock_path, target, st.st_dev, st.st_ino, std::move(record)});
}

// The held lock whose lock file is at `lock_path` now, or null. Under held().mu.
HeldLock* held_at(const std::string& lock_path) {
  if (held().locks.empty()) return nullptr;
  struct stat st {};
  if (lstat(lock_path.c_str(), &st) != 0) return nullptr;
  for (auto& h : held().locks) {
    if (h.dev == st.st_dev && h.ino == st.st_ino) return &h;
  }
  return nullptr;
}

// The holder's line of a lock file ("<pid> <host>"), without its line end; empty when unreadable.
std::string holder_line(const std::string& lock_path) {
  auto text = ReadFile(lock_path);
  if (!text.ok()) return "";
  std::string s = text->substr(0, text->find('\n'));
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// Whether the lock file at `lock_path` is held by readers only (a shared flock can be had: readers
// of a project's metadata pass through its writer's lock file, metadata_lock.h).
bool held_by_readers(const std::string& lock_path) {
  int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool readers = flock(fd, LOCK_SH | LOCK_NB) == 0;
  close(fd);
  return readers;
}

// "<pid> <host>" of a lock file, for the message of a wait that gave up (the last writer's line
// stays while readers hold it: they are named as such).
std::string holder_of(const std::string& lock_path) {
  if (held_by_readers(lock_path)) return "runs reading it";
  std::string s = holder_line(lock_path);
  auto blank = s.find(' ');
  if (s.empty() || blank == std::string::npos) return "unknown";
  return fmt::format("process {} on {}", s.substr(0, blank), s.substr(blank + 1));
}

// Lock files on a file system without flock(2): a lock file of this host whose process is gone
// is stale. (Told apart by its process id alone; flock, where there is one, needs no such guess.)
bool holder_gone(const std::string& lock_path) {
  std::string s = holder_line(lock_path);
  auto blank = s.find(' ');
  if (blank == std::string::npos) return false;
  if (s.substr(blank + 1) != host_name()) return false;
  char* end = nullptr;
  long pid = strtol(s.c_str(), &end, 10);
  if (end != s.c_str() + blank || pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The lock file of an ended holder, taken over through `fd` (its flock held): the temporaries
// its holder recorded are removed, and with them everything a killed writer left. A record that
// cannot be checked is reported, naming the lock file, and nothing is removed.
Error clear_after_ended_holder(int fd, const std::string& shown, const std::string& target,
                               const std::string& lock_path) {
  if (Error err = remove_recorded_temporaries(content_of(fd), target)) {
    return lock_error(shown, fmt::format("the lock file {} of a run that has ended cannot be used ({}); nothing "
                                         "was removed: if no other run is writing {}, remove the lock file to go on",
                                         lock_path, common::TextOf(err), shown));
  }
  return nullptr;
}

// Removes the lock file of an ended holder, taken over through `fd` (closed here), so that a new one
// is made: after the temporaries it records, while nobody else can have the lock.
Error replace_ended(int fd, const std::string& shown, const std::string& target, const std::string& lock_path) {
  Error err = clear_after_ended_holder(fd, shown, target, lock_path);
  if (!err && unlink(lock_path.c_str()) != 0 && errno != ENOENT) {
    err = lock_error(shown, fmt::format("the lock file {} was left by a run that has ended and cannot be replaced "
                                        "({}); it can be removed",
                                        lock_path, strerror(errno)));
  }
  close(fd);
  return err;
}

// The lock file opened: made anew (`created`), or the one there, for reading only when it is
// another user's (`read_only`). fd -1 when it went away meanwhile (to be tried again).
struct OpenedLock {
  int fd = -1;
  bool created = false;
  bool read_only = false;
};

}  // namespace

std::string LockPathOf(const std::string& path) {
  std::string target = FollowLink(path);
  return DirOf(target) + "/." + BaseOf(target) + ".lock";
}

namespace {

// Whether open(2) refused the lock file for its owner or mode.
bool refused_access(int err) { return err == EACCES || err == EPERM; }

// Never waits: a FIFO in the lock file's place opens at once (and is refused as no regular file).
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// A lock file in the place of which stands what is not one (a symbolic link, a FIFO, a
// directory): named, with the way on.
Error not_a_lock_file(const std::string& lock_path, const std::string& shown, std::string_view what) {
  return lock_error(shown, fmt::format("the lock file {} is {}; if no other run is writing {}, it can be removed",
                                       lock_path, what, shown));
}

// The record of a lock file: its holder's line.
std::string holder_record() { return fmt::format("{} {}\n", getpid(), host_name()); }

// Makes the lock file `lock_path` whole: an unnamed file in its directory, holding the record and
// its flock, given its name in one step. fd -1 with errno EEXIST when one is there; errno
// EOPNOTSUPP when the file system makes no unnamed files (or links none by descriptor).
int make_whole(const std::string& lock_path, const Seam* seam) {
  int fd = open(DirOf(lock_path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP) errno = EOPNOTSUPP;
    return -1;
  }
  const std::string record = holder_record();
  if (pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()) ||
      flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A full disk refuses the record (it only names the holder), no flock here: made the plain way.
    close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  AtSeam(seam, &Seam::MakingLockFile, lock_path);
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lock_path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int why = errno;
    close(fd);
    errno = why == ENOENT && access("/proc/self/fd", F_OK) != 0 ? EOPNOTSUPP : why;
    return -1;
  }
  return fd;
}

// Opens the lock file, making it when there is none.
Result<OpenedLock> open_lock_file(const std::string& lock_path, const std::string& shown, const Seam* seam) {
  OpenedLock o;
  o.created = true;
  o.fd = make_whole(lock_path, seam);
  struct stat there {};
  // One that is there is opened, whatever refused making a new one (a directory this process may
  // not write).
  if (o.fd < 0 && errno != EEXIST && errno != EOPNOTSUPP) {
    const int why = errno;
    errno = lstat(lock_path.c_str(), &there) == 0 ? EEXIST : why;
  }
  if (o.fd < 0 && errno == EOPNOTSUPP) {
    o.fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0644);
    if (o.fd >= 0) AtSeam(seam, &Seam::MakingLockFile, lock_path);
  }
  if (o.fd >= 0 || errno != EEXIST) {
    if (o.fd >= 0) return o;
    return lock_error(shown, fmt::format("cannot make the lock file {} ({})", lock_path, strerror(errno)));
  }
  o.created = false;
  o.fd = open(lock_path.c_str(), O_RDWR | kOpenFlags);
  if (o.fd < 0 && refused_access(errno)) {
    // Another user's lock file (a run under sudo): its flock is tested all the same.
    int why = errno;
    o.fd = open(lock_path.c_str(), O_RDONLY | kOpenFlags);
    if (o.fd < 0 && errno != ENOENT) {
      return lock_error(shown, fmt::format("cannot open the lock file {} ({}); if no other run is writing {}, "
                                           "the lock file can be removed",
                                           lock_path, strerror(why), shown));
    }
    o.read_only = o.fd >= 0;
  }
  if (o.fd < 0 && errno == ELOOP) return not_a_lock_file(lock_path, shown, "a symbolic link");
  if (o.fd < 0 && errno == EISDIR) return not_a_lock_file(lock_path, shown, "not a regular file");
  if (o.fd < 0 && errno != ENOENT) {
    return lock_error(shown, fmt::format("cannot open the lock file {} ({})", lock_path, strerror(errno)));
  }
  struct stat st {};
  if (o.fd >= 0 && (fstat(o.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(o.fd);
    return not_a_lock_file(lock_path, shown, "not a regular file");
  }
  return o;
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait) {
  if (path.empty()) return lock_error(path, "empty file name");
  return AcquireAs(FollowLink(path), path, wait);
}

Result<FileLock> FileLock::AcquireAs(const std::string& target, const std::string& shown,
                                     std::chrono::milliseconds wait, const OnWait& on_wait, const Seam* seam) {
  FileLock l;
  l.target_ = target;
  l.shown_ = shown;
  l.lock_path_ = lock_file_of(l.target_);
  const auto give_up = Clock::now() + wait;
  auto pause = std::chrono::microseconds(500);
  bool told = false;
  while (true) {
    auto opened = open_lock_file(l.lock_path_, shown, seam);
    if (!opened.ok()) return opened.error();
    if (opened->fd < 0) continue;  // released meanwhile
    bool busy = false;
    auto taken = l.TakeOpen(opened->fd, opened->created, opened->read_only, busy);
    if (!taken.ok()) return taken.error();
    if (*taken) return l;
    if (!busy) continue;
    if (Clock::now() >= give_up) {
      return lock_error(shown, fmt::format("held by {} ({})", holder_of(l.lock_path_), l.lock_path_));
    }
    if (on_wait && !told) {
      told = true;
      on_wait(holder_of(l.lock_path_));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

Result<bool> FileLock::TakeOpen(int fd, bool created, bool read_only, bool& busy) {
  // Whoever holds the flock of the file now at the lock path holds the lock. A file whose flock
  // can be had belongs to nobody alive: a writer that was killed, or one that created it an
  // instant ago and finds it taken over (it then waits like any other).
  bool mine = false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (!same_file(fd, lock_path_)) {  // removed by a holder that was releasing it: try again at once
      close(fd);
      return false;
    }
    mine = true;
  } else if (errno != EWOULDBLOCK && errno != EINTR) {
    // No flock on this file system: exclusive creation alone, and a lock of a dead process of
    // this host is removed.
    mine = created;
    if (!mine && holder_gone(lock_path_)) {
      if (Error err = replace_ended(fd, shown_, target_, lock_path_)) return err;
      return false;
    }
  }
  if (!mine) {
    close(fd);
    busy = true;
    return false;
  }
  if (read_only) {
    // Nobody holds it: replaced by a lock file of this writer's own.
    if (Error err = replace_ended(fd, shown_, target_, lock_path_)) return err;
    return false;
  }
  if (!created) {
    if (Error err = clear_after_ended_holder(fd, shown_, target_, lock_path_)) {
      close(fd);
      return err;
    }
  }
  // The record only names the holder for people and for file systems without flock: a full
  // disk or a file size limit that refuses it does not refuse the lock. Written over what is
  // there, then the rest cut, so that the file is never empty meanwhile.
  const std::string record = holder_record();
  if (!created || content_of(fd) != record) {
    ssize_t written = pwrite(fd, record.data(), record.size(), 0);
    if (written == static_cast<ssize_t>(record.size())) {
      int rc = ftruncate(fd, static_cast<off_t>(record.size()));
      (void)rc;
    }
  }
  fd_ = fd;
  remember(fd, lock_path_, target_, record);
  return true;
}

FileLock::FileLock(FileLock&& o) noexcept
    : target_(std::move(o.target_)),
      shown_(std::move(o.shown_)),
      lock_path_(std::move(o.lock_path_)),
      fd_(o.fd_) {
  o.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Release();
    target_ = std::move(o.target_);
    shown_ = std::move(o.shown_);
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
    std::erase_if(held().locks, [&](const HeldLock& h) { return h.fd == fd_; });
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

Error RecordTemporary(const std::string& target, const std::string& temp_name) {
  std::lock_guard lock(held().mu);
  HeldLock* h = held_at(lock_file_of(target));
  if (h == nullptr) return nullptr;
  const std::string line = temporary_record(target, temp_name);
  ssize_t n = pwrite(h->fd, line.data(), line.size(), static_cast<off_t>(h->record.size()));
  if (n != static_cast<ssize_t>(line.size())) {
    int why = n < 0 ? errno : ENOSPC;
    // A part of a name left behind would not read as a temporary of the file; it goes all the same.
    int rc = ftruncate(h->fd, static_cast<off_t>(h->record.size()));
    (void)rc;
    return common::New(fmt::format("record {} in {}: {}", temp_name, h->lock_path, strerror(why)));
  }
  h->record += line;
  return nullptr;
}

void ForgetTemporary(const std::string& target, const std::string& temp_name) {
  std::lock_guard lock(held().mu);
  HeldLock* h = held_at(lock_file_of(target));
  if (h == nullptr) return;
  const std::string line = temporary_record(target, temp_name);
  size_t at = h->record.rfind("\n" + line);
  if (at == std::string::npos) return;
  h->record.erase(at + 1, line.size());
  // Rewritten from where the name stood (the last line, but for a record that other threads grew).
  ssize_t n = pwrite(h->fd, h->record.data() + at + 1, h->record.size() - at - 1, static_cast<off_t>(at + 1));
  int rc = ftruncate(h->fd, static_cast<off_t>(h->record.size()));
  (void)n;
  (void)rc;
}

}  // namespace vyx::platform::fs
