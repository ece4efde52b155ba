// The locks of a tree: TreeLock (its one writer, which settles a killed writer's write before
// anything else) and TreeReadLock (its readers).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fs/fs.h"
#include "platform/fs/transaction.h"
#include "platform/fs/tree_dir.h"

namespace vyx::platform::fs {

std::string JournalPathOf(const std::string& dir) {
  return Join(FollowLink(Clean(dir)), fmt::format(".{}.journal", txn::kTreeName));
}

namespace {

// Why this process may not write the directory `dir` (EACCES, EROFS, ...); 0 when it may.
int cannot_write(const std::string& dir) {
  return faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// The failure `err` to take the lock of `dir` or to settle its journal, said as what it is when a
// killed writer's journal is there and this process may not write the directory: only a run that
// may settles it.
Error unsettled(const std::string& dir, const std::string& journal, Error err) {
  const int why = cannot_write(dir);
  if (why == 0 || why == ENOENT || PendingWriteIn(journal) == PendingWrite::kNone) return err;
  return common::New(fmt::format("a write to {} is pending (the journal {} of a run that ended) and this run cannot "
                                 "settle it: writing {}: {}; a run with write access to {} settles it",
                                 dir, journal, dir, strerror(why), dir));
}

}  // namespace

Result<TreeReadLock> TreeReadLock::Acquire(const std::string& dir, std::chrono::milliseconds wait,
                                           const OnWait& on_wait, const Seam* seam) {
  const std::string clean = Clean(dir);
  const std::string followed = FollowLink(clean);
  const std::string journal = JournalPathOf(clean);
  const auto give_up = std::chrono::steady_clock::now() + wait;
  auto left = [&] {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    return std::max(d, std::chrono::milliseconds(0));
  };
  std::string note;
  auto add_note = [&](const std::string& n) {
    if (!n.empty()) note += (note.empty() ? "" : "; ") + n;
  };
  bool tried_clearing = false;
  for (;;) {
    auto shared = FileLock::AcquireTree(followed, left(), LockMode::kShared, on_wait);
    if (!shared.ok()) {
      if (!common::Is(shared.error(), ErrLockFileNotMade)) return unsettled(clean, journal, shared.error());
      // No lock file, and none can be made here: only a user who may write the directory could be
      // writing it. A write a killed writer left is for such a run to settle.
      if (PendingWriteIn(journal) == PendingWrite::kBegun) return unsettled(clean, journal, shared.error());
      return TreeReadLock(FileLock(), false, note);
    }
    // Under the shared lock no writer is at work: a journal there is a killed writer's.
    const PendingWrite pending = PendingWriteIn(journal);
    if (pending == PendingWrite::kNone || (pending == PendingWrite::kNotBegun && tried_clearing)) {
      return TreeReadLock(std::move(*shared), true, note);
    }
    shared->Release();
    if (pending == PendingWrite::kNotBegun) {
      // No file was replaced: cleared only when the tree is free at once; else read as it is.
      tried_clearing = true;
      auto cleared = TreeLock::Acquire(clean, std::chrono::milliseconds(0), nullptr, seam);
      if (cleared.ok()) add_note(cleared->recovered());
      continue;
    }
    // Settled under the exclusive lock, then read under the shared one once the journal is gone:
    // a writer that comes in between is waited for like any other.
    if (left().count() == 0) {
      return common::New(fmt::format("lock {}: a write to it was settled and begun again until the wait ran out",
                                     clean));
    }
    auto settled = TreeLock::Acquire(clean, left(), on_wait, seam);
    if (!settled.ok()) return settled.error();
    add_note(settled->recovered());
  }
}

Result<TreeLock> TreeLock::Acquire(const std::string& dir, std::chrono::milliseconds wait, const OnWait& on_wait,
                                   const Seam* seam) {
  std::string clean = Clean(dir);
  auto lock = FileLock::AcquireTree(FollowLink(clean), wait, LockMode::kExclusive, on_wait);
  if (!lock.ok()) return unsettled(clean, JournalPathOf(clean), lock.error());
  auto root = txn::RealDir(FollowLink(clean));
  if (!root.ok()) return root.error();
  TreeLock tree(std::move(*lock), JournalPathOf(clean), std::move(*root), seam);
  auto note = RecoverTransaction(tree.journal_, seam);
  if (!note.ok()) return unsettled(clean, tree.journal_, note.error());
  tree.recovered_ = std::move(*note);
  return tree;
}

Result<Transaction> TreeLock::Begin() {
  // Whatever an earlier transaction of this holder left unfinished is settled first.
  auto note = RecoverTransaction(journal_, seam_);
  if (!note.ok()) return note.error();
  if (!note->empty()) recovered_ += (recovered_.empty() ? "" : "; ") + *note;
  return Transaction(journal_, root_, seam_);
}

}  // namespace vyx::platform::fs
