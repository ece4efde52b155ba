// Writes that land together: the files one run changes in a directory tree (a subgraph's metadata
// files) are replaced or created all or none, whatever happens half way: a failed rename, an
// interrupt, a kill.
//
//   auto lock = fs::TreeLock::Acquire("/p/app");        // one writer of the tree at a time
//   if (!lock.ok()) return lock.error();
//   ... read the files, decide what to write ...          // under the lock
//   auto tx = lock->Begin();
//   tx->Put("/p/app/metadata/Album.zqm", album_text);     // each file written in full beside its place
//   tx->Put("/p/app/metadata/types.zqm", types_text);
//   if (Error err = tx->Commit()) return err;             // every file replaced, or none
//
// The lock of a tree is a FileLock in its directory ("/p/app/.vyx.lock"); every writer of the files
// below it takes it for its whole read-modify-write, so no two writers decide from the same
// snapshot. A writer that needs other locks as well takes the tree's first, then the others in
// path order.
//
// A transaction keeps a journal beside the lock ("/p/app/.vyx.journal"): every temporary and backup
// file is recorded there before it is made, and "commit" is recorded (and flushed) once every file
// is complete, before the first rename. Renames run in path order with the interrupt signals held
// back; when one fails, the files already replaced get their old content back (from a hard link
// kept as the backup, so the restore needs no disk space) and the new ones are removed. A kill
// leaves the journal: the next holder of the lock finishes the commit when "commit" was recorded
// (the prepared files are complete), and otherwise removes what the killed writer made. Only
// what the journal names is ever removed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/fs/lock.h"
#include "platform/fs/temp_path.h"

namespace vyx::platform::fs {

class Transaction {
 public:
  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(Transaction&& o) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Without a successful Commit, the temporary files and the journal are removed: no file changes.
  ~Transaction();

  // Writes `data` in full to a temporary file beside `path` (a symbolic link is followed, as by
  // AtomicFile). An existing file keeps its permission bits; a new one gets `new_mode`. Putting a
  // path again replaces what was put. Fails with "write <path>: <reason>"; the files already
  // put stay put.
  Error Put(const std::string& path, std::string_view data, mode_t new_mode = 0644);

  // Replaces every file put, in path order. On failure no file is changed and the error reads
  // "write <path>: <reason>" for the file that could not be replaced.
  Error Commit();

  // The files put, in the order of the commit.
  std::vector<std::string> Paths() const;

 private:
  friend class TreeLock;
  explicit Transaction(std::string journal) : journal_(std::move(journal)) {}

  struct Entry {
    std::string target;
    TempPath temp;
    bool existed = false;
    std::string backup;
  };

  Error Record(std::string_view line);
  void Discard();

  std::string journal_;
  int journal_fd_ = -1;
  bool done_ = false;
  std::vector<Entry> entries_;
};

class TreeLock {
 public:
  // Takes the lock of the directory tree `dir` (waiting as FileLock::Acquire does), then finishes
  // or undoes a transaction that a killed holder left. Fails when the lock cannot be had, or with
  // "an interrupted write to <dir> could not be completed: <reason>" (the journal is then kept
  // for the next try).
  static Result<TreeLock> Acquire(const std::string& dir,
                                  std::chrono::milliseconds wait = FileLock::kDefaultWait);

  // A transaction for files below the tree; it must end (commit or destruction) while the lock
  // is held.
  Result<Transaction> Begin();

  const std::string& lock_path() const { return lock_.lock_path(); }
  const std::string& journal_path() const { return journal_; }

 private:
  TreeLock(FileLock lock, std::string journal) : lock_(std::move(lock)), journal_(std::move(journal)) {}

  FileLock lock_;
  std::string journal_;
};

// The journal of the tree `dir`: "<dir>/.vyx.journal" (its lock file is "<dir>/.vyx.lock").
std::string JournalPathOf(const std::string& dir);

// Completes the transaction recorded in `journal` (see above) and removes the journal; nothing
// when there is none. Only for the holder of the tree's lock.
Error RecoverTransaction(const std::string& journal);

// For tests: called with each target before its rename; an error it returns fails that rename.
void SetCommitFaultForTesting(std::function<Error(const std::string& target)> fault);

}  // namespace vyx::platform::fs
