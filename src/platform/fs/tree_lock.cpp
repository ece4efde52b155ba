// The locks of a project's trees, over the lock of its metadata (metadata_lock.h): TreeLock (the
// one writer, which settles a killed writer's write in its tree before anything else) and
// TreeReadLock (the readers, which settle what killed writers left before they read).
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

Result<TreeReadLock> TreeReadLock::Acquire(const std::string& project, const std::vector<std::string>& trees,
                                           std::chrono::milliseconds wait, const OnWait& on_wait, const Seam* seam) {
  const std::string clean_project = Clean(project);
  const auto give_up = std::chrono::steady_clock::now() + wait;
  auto left = [&] {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    return std::max(d, std::chrono::milliseconds(0));
  };
  std::string note;
  auto add_note = [&](const std::string& n) {
    if (!n.empty()) note += (note.empty() ? "" : "; ") + n;
  };
  // The failure `err` to take the lock, said as a pending write a tree's reader cannot settle.
  auto unsettled_in_trees = [&](Error err) {
    for (const std::string& tree : trees) {
      const std::string clean = Clean(tree);
      Error said = unsettled(clean, JournalPathOf(clean), err);
      if (said != err) return said;
    }
    return err;
  };
  std::vector<std::string> tried_clearing;
  for (;;) {
    auto shared = MetadataLock::Acquire(clean_project, LockMode::kShared, left(), on_wait, seam);
    if (!shared.ok()) return unsettled_in_trees(shared.error());
    // Under the shared lock no writer is at work (or this thread is the writer, lent its lock): a
    // journal there is a killed writer's.
    bool again = false;
    for (const std::string& tree : trees) {
      const std::string clean = Clean(tree);
      const std::string journal = JournalPathOf(clean);
      const PendingWrite pending = PendingWriteIn(journal);
      if (pending == PendingWrite::kNone) continue;
      const bool cleared_before =
          std::find(tried_clearing.begin(), tried_clearing.end(), clean) != tried_clearing.end();
      if (pending == PendingWrite::kNotBegun && cleared_before) continue;
      if (shared->lent()) {
        // The writer settles it under its own lock.
        auto settled = RecoverTransaction(journal, seam);
        if (!settled.ok()) return unsettled(clean, journal, settled.error());
        add_note(*settled);
        continue;
      }
      shared->Release();
      again = true;
      if (pending == PendingWrite::kNotBegun) {
        // No file was replaced: cleared only when the tree is free at once; else read as it is.
        tried_clearing.push_back(clean);
        auto cleared = TreeLock::Acquire(clean_project, clean, std::chrono::milliseconds(0), nullptr, seam);
        if (cleared.ok()) add_note(cleared->recovered());
        break;
      }
      // Settled under the exclusive lock, then read under the shared one once the journal is gone:
      // a writer that comes in between is waited for like any other.
      if (left().count() == 0) {
        return common::New(fmt::format("lock {}: a write to it was settled and begun again until the wait ran out",
                                       clean));
      }
      auto settled = TreeLock::Acquire(clean_project, clean, left(), on_wait, seam);
      if (!settled.ok()) return settled.error();
      add_note(settled->recovered());
      break;
    }
    if (!again) return TreeReadLock(std::move(*shared), note);
  }
}

Result<TreeReadLock> TreeReadLock::Acquire(const std::string& dir, std::chrono::milliseconds wait,
                                           const OnWait& on_wait, const Seam* seam) {
  return Acquire(dir, std::vector<std::string>{dir}, wait, on_wait, seam);
}

Result<TreeLock> TreeLock::Acquire(const std::string& project, const std::string& dir, std::chrono::milliseconds wait,
                                   const OnWait& on_wait, const Seam* seam) {
  std::string clean = Clean(dir);
  auto lock = MetadataLock::Acquire(Clean(project), LockMode::kExclusive, wait, on_wait, seam);
  if (!lock.ok()) return unsettled(clean, JournalPathOf(clean), lock.error());
  auto root = txn::RealDir(FollowLink(clean));
  if (!root.ok()) return root.error();
  TreeLock tree(std::move(*lock), JournalPathOf(clean), std::move(*root), seam);
  auto note = RecoverTransaction(tree.journal_, seam);
  if (!note.ok()) return unsettled(clean, tree.journal_, note.error());
  tree.recovered_ = std::move(*note);
  return tree;
}

Result<TreeLock> TreeLock::Acquire(const std::string& dir, std::chrono::milliseconds wait, const OnWait& on_wait,
                                   const Seam* seam) {
  return Acquire(dir, dir, wait, on_wait, seam);
}

Result<Transaction> TreeLock::Begin() {
  // Whatever an earlier transaction of this holder left unfinished is settled first.
  auto note = RecoverTransaction(journal_, seam_);
  if (!note.ok()) return note.error();
  if (!note->empty()) recovered_ += (recovered_.empty() ? "" : "; ") + *note;
  return Transaction(journal_, root_, seam_);
}

}  // namespace vyx::platform::fs
