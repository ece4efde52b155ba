#include "platform/fs/metadata_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vyx::platform::fs {
namespace {

using MetadataClock = std::chrono::steady_clock;

Error metadata_lock_error(const std::string& dir, std::string_view why) {
  return common::New(fmt::format("lock {}: {}", dir, why));
}

// The exclusive locks of projects' metadata that threads of this process hold: a thread that asks
// again for one it holds is lent its own (the editing tool loads the project it writes).
struct Writers {
  std::mutex mu;
  struct Held {
    int fd;  // the holder's descriptor of the directory
    dev_t dev;
    ino_t ino;
    std::thread::id thread;
  };
  std::vector<Held> held;
};

Writers& writers() {
  static auto* w = new Writers;  // never destroyed: used until the very end
  return *w;
}

bool held_by_this_thread(int dir_fd) {
  struct stat st {};
  if (fstat(dir_fd, &st) != 0) return false;
  std::lock_guard lock(writers().mu);
  return std::any_of(writers().held.begin(), writers().held.end(), [&](const Writers::Held& h) {
    return h.dev == st.st_dev && h.ino == st.st_ino && h.thread == std::this_thread::get_id();
  });
}

void note_writer(int dir_fd) {
  struct stat st {};
  if (fstat(dir_fd, &st) != 0) return;
  std::lock_guard lock(writers().mu);
  writers().held.push_back(Writers::Held{dir_fd, st.st_dev, st.st_ino, std::this_thread::get_id()});
}

void forget_writer(int dir_fd) {
  std::lock_guard lock(writers().mu);
  std::erase_if(writers().held, [&](const Writers::Held& h) { return h.fd == dir_fd; });
}

// "<pid> <host>" of the lock file's holder, said as "process <pid> on <host>".
std::string holder_named_in(const std::string& lock_path) {
  auto text = ReadFile(lock_path);
  if (!text.ok()) return "a writer";
  std::string s = text->substr(0, text->find('\n'));
  const size_t blank = s.find(' ');
  if (s.empty() || blank == std::string::npos) return "a writer";
  return fmt::format("process {} on {}", s.substr(0, blank), s.substr(blank + 1));
}

// Waits for `flock(fd, op | LOCK_NB)` until `give_up`. 0 when taken, EWOULDBLOCK when the wait
// ran out, another errno when the file system gives no flock. `waiting` is called once when the
// wait begins.
int flock_within(int fd, int op, MetadataClock::time_point give_up, const std::function<void()>& waiting,
                 int fault = 0) {
  if (fault != 0) return fault;
  auto pause = std::chrono::microseconds(500);
  bool told = false;
  for (;;) {
    if (flock(fd, op | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (MetadataClock::now() >= give_up) return EWOULDBLOCK;
    if (!told) {
      told = true;
      waiting();
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

// Never waits: a FIFO in the lock file's place opens at once (and is refused as no regular file).
constexpr int kTurnstileOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

std::string WaitingNote(const std::string& dir, const std::string& holder, std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait + std::chrono::milliseconds(999));
  return fmt::format("waiting for the lock of {}, held by {}, for up to {} s", dir, holder, seconds.count());
}

bool MetadataLock::StampOf(const std::string& dir, Stamp& out) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  out.mtime = st.st_mtim;
  out.ctime = st.st_ctim;
  out.ino = st.st_ino;
  return true;
}

bool MetadataLock::Unchanged() const {
  if (held_) return true;
  Stamp now;
  struct stat st {};
  if (!StampOf(dir_, now) || lstat(lock_path_.c_str(), &st) == 0) return false;
  return now.ino == stamp_.ino && now.mtime.tv_sec == stamp_.mtime.tv_sec &&
         now.mtime.tv_nsec == stamp_.mtime.tv_nsec && now.ctime.tv_sec == stamp_.ctime.tv_sec &&
         now.ctime.tv_nsec == stamp_.ctime.tv_nsec;
}

Result<MetadataLock> MetadataLock::Acquire(const std::string& dir, LockMode mode, std::chrono::milliseconds wait,
                                           const OnWait& on_wait, const Seam* seam) {
  MetadataLock l;
  l.dir_ = Clean(dir);
  l.lock_path_ = Join(FollowLink(l.dir_), ".vyx.lock");
  l.mode_ = mode;
  const auto give_up = MetadataClock::now() + wait;
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(give_up - MetadataClock::now()),
                    std::chrono::milliseconds(0));
  };
  bool told = false;
  auto tell = [&](const std::string& holder) {
    if (told || !on_wait) return;
    told = true;
    on_wait(holder);
  };
  auto timed_out = [&](const std::string& holder) {
    return metadata_lock_error(l.dir_, fmt::format("held by {} ({})", holder, l.lock_path_));
  };

  l.dir_fd_ = open(FollowLink(l.dir_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (l.dir_fd_ < 0) return metadata_lock_error(l.dir_, fmt::format("cannot open the directory ({})", strerror(errno)));
  if (mode == LockMode::kShared && held_by_this_thread(l.dir_fd_)) {
    // A writer reading what it holds: its own lock, nothing to take, nothing to let go.
    close(l.dir_fd_);
    l.dir_fd_ = -1;
    l.mode_ = LockMode::kExclusive;
    l.held_ = l.lent_ = true;
    return l;
  }

  if (mode == LockMode::kExclusive) {
    // The turnstile first: from now on no new reader comes in.
    auto turnstile = FileLock::AcquireAs(Join(FollowLink(l.dir_), "vyx"), l.dir_, wait, tell, seam);
    if (!turnstile.ok()) return turnstile.error();
    l.turnstile_ = std::move(*turnstile);
    // Then the readers already in are waited for.
    const int rc = flock_within(l.dir_fd_, LOCK_EX, give_up, [&] { tell("runs reading it"); },
                                AtSeam(seam, &Seam::DirFlockFault, l.dir_));
    if (rc == EWOULDBLOCK) return timed_out("runs reading it");
    if (rc != 0) {
      // No flock on the directory: the lock file alone keeps writers apart (made exclusively).
      close(l.dir_fd_);
      l.dir_fd_ = -1;
    } else {
      note_writer(l.dir_fd_);
    }
    l.held_ = true;
    AtSeam(seam, &Seam::Locked, l.dir_, "exclusive");
    return l;
  }

  // A reader passes through the turnstile when there is one: a writer that holds it or waits
  // behind it goes first.
  int turnstile = open(l.lock_path_.c_str(), O_RDONLY | kTurnstileOpenFlags);
  if (turnstile < 0 && errno == ELOOP) {
    return metadata_lock_error(l.dir_, fmt::format("the lock file {} is a symbolic link; if no other run is writing "
                                                   "{}, it can be removed",
                                                   l.lock_path_, l.dir_));
  }
  struct stat st {};
  if (turnstile >= 0 && (fstat(turnstile, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(turnstile);
    return metadata_lock_error(l.dir_, fmt::format("the lock file {} is not a regular file; if no other run is "
                                                   "writing {}, it can be removed",
                                                   l.lock_path_, l.dir_));
  }
  if (turnstile < 0 && errno == EISDIR) {
    return metadata_lock_error(l.dir_, fmt::format("the lock file {} is not a regular file; if no other run is "
                                                   "writing {}, it can be removed",
                                                   l.lock_path_, l.dir_));
  }
  if (turnstile >= 0) {
    const int rc = flock_within(turnstile, LOCK_SH, give_up, [&] { tell(holder_named_in(l.lock_path_)); });
    if (rc == EWOULDBLOCK) {
      close(turnstile);
      return timed_out(holder_named_in(l.lock_path_));
    }
  }
  const int rc = flock_within(l.dir_fd_, LOCK_SH, give_up, [&] { tell(holder_named_in(l.lock_path_)); },
                              AtSeam(seam, &Seam::DirFlockFault, l.dir_));
  if (turnstile >= 0) close(turnstile);
  if (rc == EWOULDBLOCK) return timed_out(holder_named_in(l.lock_path_));
  if (rc == 0) {
    l.held_ = true;
    AtSeam(seam, &Seam::Locked, l.dir_, "shared");
    return l;
  }

  // No lock at all: no writer may be at work when the reading begins (no lock file), and the
  // directory's state is noted once the clock has passed its last change, so that a writer who
  // comes meanwhile (making and removing its lock file) changes it, however fast.
  close(l.dir_fd_);
  l.dir_fd_ = -1;
  auto before = [](const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  };
  for (;;) {
    struct stat lst {};
    timespec now {};
    if (lstat(l.lock_path_.c_str(), &lst) != 0 && StampOf(l.dir_, l.stamp_) && lstat(l.lock_path_.c_str(), &lst) != 0) {
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (before(l.stamp_.mtime, now) && before(l.stamp_.ctime, now)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a change within the clock's last tick
      continue;
    }
    if (left().count() == 0) return timed_out(holder_named_in(l.lock_path_));
    tell(holder_named_in(l.lock_path_));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  l.held_ = false;
  return l;
}

MetadataLock::MetadataLock(MetadataLock&& o) noexcept
    : dir_(std::move(o.dir_)),
      lock_path_(std::move(o.lock_path_)),
      turnstile_(std::move(o.turnstile_)),
      dir_fd_(std::exchange(o.dir_fd_, -1)),
      mode_(o.mode_),
      held_(std::exchange(o.held_, false)),
      lent_(std::exchange(o.lent_, false)),
      stamp_(o.stamp_) {}

MetadataLock& MetadataLock::operator=(MetadataLock&& o) noexcept {
  if (this != &o) {
    Release();
    dir_ = std::move(o.dir_);
    lock_path_ = std::move(o.lock_path_);
    turnstile_ = std::move(o.turnstile_);
    dir_fd_ = std::exchange(o.dir_fd_, -1);
    mode_ = o.mode_;
    held_ = std::exchange(o.held_, false);
    lent_ = std::exchange(o.lent_, false);
    stamp_ = o.stamp_;
  }
  return *this;
}

MetadataLock::~MetadataLock() { Release(); }

void MetadataLock::Release() {
  if (dir_fd_ >= 0) {
    if (mode_ == LockMode::kExclusive && !lent_) forget_writer(dir_fd_);
    close(dir_fd_);
    dir_fd_ = -1;
  }
  turnstile_.Release();
  held_ = false;
  lent_ = false;
}

}  // namespace vyx::platform::fs
