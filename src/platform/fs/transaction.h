// Writes that land together: the files one run changes in a directory tree (a subgraph's metadata
// files) are replaced or created all or none, whatever happens half way: a failed rename, an
// interrupt, a kill.
//
//   auto lock = fs::TreeLock::Acquire("/p", "/p/app");  // one writer of the project at a time
//   if (!lock.ok()) return lock.error();
//   ... read the files, decide what to write ...          // under the lock
//   auto tx = lock->Begin();
//   tx->Put("/p/app/metadata/Album.zqm", album_text);     // each file written in full beside its place
//   tx->Put("/p/app/metadata/types.zqm", types_text);
//   if (Error err = tx->Commit()) return err;             // every file replaced, or none
//
// The lock of a tree is the lock of its project's metadata (metadata_lock.h: one lock for every
// subgraph of the project "/p", its lock file "/p/.vyx.lock"; a tree may be its own project);
// every writer of the files below it takes it exclusively for its whole read-modify-write, so no
// two writers decide from the same snapshot. Readers take it shared while they read the trees'
// files (TreeReadLock), so that a reader sees the files before a write or after it, never a mix.
//
// A transaction keeps a journal in the tree's directory ("/p/app/.vyx.journal", side_record.h's records,
// every name relative to the tree's directory): every temporary and backup file is recorded there
// before it is made (and a temporary the writer removes again, as "gone"); once every file is
// complete and flushed, what each will be is recorded (its target, its temporary, its backup, the
// digests of its new and its old content, the permission bits of both), then "commit" (flushed),
// before the first rename. Recording "commit" and the renames run in path order as one final step,
// which a signal that ends the process waits for (final_step.h); a process that ends before it
// (a signal while the files are put) removes what it made and the journal on its exit path. When
// a rename fails, the files already replaced get their old content back (from a hard link kept as
// the backup, so the restore needs no disk space) and the new ones are removed.
//
// Before its first file is made in a directory, the writer records each directory on the way to
// it with its identity (device and inode, "dir" records). A journal never grows past
// Transaction::kMaxJournalBytes, and is never read past it.
//
// A kill leaves the journal, and the next holder of the lock settles the write only when nothing
// touched it since: every directory on the way to its files is the one the writer wrote in (by
// identity; a journal of an earlier run, which recorded none, by being reached without a link),
// every target holds its recorded old content and mode or the new ones the writer placed, every
// side file is gone or holds what it was made for. It is then finished when the writer recorded
// "commit" and undone when the writer was undoing it, from the recorded facts, never from which
// files are missing. Anything else (a target changed, removed or moved since, a directory on the
// way renamed, replaced or made a link, a side file gone or changed, a version that a recovery of
// an earlier run left beside a target) changes nothing: every run on the tree, reader or writer,
// stops with one message (settle_messages.h: TouchedSince) that lists each file of the write with
// what it holds now and where, each side file with what it holds, the journal, and the commands
// that keep the files as they are now or bring back either side of the write. So no run ever
// leaves files of one write beside files of another state, and nothing of a write is left that
// the message does not name. A journal without "commit" is a write that never began, unless what
// is found says otherwise (a target holding its new content, a file the writer made that is gone,
// a backup the journal does not name): such a journal, one cut short, damaged, unreadable or
// larger than any write records stop the run with a message that names the journal, the side
// files to look at and the way on; the journal is never dropped. A reader of the trees settles
// what a killed writer left before it reads (TreeReadLock).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/lock.h"
#include "platform/fs/metadata_lock.h"
#include "platform/fs/seam.h"
#include "platform/fs/temp_path.h"

namespace vyx::platform::fs {

class Transaction {
 public:
  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(Transaction&& o) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Without a successful Commit, the temporary files and the journal are removed: no file changes.
  // After a Commit whose undo failed (see Commit), the files are left as that Commit says and the
  // journal stays for the next holder of the lock.
  ~Transaction();

  // Writes `data` in full to a temporary file beside `path` (a symbolic link is followed, as by
  // AtomicFile). An existing file keeps its permission bits; a new one gets `new_mode`. Putting a
  // path again replaces what was put. Fails with an error naming `path`: "write <path>: <reason>"
  // (the data could not be written; a file that is not below the tree's directory, a link
  // followed, is refused: the journal names files of the tree only; a directory; the process is
  // ending), "create temporary file for <path>: <reason>", "chmod <path>: <reason>" or
  // "close <path>: <reason>"; the files already put stay put.
  Error Put(const std::string& path, std::string_view data, mode_t new_mode = 0644);

  // Replaces every file put, in path order. On failure no file is changed and the error names
  // what failed: "write <path>: <reason>" for a file that could not be backed up or replaced (or
  // when the process is ending), "sync <path>: <reason>" or "close <path>: <reason>" for one that
  // could not be flushed, "create|write|sync <journal>: <reason>" for the journal. Only when
  // putting back a file already replaced fails too, the error says so as well ("restore <path>:
  // <reason>" and that the next writer completes the undo): the files replaced so far stay, and
  // the journal stays for the next holder of the lock, which completes the undo. `landed` runs
  // once every file is in place, within the commit's final step: a signal that ends the process
  // comes before the renames or after it.
  Error Commit(const std::function<void()>& landed = nullptr);

  // The files put, in the order of the commit.
  std::vector<std::string> Paths() const;

  // After a successful Commit: what could not be cleaned up (a backup whose removal failed; the
  // journal then stays, so that the next holder of the lock removes it), in one line for the user;
  // empty when nothing.
  const std::string& warning() const { return warning_; }

  // What the transaction made before its commit, shared with the exit path (transaction.cpp).
  struct Pending;

  // The most a journal holds, and so the most its reader reads (a larger one is refused from its
  // size, unread). A write records for each file a temporary, a backup and what the file will be:
  // three records of about seven names of the tree and two digests, some 340 bytes for the tool's
  // usual names ("metadata/Album.zqm") and 1,700 for names of 200 bytes. Nothing else bounds the
  // files of one write: 32 MiB holds some 100,000 files of the first kind and 20,000 of the
  // second, 10 to 50 times the largest write the tool is measured with (a link of 2,000
  // collections tracked at once). A write whose records would pass it fails before anything is
  // replaced ("... more than its journal <journal> may hold (<bytes> bytes)").
  static constexpr size_t kMaxJournalBytes = size_t{32} << 20;

 private:
  friend class TreeLock;
  Transaction(std::string journal, std::string root, const Seam* seam);

  struct Entry {
    std::string target;  // the file (a symbolic link followed), below root_
    std::string rel;     // its name relative to root_
    TempPath temp;
    std::string temp_rel;
    bool existed = false;
    std::string backup, backup_rel;
    std::string new_digest, old_digest;  // hex SHA-256 of the contents; old_digest empty for a new file
    int new_mode = 0, old_mode = 0;      // permission bits of the new file and of the old one
  };

  // Appends a record to the journal (made by the first); under pending_->mu before the commit.
  // Fails when the journal would pass kMaxJournalBytes.
  Error Record(std::string_view line);
  Error RecordDirs(const Entry& e);
  int journal_fd() const;
  void CloseJournal();
  Error Ending(const std::string& path) const;
  Error MakeTemporary(Entry& e, const std::string& path);
  void DropTemporary(Entry& e);
  // While the transaction holds fewer files than this, each temporary keeps its descriptor until
  // it is flushed at the commit.
  static constexpr size_t kSyncEachUpTo = 32;
  Error SyncTemporaries();
  Error MakeBackups();
  Error RecordCommit();
  Error RenameAll(size_t& replaced);
  Error Undo(size_t replaced, Error failed);
  void Finish();
  // The directories that hold a file of the transaction, each once.
  std::vector<std::string> Dirs() const;
  // Flushes each directory that holds a file of the transaction, once however many files it holds.
  void SyncDirs() const;
  void Discard();

  std::string journal_;
  std::string root_;  // the real path of the tree's directory
  const Seam* seam_;  // the TreeLock's
  std::shared_ptr<Pending> pending_;  // the journal's descriptor and what was made, shared with the exit path
  bool done_ = false;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;  // target -> its entry
  std::string warning_;
};

class TreeLock {
 public:
  // Takes the lock of the metadata of the project `project` exclusively (MetadataLock), for the
  // directory tree `dir` below it, then finishes or undoes a transaction that a killed holder left
  // in the tree (recovered() says what it did). Fails when the lock cannot be had, or when the
  // journal cannot be read or applied (see RecoverTransaction; the journal is then kept).
  // When the lock cannot be had or the write settled because this process may not write `dir`
  // while a killed writer's journal is there, the error says that a write is pending, names the
  // journal, and says that a run with write access settles it. `on_wait` is told when a live
  // holder is waited for. `seam` (seam.h; null: none) is kept for the lock's life: it steps into
  // the recoveries (AfterCommitFault, step "settle") and the commits (CommitFault,
  // AfterCommitFault) of the transactions it begins.
  static Result<TreeLock> Acquire(const std::string& project, const std::string& dir,
                                  std::chrono::milliseconds wait = FileLock::kDefaultWait,
                                  const OnWait& on_wait = nullptr, const Seam* seam = nullptr);
  // A tree that is its own project: Acquire(dir, dir, ...).
  static Result<TreeLock> Acquire(const std::string& dir,
                                  std::chrono::milliseconds wait = FileLock::kDefaultWait,
                                  const OnWait& on_wait = nullptr, const Seam* seam = nullptr);

  // A transaction for files below the tree; it must end (commit or destruction) while the lock
  // is held.
  Result<Transaction> Begin();

  const std::string& lock_path() const { return lock_.lock_path(); }
  const std::string& journal_path() const { return journal_; }
  // What taking the lock finished or undid of a killed writer's transaction, in one line for the
  // user ("finished an interrupted write to <dir>: <files>"); empty when nothing.
  const std::string& recovered() const { return recovered_; }

 private:
  TreeLock(MetadataLock lock, std::string journal, std::string root, const Seam* seam)
      : lock_(std::move(lock)), journal_(std::move(journal)), root_(std::move(root)), seam_(seam) {}

  MetadataLock lock_;
  std::string journal_;
  std::string root_;  // the real path of the tree's directory
  const Seam* seam_;
  std::string recovered_;
};

// The journal of the tree `dir`: "<dir>/.vyx.journal" (its lock file is "<dir>/.vyx.lock").
std::string JournalPathOf(const std::string& dir);

// Settles the transaction recorded in `journal` (see above) and removes the journal; nothing
// when there is none. Only for the holder of the tree's lock. Returns what it did in one line:
// what was finished or undone, and the side files left in place; empty when no file of the tree
// changed and nothing was left. Fails keeping the journal: when it cannot be read (naming whose
// run left it when it is another user's), is larger than kMaxJournalBytes, is cut short or
// damaged, names a file it may not (outside the tree, a side file not of its own target), records
// no commit although a file was replaced, or when the write was touched since (TouchedSince's
// message); each of these changes nothing, and the message names the journal, the side files and
// the way on. A step that fails half way (a rename refused) fails it too, for the next try, which
// finds the write as this one left it: untouched, and finishes or undoes it. `seam` (seam.h;
// null: none): AfterCommitFault runs with step "settle" before each target is put or removed.
Result<std::string> RecoverTransaction(const std::string& journal, const Seam* seam = nullptr);

// The lock of a project's metadata held by a reader of its trees' files: shared with other
// readers, never with a writer, for as long as the object lives.
//
//   auto read = fs::TreeReadLock::Acquire("/p", {"/p/app", "/p/sales"}, wait, on_wait);
//   if (!read.ok()) return read.error();          // the trees must not be read then
//   if (!read->recovered().empty()) log(read->recovered());
//   ... read the files ...                          // no writer replaces any of them meanwhile
//   if (!read->Unchanged()) ...                     // read without a lock, and a write came: again
//
// Taking it settles what a killed writer left in each tree: a write that may have replaced files
// is finished or undone first, under the exclusive lock (waiting up to `wait` for a live writer),
// and the journals are looked at again under the shared lock, so that a writer who comes in
// between is seen too. A write that never began (no file replaced) is cleared when the exclusive
// lock can be had at once, and otherwise left for the next writer: the files read as before it.
// A reader that may not write a tree settles nothing: it stops as TreeLock::Acquire does (a write
// is pending, in which journal, and a run with write access settles it). A reader needs no write
// access to take the lock (metadata_lock.h); where the file system gives no lock at all it holds
// none (held() false) and asks Unchanged() after reading. A thread that holds the project's lock
// exclusively is lent its own and settles a killed writer's journal under it. `seam` steps into
// the settling as it does for TreeLock::Acquire.
class TreeReadLock {
 public:
  static Result<TreeReadLock> Acquire(const std::string& project, const std::vector<std::string>& trees,
                                      std::chrono::milliseconds wait = FileLock::kDefaultWait,
                                      const OnWait& on_wait = nullptr, const Seam* seam = nullptr);
  // A tree that is its own project: Acquire(dir, {dir}, ...).
  static Result<TreeReadLock> Acquire(const std::string& dir, std::chrono::milliseconds wait = FileLock::kDefaultWait,
                                      const OnWait& on_wait = nullptr, const Seam* seam = nullptr);

  // What taking it finished, undid or cleared of a killed writer's work, in one line for the
  // user; empty when nothing.
  const std::string& recovered() const { return recovered_; }
  // Whether a lock is held (false: a file system without locks, see Unchanged).
  bool held() const { return lock_.held(); }
  // True unless the trees were read without a lock and a write began or ended since Acquire.
  bool Unchanged() const { return lock_.Unchanged(); }

 private:
  TreeReadLock(MetadataLock lock, std::string recovered)
      : lock_(std::move(lock)), recovered_(std::move(recovered)) {}

  MetadataLock lock_;
  std::string recovered_;
};

// What a tree's journal says of a killed writer's write: none there; one that never began
// replacing files (the tree reads as before it); one that may have replaced some (or that
// cannot be read: only its recovery may tell).
enum class PendingWrite { kNone, kNotBegun, kBegun };
PendingWrite PendingWriteIn(const std::string& journal);

}  // namespace vyx::platform::fs
