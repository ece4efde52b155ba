// The live transactions of this process: the files put beside their places, the journal recorded
// before each is made, the commit's final step, the undo of a failed rename, and what the exit path
// removes of a transaction that has not recorded "commit".
#include "platform/fs/transaction.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "common/base/hex.h"
#include "platform/fs/final_step.h"
#include "platform/fs/fs.h"
#include "platform/fs/settle_messages.h"
#include "platform/fs/side_record.h"
#include "platform/fs/tree_dir.h"
#include "platform/hash/hash.h"
#include "platform/proc/exit.h"

namespace vyx::platform::fs {

// What a transaction has made before it records "commit", shared with the exit path: a process
// that ends then (a signal while the files are being prepared) removes what it made and its
// journal, so that nothing of an unfinished write stays in the tree.
struct Transaction::Pending {
  std::mutex mu;
  std::string journal;
  int fd = -1;                    // the journal, once made
  std::vector<std::string> made;  // the temporaries and backups made, as paths
  bool over = false;              // the commit is recorded, or what was made is removed
  size_t bytes = 0;               // recorded in the journal
  std::unordered_set<std::string> dirs;  // the directories recorded, relative to the tree
};

namespace {

std::string digest_of(std::string_view data) { return common::HexEncode(hash::Sha256(data)); }

void unlink_file(const std::string& path) { unlink(path.c_str()); }

// A copy of `from` at the new path `to` (where a hard link cannot be made), flushed.
Error copy_file(const std::string& from, const std::string& to, mode_t mode) {
  auto text = ReadFile(from);
  if (!text.ok()) return text.error();
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return txn::TxError("create", to, errno);
  Error err = txn::WriteAll(fd, *text, to);
  if (!err && fsync(fd) != 0) err = txn::TxError("sync", to, errno);
  if (close(fd) != 0 && !err) err = txn::TxError("close", to, errno);
  if (err) unlink(to.c_str());
  return err;
}

struct LiveTransactions {
  std::mutex mu;
  std::vector<std::shared_ptr<Transaction::Pending>> pending;
};

LiveTransactions& live() {
  static auto* l = new LiveTransactions;  // never destroyed: used until the very end
  return *l;
}

// Locks `mu` within a second, and by the exit path's deadline: the ending thread may be the one
// holding it.
bool lock_within(std::unique_lock<std::mutex>& lock, const proc::Deadline& deadline) {
  return deadline.Within(std::chrono::seconds(1)).WaitFor([&] { return lock.try_lock(); }, std::chrono::milliseconds(1));
}

// Under p.mu: records "discard", removes what was made, then the journal.
void discard_pending(Transaction::Pending& p) {
  if (p.over) return;
  p.over = true;
  if (p.fd >= 0) (void)txn::WriteAll(p.fd, EncodeRecord("discard", {}), p.journal);
  for (const std::string& path : p.made) unlink(path.c_str());
  if (p.fd >= 0) {
    close(p.fd);
    p.fd = -1;
    unlink(p.journal.c_str());
  }
}

void discard_all_at_exit(const proc::Deadline& deadline) {
  if (!StopFinalSteps(deadline)) return;  // a commit under way: its journal settles it
  std::unique_lock lock(live().mu, std::defer_lock);
  if (!lock_within(lock, deadline)) return;
  for (const auto& p : live().pending) {
    std::unique_lock plock(p->mu, std::defer_lock);
    if (lock_within(plock, deadline)) discard_pending(*p);
  }
}

void unregister(const std::shared_ptr<Transaction::Pending>& p) {
  if (!p) return;
  std::lock_guard lock(live().mu);
  std::erase(live().pending, p);
}

}  // namespace

Transaction::Transaction(std::string journal, std::string root, const Seam* seam)
    : journal_(std::move(journal)), root_(std::move(root)), seam_(seam), pending_(std::make_shared<Pending>()) {
  static std::once_flag registered;
  std::call_once(registered, [] { proc::AtTerminate(discard_all_at_exit); });
  pending_->journal = journal_;
  std::lock_guard lock(live().mu);
  live().pending.push_back(pending_);
}

Transaction::Transaction(Transaction&& o) noexcept
    : journal_(std::move(o.journal_)),
      root_(std::move(o.root_)),
      seam_(o.seam_),
      pending_(std::move(o.pending_)),
      done_(std::exchange(o.done_, true)),
      entries_(std::move(o.entries_)),
      index_(std::move(o.index_)),
      warning_(std::move(o.warning_)) {}

Transaction& Transaction::operator=(Transaction&& o) noexcept {
  if (this != &o) {
    Discard();
    journal_ = std::move(o.journal_);
    root_ = std::move(o.root_);
    seam_ = o.seam_;
    pending_ = std::move(o.pending_);
    done_ = std::exchange(o.done_, true);
    entries_ = std::move(o.entries_);
    index_ = std::move(o.index_);
    warning_ = std::move(o.warning_);
  }
  return *this;
}

Transaction::~Transaction() { Discard(); }

int Transaction::journal_fd() const { return pending_ ? pending_->fd : -1; }

void Transaction::CloseJournal() {
  if (pending_ && pending_->fd >= 0) {
    close(pending_->fd);
    pending_->fd = -1;
  }
}

void Transaction::Discard() {
  if (done_) return;
  done_ = true;
  if (pending_) {
    std::lock_guard lock(pending_->mu);
    if (!pending_->over) {
      // Before the commit: the journal says the writer removes what it made, then the files go.
      discard_pending(*pending_);
    } else {
      // After a completed undo: the backups put back are gone, the temporaries too.
      for (Entry& e : entries_) {
        if (!e.backup.empty()) unlink(e.backup.c_str());
      }
      if (pending_->fd >= 0) {
        close(pending_->fd);
        pending_->fd = -1;
        unlink(journal_.c_str());
      }
    }
  }
  for (Entry& e : entries_) e.temp.Abandon();
  entries_.clear();
  index_.clear();
  unregister(pending_);
}

Error Transaction::Record(std::string_view line) {
  // The records that begin something (a directory, a file made, what a file will be) keep room
  // below the bound for those that end it ("taken", "gone", "commit", "discard", "rollback").
  constexpr size_t kClosingRoom = 64 << 10;
  const bool begins = line.starts_with("temp ") || line.starts_with("backup ") || line.starts_with("ready ") ||
                      line.starts_with("dir ");
  if (pending_->bytes + line.size() > kMaxJournalBytes - (begins ? kClosingRoom : 0)) {
    return common::New(fmt::format("the write records more than its journal {} may hold ({} bytes)", journal_,
                                   kMaxJournalBytes));
  }
  if (pending_->fd < 0) {
    // Readable by all, like the lock file: whoever comes next, under any user, can settle it.
    pending_->fd = open(journal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (pending_->fd < 0) return txn::TxError("create", journal_, errno);
  }
  if (Error err = txn::WriteAll(pending_->fd, line, journal_)) return err;
  pending_->bytes += line.size();
  return nullptr;
}

// Each directory on the way to `e`'s file not recorded yet, with its identity, before the first
// file is made in it: a recovery then knows whether the directory it finds is the one written in.
Error Transaction::RecordDirs(const Entry& e) {
  struct stat top {};
  for (size_t slash = e.rel.find('/'); slash != std::string::npos; slash = e.rel.find('/', slash + 1)) {
    const std::string rel = e.rel.substr(0, slash);
    if (pending_->dirs.count(rel)) continue;
    if (top.st_ino == 0 && stat(root_.c_str(), &top) != 0) return txn::TxError("stat", root_, errno);
    struct stat st {};
    if (lstat(txn::Below(root_, rel).c_str(), &st) != 0) return txn::TxError("stat", txn::Below(root_, rel), errno);
    const std::string dev = st.st_dev == top.st_dev ? "-" : std::to_string(st.st_dev);
    if (Error err = Record(EncodeRecord("dir", {rel, std::to_string(st.st_ino), dev}))) return err;
    pending_->dirs.insert(rel);
  }
  return nullptr;
}

Error Transaction::Ending(const std::string& path) const {
  return common::New(fmt::format("write {}: the process is ending", path));
}

// The temporary of `e` made: recorded before it exists, so that a kill at any moment leaves
// nothing the journal does not name.
Error Transaction::MakeTemporary(Entry& e, const std::string& path) {
  std::lock_guard lock(pending_->mu);
  if (pending_->over) return Ending(path);
  if (Error err = RecordDirs(e)) return common::Errorf("write {}: {}", path, err);
  std::string temp_rel;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp_rel = SideNameOf(e.rel, "tmp");
    if (Error err = Record(EncodeRecord("temp", {temp_rel, e.rel}))) return common::Errorf("write {}: {}", path, err);
    fd = open(txn::Below(root_, temp_rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      int e_open = errno;
      // Not made by this writer: recorded as such, so that nothing ever removes it.
      (void)Record(EncodeRecord("taken", {temp_rel}));
      if (e_open != EEXIST || tries > 10) return txn::TxError("create temporary file for", path, e_open);
    }
  }
  e.temp_rel = temp_rel;
  e.temp = TempPath(txn::Below(root_, temp_rel), unlink_file, fd);
  pending_->made.push_back(e.temp.path());
  return nullptr;
}

// A temporary this writer made and removes again (a file put anew, or a put that failed).
void Transaction::DropTemporary(Entry& e) {
  if (e.temp.path().empty()) return;
  std::lock_guard lock(pending_->mu);
  if (!pending_->over) {
    (void)Record(EncodeRecord("gone", {e.temp_rel}));
    std::erase(pending_->made, e.temp.path());
  }
  e.temp.Abandon();
}

Error Transaction::Put(const std::string& path, std::string_view data, mode_t new_mode) {
  if (done_) return common::New(fmt::format("write {}: the transaction has ended", path));
  if (path.empty()) return common::New("write : empty file name");
  Entry e;
  const std::string followed = FollowLink(path);
  auto dir = txn::RealDir(DirOf(followed));
  if (!dir.ok()) return common::Errorf("write {}: {}", path, dir.error());
  e.target = txn::Below(*dir, BaseOf(followed));
  e.rel = txn::RelativeTo(root_, e.target);
  if (!txn::IsTarget(e.rel)) {
    return common::New(fmt::format("write {}: not a file below {}, whose lock is held", path, root_));
  }
  mode_t mode = new_mode & 07777;
  struct stat st {};
  if (stat(e.target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return common::New(fmt::format("write {}: is a directory", path));
    e.existed = true;
    mode = st.st_mode & 07777;
  }
  if (Error err = MakeTemporary(e, path)) return err;
  Error err = txn::WriteAll(e.temp.fd(), data, path);
  if (!err && fchmod(e.temp.fd(), mode) != 0) err = txn::TxError("chmod", path, errno);
  // Flushed at the commit: through the descriptor kept open while the transaction holds few files,
  // by flushing the whole file system once it holds more.
  if (!err && entries_.size() >= kSyncEachUpTo && e.temp.Close() != 0) err = txn::TxError("close", path, errno);
  if (err) {
    DropTemporary(e);
    return err;
  }
  e.new_digest = digest_of(data);
  e.new_mode = static_cast<int>(mode);
  auto [at, added] = index_.try_emplace(e.target, entries_.size());
  if (added) {
    entries_.push_back(std::move(e));
  } else {
    DropTemporary(entries_[at->second]);
    entries_[at->second] = std::move(e);
  }
  return nullptr;
}

std::vector<std::string> Transaction::Paths() const {
  std::vector<std::string> paths;
  for (const Entry& e : entries_) paths.push_back(e.target);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Every temporary flushed, once all of them are written: flushing each as soon as it is written
// makes the file system slow to make the next ones (on ext4 each new file then skips the inodes
// freed a short while before, several times slower than the write itself). A few files are
// flushed one by one; many, by flushing the file system they are on, once (one call in place of a
// wait for each file, which for thousands of files takes longer than making them).
Error Transaction::SyncTemporaries() {
  Error err;
  const bool each = std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.temp.fd() >= 0; });
  for (Entry& e : entries_) {
    if (each && !err && fsync(e.temp.fd()) != 0) err = txn::TxError("sync", e.target, errno);
    if (e.temp.Close() != 0 && !err) err = txn::TxError("close", e.target, errno);
  }
  if (each || err) return err;
  // Each file system that holds a directory of the files (a subdirectory can be another mount).
  std::vector<dev_t> synced;
  for (const std::string& dir : Dirs()) {
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dfd < 0 || fstat(dfd, &st) != 0) err = txn::TxError("sync", dir, errno);
    if (!err && std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
      if (syncfs(dfd) != 0) err = txn::TxError("sync", dir, errno);
      synced.push_back(st.st_dev);
    }
    if (dfd >= 0) close(dfd);
    if (err) return err;
  }
  return nullptr;
}

// The old content of every file that is replaced stays reachable until the end: a hard link (or
// a copy) beside it, with the digest of what it holds and its permission bits.
Error Transaction::MakeBackups() {
  for (Entry& e : entries_) {
    if (!e.existed) continue;
    std::lock_guard lock(pending_->mu);
    if (pending_->over) return Ending(e.target);
    const std::string backup_rel = SideNameOf(e.rel, "bak");
    const std::string backup = txn::Below(root_, backup_rel);
    if (Error err = Record(EncodeRecord("backup", {backup_rel, e.rel}))) {
      return common::Errorf("write {}: {}", e.target, err);
    }
    if (link(e.target.c_str(), backup.c_str()) != 0) {
      struct stat st {};
      mode_t mode = stat(e.target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
      if (Error err = copy_file(e.target, backup, mode)) {
        (void)Record(EncodeRecord("taken", {backup_rel}));
        return common::Errorf("write {}: {}", e.target, err);
      }
    }
    e.backup = backup;
    e.backup_rel = backup_rel;
    pending_->made.push_back(backup);
    auto old = ReadFile(backup);
    if (!old.ok()) return common::Errorf("write {}: {}", e.target, old.error());
    e.old_digest = digest_of(*old);
    struct stat st {};
    if (stat(backup.c_str(), &st) != 0) return txn::TxError("write", e.target, errno);
    e.old_mode = static_cast<int>(st.st_mode & 07777);
  }
  SyncDirs();
  return nullptr;
}

// What each file will be, then "commit", flushed: from here on the next holder of the lock
// finishes the commit, and the exit path leaves the files to it.
Error Transaction::RecordCommit() {
  std::lock_guard lock(pending_->mu);
  if (pending_->over) return Ending(entries_.front().target);
  for (const Entry& e : entries_) {
    const std::string_view backup = e.existed ? std::string_view(e.backup_rel) : "-";
    const std::string_view old = e.existed ? std::string_view(e.old_digest) : "-";
    const std::string old_mode = e.existed ? txn::ModeText(e.old_mode) : "-";
    if (Error err = Record(EncodeRecord("ready", {e.rel, e.temp_rel, backup, e.new_digest, old,
                                                  txn::ModeText(e.new_mode), old_mode}))) {
      return err;
    }
  }
  if (Error err = Record(EncodeRecord("commit", {}))) return err;
  // Failing, no file is replaced yet: the destructor removes what was made and the journal (should
  // "commit" be on disk and the process killed half way, the next holder finds the new files gone
  // and every target as it was, and undoes nothing).
  if (fsync(pending_->fd) != 0) return txn::TxError("sync", journal_, errno);
  pending_->over = true;
  return nullptr;
}

// The renames, in path order; `replaced` counts those done.
Error Transaction::RenameAll(size_t& replaced) {
  for (; replaced < entries_.size(); ++replaced) {
    Entry& e = entries_[replaced];
    if (Error err = AtSeam(seam_, &Seam::CommitFault, e.target)) return common::Errorf("write {}: {}", e.target, err);
    if (rename(e.temp.path().c_str(), e.target.c_str()) != 0) return txn::TxError("write", e.target, errno);
    e.temp.Keep();
  }
  return nullptr;
}

// After a failed rename: the replaced files get their old content back, the new ones go.
Error Transaction::Undo(size_t replaced, Error failed) {
  (void)Record(EncodeRecord("rollback", {}));
  fsync(journal_fd());
  for (size_t i = 0; i < replaced; ++i) {
    Entry& e = entries_[i];
    if (!e.existed) {
      unlink(e.target.c_str());
      continue;
    }
    if (txn::InjectedAfterFault(seam_, "restore", e.target) || rename(e.backup.c_str(), e.target.c_str()) != 0) {
      // The journal stays: the next holder of the lock restores the rest.
      Error restore = txn::TxError("restore", e.target, errno);
      CloseJournal();
      done_ = true;
      unregister(pending_);
      return common::Join({failed, restore,
                           common::New(fmt::format("the next writer of {} completes the undo from {}", root_, journal_))});
    }
    e.backup.clear();
  }
  SyncDirs();
  Discard();
  return failed;
}

std::vector<std::string> Transaction::Dirs() const {
  std::vector<std::string> dirs;
  dirs.reserve(entries_.size());
  for (const Entry& e : entries_) dirs.push_back(DirOf(e.target));
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

void Transaction::SyncDirs() const {
  for (const std::string& dir : Dirs()) txn::SyncDir(dir);
}

// After the renames: the backups go, then the journal. A backup that cannot be removed keeps the
// journal, so that the next holder of the lock removes it.
void Transaction::Finish() {
  SyncDirs();
  std::vector<std::string> kept;
  for (Entry& e : entries_) {
    if (!e.backup.empty() && (txn::InjectedAfterFault(seam_, "remove backup", e.target) || unlink(e.backup.c_str()) != 0) &&
        errno != ENOENT) {
      kept.push_back(fmt::format("{} ({})", e.backup, strerror(errno)));
    }
    e.backup.clear();
  }
  CloseJournal();
  if (kept.empty()) {
    unlink(journal_.c_str());
  } else {
    warning_ = fmt::format("could not remove the backup {}; the next writer of {} removes it", txn::Joined(kept), root_);
  }
  done_ = true;
  unregister(pending_);
}

Error Transaction::Commit(const std::function<void()>& landed) {
  if (done_) return common::New("write: the transaction has ended");
  if (entries_.empty()) {
    Discard();
    return nullptr;
  }
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.target < b.target; });
  for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].target] = i;
  if (Error err = SyncTemporaries()) return err;  // the destructor removes what was made
  if (Error err = MakeBackups()) return err;
  // A signal that ends the process lands before "commit" is recorded (the exit path removes what
  // was made) or after the renames (and the undo or the clean-up that follows them), never in
  // between: the exit path waits for a final step under way and allows none once it has begun.
  FinalStep step;
  if (!step.allowed()) return Ending(entries_.front().target);
  if (Error err = RecordCommit()) return err;
  size_t replaced = 0;
  if (Error failed = RenameAll(replaced)) return Undo(replaced, failed);
  Finish();
  if (landed) landed();
  return nullptr;
}

}  // namespace vyx::platform::fs
