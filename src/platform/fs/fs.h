// File-system helpers every part of the tool shares: crash-safe rewrites of files, lexical path
// joining and the user's home directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "platform/fs/temp_path.h"

namespace vyx::platform::fs {

// A file written under a temporary name in the target's directory and renamed over the target
// only by Commit. Until Commit succeeds the target is untouched; an object destroyed without a
// successful Commit removes its temporary file. When the target exists, its permission bits are
// kept; a new file gets `new_mode`. A target that is a symbolic link is followed: the file it
// points to is replaced and the link stays.
class AtomicFile {
 public:
  // Creates the temporary file next to `path`. When this process holds the lock of `path`
  // (FileLock), the temporary's name is recorded in the lock file before the file is made, so
  // that a kill at any moment leaves nothing the next holder does not know to remove.
  static Result<AtomicFile> Create(const std::string& path, mode_t new_mode = 0644);

  AtomicFile(AtomicFile&& o) noexcept = default;
  AtomicFile& operator=(AtomicFile&& o) noexcept = default;

  // Appends bytes to the temporary file.
  Error Write(std::string_view data);
  // Flushes the data to the disk, gives the file its mode and renames it over the target.
  Error Commit();
  // The final path (after following a symbolic link).
  const std::string& target() const { return target_; }

 private:
  AtomicFile() = default;

  std::string target_;
  TempPath tmp_;  // the descriptor is open for writing until Commit
  mode_t mode_ = 0644;
};

// The directory part of a slash-separated path ("." when there is none, "/" for a root entry) and
// its last element.
std::string DirOf(const std::string& path);
std::string BaseOf(const std::string& path);

// The file a symbolic link `path` points to (resolved fully); `path` itself when it is no link or
// cannot be resolved. AtomicFile and FileLock work on this file.
std::string FollowLink(const std::string& path);

// The temporary files of AtomicFile for `target` are named "." + BaseOf(target) + ".tmp-XXXXXX"
// in its directory; true when `name` (an element) has that shape. A user's file may have it too:
// the shape alone never makes a file the tool's to remove.
bool IsTempFileOf(std::string_view name, std::string_view target_base);

// The one maker of the random part of the names the tool gives its passing files (temporaries,
// backups, staging directories): kRandomLength random letters or digits, as mkstemp(3) puts in
// place of its X's. IsRandomLetters tells such a part when it reads a name back.
inline constexpr size_t kRandomLength = 6;
std::string RandomLetters();
bool IsRandomLetters(std::string_view s);

// Replaces the content of `path` with `data` through an AtomicFile: after a crash, an interrupt or
// a full disk the file holds either its old or its new content, never a part.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode = 0644);

// The whole content of a file. Errors read "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadFile(const std::string& path);

// Appends to `out` what the open `fd` holds from its offset to its end, `out` sized first for a
// regular file (a large one is not copied while it grows). 0, or the errno of the failed read.
int ReadToEnd(int fd, std::string& out);

// Lexical cleaning of a slash-separated path: repeated slashes, "." elements and "name/.." pairs
// are removed; ".." at the start of an absolute path is dropped. The empty path becomes ".".
std::string Clean(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result. Unlike std::filesystem's operator/,
// an absolute element does not replace what comes before it: Join("/a", "/b") is "/a/b".
std::string Join(std::initializer_list<std::string_view> elems);
template <class... S>
std::string Join(const S&... elems) {
  return Join({std::string_view(elems)...});
}

// The path made absolute against the current directory, cleaned.
Result<std::string> Abs(std::string_view path);

// True when `name` can stand as one element of a path: not empty, not "." or "..", and without
// "/", "\\" or NUL.
bool IsSingleElement(std::string_view name);

// The user's home directory: HOME, else USERPROFILE, else HOMEDRIVE followed by HOMEPATH (empty
// variables count as unset). Error when none is set.
Result<std::string> HomeDir();

}  // namespace vyx::platform::fs
