// Lock files: the read-modify-write of one file by several writers at once (two runs of the tool,
// development mode's tasks, the metadata-editing tool) is serialised by a lock file beside it, so
// that no writer works from a text another writer is replacing and no write is lost.
//
//   auto lock = fs::FileLock::Acquire(path);      // waits while another writer holds it
//   if (!lock.ok()) return lock.error();
//   auto text = fs::ReadFile(path);               // read under the lock
//   ...                                            // edit
//   if (Error err = lock->Write(new_text)) ...     // atomic replace, still under the lock
//                                                  // released when `lock` goes away
//
// The lock of "dir/name" is the file "dir/.name.lock" (of the file a symbolic link points to). It
// is created exclusively and holds "<pid> <host>" of its holder, who also keeps an flock(2) on
// it: the kernel drops that the moment the holder ends, however it ends, so a lock file left by a
// killed process is told apart from a live one without guessing and is taken over by the next
// writer. Release removes the lock file; so does the tool's exit path (platform/proc/exit.h)
// for every lock still held, once no write under a lock is in progress.
//
// A lock file the taker cannot open for writing (left by a run of another user, such as one under
// sudo) is tested through a read-only descriptor, which takes the flock as well; when nobody holds
// it, it is removed and made anew (the directory is the writer's), and when that is refused too,
// the error names the lock file and says that it can be removed.
//
// The holder records in its lock file, after the line "<pid> <host>", every temporary file it is
// about to make for the locked file (AtomicFile::Create does so before it creates one), one
// record a line in side_record.h's form ("temp <temporary> <file>", names relative to the
// directory), so that whoever takes the lock over from a killed holder removes exactly those:
// nothing beside the file is ever removed for the shape of its name alone, and a lock file
// recording anything else is refused whole. The exit path removes them as well.
// Threads of one process are serialised like processes (each acquisition is an open file of its
// own); a thread must not take the lock of a file it already holds.
//
// A lock file appears whole or not at all: it is made as an unnamed file holding its record and
// its holder's flock, then given its name in one step (linkat), so that a signal or a kill while
// it is made leaves no empty lock file. (Where the file system makes no unnamed files, it is
// created exclusively and its record written after.)
//
// The lock of a project's metadata (metadata_lock.h) holds such a lock file as its turnstile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/seam.h"

namespace vyx::platform::fs {

class MetadataLock;

// How a lock is held: by one writer, or by any number of readers at once (metadata_lock.h).
enum class LockMode { kExclusive, kShared };

// Told, once, that a live holder is being waited for: "process <pid> on <host>" (or "runs reading
// it" when only readers hold it).
using OnWait = std::function<void(const std::string& holder)>;

class FileLock {
 public:
  // How long Acquire waits for a holder that is alive before it gives up.
  static constexpr std::chrono::seconds kDefaultWait{60};

  // Takes the lock of `path` (which need not exist), waiting while a live process holds it.
  // Fails with "lock <path>: <reason>" when the lock file cannot be made or is no regular file,
  // "lock <path>: held by process <pid> on <host> (<lock file>)" when the wait passes `wait`, or
  // naming the lock file of an ended run that records what is no temporary of `path` (nothing is
  // removed then).
  static Result<FileLock> Acquire(const std::string& path, std::chrono::milliseconds wait = kDefaultWait);

  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Replaces the locked file's content like WriteFileAtomic (`new_mode` for a new file).
  Error Write(std::string_view data, mode_t new_mode = 0644);
  // Commits `file` (made for the locked file) under the lock. Refused once the process is ending:
  // its lock file may be gone by then, and with it the protection of the write.
  Error Commit(AtomicFile& file);
  // Removes the lock file and drops the lock; the destructor does the same.
  void Release();

  // The lock file's path.
  const std::string& lock_path() const { return lock_path_; }

 private:
  friend class MetadataLock;
  FileLock() = default;

  // The lock of `target` (already followed through a link), whose messages name `shown`;
  // `on_wait` is told when a live holder is first waited for. `seam`: MakingLockFile runs while
  // the lock file is made, before it has its name.
  static Result<FileLock> AcquireAs(const std::string& target, const std::string& shown,
                                    std::chrono::milliseconds wait, const OnWait& on_wait = nullptr,
                                    const Seam* seam = nullptr);
  // One try at the lock file open as `fd`: true when the lock is taken (and the record written),
  // false when it must be tried again (busy, or replaced meanwhile: `busy` says which).
  Result<bool> TakeOpen(int fd, bool created, bool read_only, bool& busy);

  std::string target_;
  std::string shown_;  // what the messages name
  std::string lock_path_;
  int fd_ = -1;
};

// The lock file's path for `path` (after following a symbolic link): "dir/.name.lock".
std::string LockPathOf(const std::string& path);

// For AtomicFile::Create: when this process holds the lock of `target` (a path already followed
// through a symbolic link), appends `temp_name` (an element in the directory of `target`) to the
// lock file's record before the temporary is made; nothing when the lock is not held. Fails when
// the record cannot be written (the temporary must then not be made).
Error RecordTemporary(const std::string& target, const std::string& temp_name);
// Takes back the record of a temporary that could not be made under `temp_name` (the name was
// taken meanwhile): a name never made by the holder must not be removed in its stead.
void ForgetTemporary(const std::string& target, const std::string& temp_name);

}  // namespace vyx::platform::fs
