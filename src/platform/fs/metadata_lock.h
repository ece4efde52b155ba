// The lock protocol of a project's metadata: one lock for every subgraph's files, held shared by
// readers (the metadata loader: builds, their dry runs, development mode's reloads) and exclusively
// by writers (the editing tool, the link refresh, `add connector-manifest`'s link directory), which
// TreeLock and TreeReadLock (transaction.h) take through it.
//
//   auto lock = fs::MetadataLock::Acquire("/p", fs::LockMode::kShared, wait, on_wait);
//   if (!lock.ok()) return lock.error();
//   ... read ...                                      // no writer replaces a file meanwhile
//   if (!lock->held() && !lock->Unchanged()) ...     // read again: see "No lock at all"
//
// Why one lock. Every run that writes a subgraph reads the whole project (the editing tool loads
// it to decide what to write), and every load reads every subgraph: a lock per subgraph would
// have each writer hold its own while it waits for the others, and two writers of two subgraphs
// then wait on each other in a circle. With one lock there is no second lock to wait for; two
// writers of two subgraphs run one after the other, as they must anyway, each reading what the
// other wrote.
//
// The lock is made of two flocks in the project's directory `dir`:
//   - the lock itself: a flock on the directory, opened read-only, so that whoever may read the
//     project can take it: shared by readers, exclusive by the writer;
//   - the turnstile: the lock file "dir/.vyx.lock" (its holder's "<pid> <host>", named in the
//     messages), which only a writer makes (FileLock: whole or not at all) and holds exclusively
//     from before it waits for the lock until it lets the lock go. A reader passes through it
//     (a shared flock on a read-only descriptor, let go once the lock is held; nothing when there
//     is no lock file), so that a waiting writer keeps every later reader out: readers that keep
//     coming can never hold the lock off a writer, who waits only for those already reading.
//
// Invariant: every run takes the turnstile before the lock, and waits for nothing while it holds
// the lock (a reader lets the turnstile go once it holds the lock; the writer holds both and waits
// for no other lock of the project: a writer's thread that reads the project is lent its own
// lock). So a wait is only ever for a holder that waits for nobody: no cycle of waits can form.
// Every wait is bounded (`wait`), said once to `on_wait` (whom it waits for) as it begins, and
// fails naming the holder when it runs out. The other locks of the tool (a file's lock of
// lock.h, such as the project file's) are never taken while this one is waited for.
//
// No lock at all. Where the file system gives no flock on the directory, a writer holds the lock
// file alone (made exclusively), and a reader takes nothing: it waits while a lock file is there,
// then notes the directory's state, and after reading asks Unchanged(): a write that began or ended
// meanwhile made or removed the lock file, which changes the directory; the reader reads again or
// stops, and never returns a mix as a success.
//
// Long-lived readers (development mode) take the lock for each reading and let it go when the
// reading ends, never for their whole run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <time.h>

#include "common/base/errors.h"
#include "platform/fs/lock.h"
#include "platform/fs/seam.h"

namespace vyx::platform::fs {

class MetadataLock {
 public:
  // Takes the lock of the metadata below the directory `dir` in `mode`, waiting up to `wait` for
  // its holders (`on_wait`, told once when a wait begins: "process <pid> on <host>", or "runs
  // reading it"). A thread that holds it exclusively already and asks for it shared is lent its
  // own (lent()); one must not ask for it exclusively again. Fails with
  // "lock <dir>: held by <holder> (<lock file>)" when the wait runs out, with "lock <dir>: ..."
  // when the directory cannot be opened, and naming the lock file when what stands in its place
  // is none (a link, a directory) or, for a writer, when it cannot be made. `seam`: Locked runs
  // once the lock is held.
  static Result<MetadataLock> Acquire(const std::string& dir, LockMode mode,
                                      std::chrono::milliseconds wait = FileLock::kDefaultWait,
                                      const OnWait& on_wait = nullptr, const Seam* seam = nullptr);

  MetadataLock(MetadataLock&& o) noexcept;
  MetadataLock& operator=(MetadataLock&& o) noexcept;
  MetadataLock(const MetadataLock&) = delete;
  MetadataLock& operator=(const MetadataLock&) = delete;
  ~MetadataLock();

  // Lets the lock go (a writer's lock file removed); the destructor does the same. A lent lock
  // stays with its holder.
  void Release();

  // How it is held: kExclusive for a writer, and for a reader lent its writer's lock.
  LockMode mode() const { return mode_; }
  // Whether a lock is held (false: a reader on a file system without locks: see Unchanged).
  bool held() const { return held_; }
  // Whether this is the thread's own exclusive lock, lent to it.
  bool lent() const { return lent_; }
  const std::string& dir() const { return dir_; }
  const std::string& lock_path() const { return lock_path_; }
  // For a reader that holds no lock: true when no write began or ended since Acquire (the
  // directory unchanged, no lock file in it). Always true when the lock is held.
  bool Unchanged() const;

 private:
  MetadataLock() = default;

  // The directory's state, for a reader without a lock.
  struct Stamp {
    timespec mtime{}, ctime{};
    ino_t ino = 0;
  };
  static bool StampOf(const std::string& dir, Stamp& out);

  std::string dir_;
  std::string lock_path_;
  FileLock turnstile_;  // a writer's lock file
  int dir_fd_ = -1;     // the directory, its flock held
  LockMode mode_ = LockMode::kShared;
  bool held_ = false;
  bool lent_ = false;
  Stamp stamp_;
};

// The line a run prints once when it begins to wait for the lock of `dir`: whom it waits for and
// how long it will wait.
std::string WaitingNote(const std::string& dir, const std::string& holder, std::chrono::milliseconds wait);

}  // namespace vyx::platform::fs
