/*
 * Turns inotify's raw event buffers into a bounded stream of items. The reader thread polls the
 * inotify descriptor and an eventfd, translates each batch under mu_, then pushes the items one by
 * one under qmu_, where Next and NextFor take them. by_wd_ and by_path_ map watch numbers to
 * directories and back, so the add and forget methods change them together. The two mutexes are
 * not nested: the reader lets go of mu_ before it waits for queue room, so Add and WatchList still
 * work while nobody takes items.
 */
#include "platform/fswatch/fswatch.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/fs/path_error.h"
#include "platform/fs/walk.h"

namespace vyx::platform::fswatch {

const Error ErrOverflow = common::New("file-change event queue overflow: events were lost");

namespace pfs = platform::fs;

namespace {

// IN_ONLYDIR makes the kernel refuse anything but a directory, so an entry replaced by a file
// after the walk saw it cannot be watched by mistake.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string sys_error(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The check keeps a directory of "/" from giving "//etc". An empty name yields the directory with
// a closing slash, which forgetBelowLocked uses as its search prefix.
std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry vanished or stopped being a directory while we looked at it.
bool vanished(int err_no) { return err_no == ENOENT || err_no == ENOTDIR; }
// Only a PathError carries an error number; null or another kind of error does not count as
// vanished.
bool vanished(const Error& err) {
  auto* p = dynamic_cast<const pfs::PathError*>(err.get());
  return p != nullptr && vanished(p->errnum());
}

// A rename between watched directories arrives as two events, Rename for the old path and Create
// for the new one. Bits without an Op give 0, for which handle delivers no event.
uint32_t ops_of(uint32_t mask) {
  uint32_t ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= static_cast<uint32_t>(Op::Create);
  if (mask & IN_MODIFY) ops |= static_cast<uint32_t>(Op::Write);
  if (mask & IN_DELETE) ops |= static_cast<uint32_t>(Op::Remove);
  if (mask & IN_MOVED_FROM) ops |= static_cast<uint32_t>(Op::Rename);
  if (mask & IN_ATTRIB) ops |= static_cast<uint32_t>(Op::Chmod);
  return ops;
}

}  // namespace

std::string Event::String() const {
  static const std::pair<Op, const char*> kNames[] = {
      {Op::Create, "CREATE"}, {Op::Write, "WRITE"}, {Op::Remove, "REMOVE"}, {Op::Rename, "RENAME"},
      {Op::Chmod, "CHMOD"}};
  std::string ops;
  for (const auto& [op, name] : kNames) {
    if (!Has(op)) continue;
    if (!ops.empty()) ops += "|";
    ops += name;
  }
  return ops + " \"" + Name + "\"";
}

bool Item::IsOverflow() const { return common::Is(err, ErrOverflow); }

Watcher::Watcher(Options opts) : opts_(std::move(opts)) {}

Result<std::shared_ptr<Watcher>> Watcher::New(Options opts) {
  // With a size of 0, push would wait for room that can never come.
  if (opts.queue_size == 0) opts.queue_size = 1;
  std::shared_ptr<Watcher> w(new Watcher(std::move(opts)));
  // Non-blocking, so a read that finds nothing returns EAGAIN instead of hanging the reader where
  // the eventfd could not wake it.
  w->fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w->fd_ < 0) return common::New(std::string("inotify_init1: ") + std::strerror(errno));
  w->wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (w->wake_fd_ < 0) {
    // close may change errno, so it is saved first. Setting fd_ to -1 keeps Close, which the
    // destructor runs, from closing the same number again.
    int e = errno;
    ::close(w->fd_);
    w->fd_ = -1;
    return common::New(std::string("eventfd: ") + std::strerror(e));
  }
  // Started last, because readLoop uses both descriptors without a lock. The thread gets a raw
  // pointer; a shared one would keep the watcher alive through its own reader, and the destructor
  // could not run to stop it.
  w->reader_ = std::thread([raw = w.get()] { raw->readLoop(); });
  return w;
}

Watcher::~Watcher() { Close(); }

bool Excluded(std::string_view path, const std::vector<std::string>& exclude) {
  for (const auto& x : exclude) {
    // Every path contains the empty text, so one empty entry would exclude everything. The match
    // is on plain text, not on whole names: "node_modules" also leaves out app/node_modules_cache.
    if (!x.empty() && path.find(x) != std::string_view::npos) return true;
  }
  return false;
}

bool Watcher::excluded(const std::string& path) const { return Excluded(path, opts_.exclude); }

Error Watcher::addLocked(const std::string& dir, bool tree) {
  if (fd_ < 0) return common::New("file watcher is closed");
  // The kernel returns the same number for a directory this instance already watches, whatever
  // path names it. The number therefore stands for the directory, not for its name.
  int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
  if (wd < 0) return common::New(sys_error("watch", dir, errno));
  auto it = by_wd_.find(wd);
  if (it != by_wd_.end()) {
    // The same directory under another name (or again): keep the newest name.
    if (it->second.path != dir) by_path_.erase(it->second.path);
    it->second.path = dir;
    // A plain Add of a directory that belongs to a tree must not end the watching of its new
    // subdirectories.
    it->second.tree = it->second.tree || tree;
  } else {
    by_wd_[wd] = Dir{dir, tree};
  }
  by_path_[dir] = wd;
  return nullptr;
}

Error Watcher::Add(const std::string& dir) {
  std::lock_guard lock(mu_);
  return addLocked(dir, false);
}

Error Watcher::addTreeLocked(const std::string& root, bool report_entries, std::vector<Item>* out) {
  if (excluded(root)) return nullptr;
  return pfs::Walk(root, [&](const pfs::WalkEntry& e, Error err) -> Error {
    // Entries that vanish while a new tree is taken in are passed over.
    if (err) return report_entries && vanished(err) ? nullptr : err;
    // The root is left out because handle has already delivered its create event.
    if (report_entries && out && !e.rel.empty()) {
      out->push_back(Item{Event{e.path, static_cast<uint32_t>(Op::Create)}, nullptr});
    }
    if (e.type != pfs::EntryType::Directory) return nullptr;
    // Tested after the report, so an excluded directory is still announced as an entry of its
    // parent but is neither watched nor entered.
    if (excluded(e.path)) return pfs::SkipDir;
    // The watch is set during the directory's own visit, before Walk lists it. An entry made
    // meanwhile turns up in the listing, as a kernel event or as both, so consumers may see two
    // creates for one entry.
    if (Error added = addLocked(e.path, true)) {
      if (report_entries) {
        // The error from addLocked is only text, so lstat asks again whether the directory is
        // still there. If it is, the failure has another cause, such as the limit on watches, and
        // is returned.
        struct stat st {};
        if (::lstat(e.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return pfs::SkipDir;  // gone again
      }
      return added;
    }
    return nullptr;
  });
}

Error Watcher::AddTree(const std::string& root) {
  // The root itself may be reached through a symbolic link; nothing below it is followed.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return common::New(sys_error("lstat", root, errno));
  if (!S_ISDIR(st.st_mode)) return nullptr;
  std::lock_guard lock(mu_);
  if (excluded(root)) return nullptr;
  // Remembered so that handle can walk the root again after an overflow.
  tree_roots_.push_back(root);
  return addTreeLocked(root, false, nullptr);
}

void Watcher::forgetLocked(int wd) {
  auto it = by_wd_.find(wd);
  if (it == by_wd_.end()) return;
  auto p = by_path_.find(it->second.path);
  // The path may already belong to a newer watch, if the directory was deleted and made again. Its
  // entry must survive the late IN_IGNORED for the old number.
  if (p != by_path_.end() && p->second == wd) by_path_.erase(p);
  by_wd_.erase(it);
}

void Watcher::forgetBelowLocked(const std::string& dir) {
  // Numbers are collected first because forgetLocked erases from by_path_, which would invalidate
  // the iterator of the loop below.
  std::vector<int> gone;
  if (auto it = by_path_.find(dir); it != by_path_.end()) gone.push_back(it->second);
  // The closing slash keeps siblings out: /p/a/ matches /p/a/sub but not /p/ab. In the sorted map
  // the matches form one run starting at lower_bound.
  const std::string prefix = join(dir, "");
  for (auto it = by_path_.lower_bound(prefix); it != by_path_.end() && it->first.starts_with(prefix); ++it) {
    gone.push_back(it->second);
  }
  for (int wd : gone) {
    ::inotify_rm_watch(fd_, wd);
    forgetLocked(wd);
  }
}

void Watcher::handle(const char* buf, size_t len, std::vector<Item>& out) {
  size_t off = 0;
  while (off + sizeof(inotify_event) <= len) {
    inotify_event ev;
    std::memcpy(&ev, buf + off, sizeof ev);
    std::string name;
    // ev.len includes zero padding, so the name ends at the first zero byte: "a.txt" may come with
    // a len of 16.
    if (ev.len > 0) name.assign(buf + off + sizeof(inotify_event), strnlen(buf + off + sizeof(inotify_event), ev.len));
    off += sizeof(inotify_event) + ev.len;

    // Handled before the lookup, since an overflow record belongs to no watch and carries -1 as
    // its number.
    if (ev.mask & IN_Q_OVERFLOW) {
      out.push_back(Item{std::nullopt, ErrOverflow});
      // Directories may have appeared unseen: take in whatever the trees hold now.
      for (const auto& root : std::vector<std::string>(tree_roots_)) {
        if (Error e = addTreeLocked(root, true, nullptr)) out.push_back(Item{std::nullopt, e});
      }
      continue;
    }
    auto it = by_wd_.find(ev.wd);
    if (it == by_wd_.end()) continue;  // a watch we dropped already
    if (ev.mask & IN_IGNORED) {
      forgetLocked(ev.wd);
      continue;
    }
    if (ev.mask & IN_MOVE_SELF) {
      // Moved away from under us: its recorded path no longer leads to it.
      std::string path = it->second.path;
      forgetBelowLocked(path);
      continue;
    }
    if (name.empty()) continue;  // the directory's own attributes or its deletion

    // Copied because the calls below change by_wd_ and may erase the entry.
    const Dir dir = it->second;
    std::string path = join(dir.path, name);
    uint32_t ops = ops_of(ev.mask);
    if (ops != 0) out.push_back(Item{Event{path, ops}, nullptr});
    if (!(ev.mask & IN_ISDIR)) continue;
    // When a is renamed to b, IN_MOVED_FROM drops a with everything below it and IN_MOVED_TO takes
    // b in as a new tree. The IN_MOVE_SELF that follows for the old number then finds no entry.
    if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) {
      forgetBelowLocked(path);
    } else if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && dir.tree && !excluded(path)) {
      if (Error e = addTreeLocked(path, true, &out)) out.push_back(Item{std::nullopt, e});
    }
  }
}

bool Watcher::push(Item item) {
  std::unique_lock lock(qmu_);
  // Testing closed_ as well lets Close free a reader stuck on a full queue; its item is dropped.
  q_not_full_.wait(lock, [&] { return closed_ || queue_.size() < opts_.queue_size; });
  if (closed_) return false;
  queue_.push_back(std::move(item));
  q_not_empty_.notify_one();
  return true;
}

void Watcher::readLoop() {
  // A read returns whole records only, so no event is split between two rounds.
  alignas(inotify_event) char buf[64 * 1024];
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      push(Item{std::nullopt, common::New(std::string("poll: ") + std::strerror(errno))});
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      push(Item{std::nullopt, common::New(std::string("read file-change events: ") + std::strerror(errno))});
      return;
    }
    std::vector<Item> items;
    {
      std::lock_guard lock(mu_);
      handle(buf, static_cast<size_t>(n), items);
    }
    for (auto& item : items) {
      if (!push(std::move(item))) return;
    }
  }
}

std::optional<Item> Watcher::takeLocked() {
  // Items still queued at Close are not delivered.
  if (closed_ || queue_.empty()) return std::nullopt;
  Item item = std::move(queue_.front());
  queue_.pop_front();
  q_not_full_.notify_one();
  return item;
}

std::optional<Item> Watcher::Next() {
  std::unique_lock lock(qmu_);
  q_not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
  return takeLocked();
}

std::optional<Item> Watcher::NextFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(qmu_);
  // The wait's result is not needed: after a timeout takeLocked finds the queue empty.
  q_not_empty_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  return takeLocked();
}

void Watcher::Close() {
  // A second caller returns only after the first has finished, so the destructor may follow an
  // explicit Close.
  std::call_once(close_once_, [&] {
    {
      std::lock_guard lock(qmu_);
      // Set under qmu_, or a waiter could test its condition, miss the notification and sleep on.
      closed_ = true;
    }
    q_not_empty_.notify_all();
    q_not_full_.notify_all();
    uint64_t one = 1;
    // Wakes the reader out of poll, which the condition variables cannot reach.
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
    if (reader_.joinable()) {
      if (reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();
      } else {
        reader_.join();
      }
    }
    // addLocked tests fd_ under the same mutex, so it either finishes on an open descriptor or
    // sees -1 and fails.
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    fd_ = wake_fd_ = -1;
    by_wd_.clear();
    by_path_.clear();
  });
}

bool Watcher::Closed() const {
  std::lock_guard lock(qmu_);
  return closed_;
}

std::vector<std::string> Watcher::WatchList() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [path, wd] : by_path_) out.push_back(path);
  return out;
}

}  // namespace vyx::platform::fswatch
