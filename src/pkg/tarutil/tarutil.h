// Gzip-compressed tar archives of in-memory files: reading a package archive into its members
// (Unpack, or UnpackStream a piece at a time from a file), the upload archive of a build context (Create) and an archive whose bytes depend only
// on names and contents (CreateTarForDev). StreamWriter writes the same archives piece by piece
// into a sink, so that a file's data need never be held whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/archive/archive.h"
#include "platform/archive/gzip.h"

namespace vyx::pkg::tarutil {

// A file's information as a directory walk reports it.
struct FileInfo {
  std::string Name;     // the last path element
  int64_t Size = 0;
  uint32_t Mode = 0;    // permission bits (and setuid, setgid, sticky)
  int64_t ModTime = 0;  // seconds since the epoch
  bool IsDir = false;
  int64_t Uid = 0, Gid = 0;
};

// One member of an archive.
struct File {
  // Slash-separated, relative, without a leading "./" or "/" (as stored for an unpacked member).
  std::string Path;
  // The walk's information; absent in the members Unpack returns.
  std::optional<FileInfo> Header;
  std::string Content;
};

// The members of a gzip-compressed tar, in archive order: regular files with their names exactly
// as stored and their whole content; directories are skipped; any other entry type fails with
// "Unknown file type for file <name>". Input that is not gzip fails with the reader's error. Names
// are not checked: a caller that writes members out keeps them inside its directory.
Result<std::vector<File>> Unpack(std::string_view data);

// Receives the members UnpackStream reads: Begin for each regular file (its name exactly as
// stored), then its content through Write, then End (also for an empty file). An error from any
// of them stops the unpack and is returned.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  virtual Error Begin(const std::string& name) = 0;
  virtual Error Write(std::string_view piece) = 0;
  virtual Error End() = 0;
};

// The failure of UnpackStream for an archive whose unpacked size passes its bound (wrapped in an
// error that names the bound); tell it apart with common::Is.
extern const Error ErrTooLarge;

// Reads the gzip-compressed tar from `fd` (from its current offset) as Unpack reads text, and
// hands the members to `sink` a piece at a time: memory stays the same whatever the archive's
// size. The unpacked size (the bytes of the tar after decompression, or of the content handed on
// where that is more, as for sparse members) may be at most `max_unpacked` bytes: a member whose
// stored size passes it is refused before it begins, and no piece that would pass it is handed on.
// The data of skipped entries (directories) is read and counted too.
Error UnpackStream(int fd, uint64_t max_unpacked, MemberSink& sink);

// How StreamWriter fills a member's tar header.
enum class HeaderStyle {
  // From the member's FileInfo: permission bits, size, modification time, owner ids; a regular file.
  FromFileInfo,
  // Name, mode 0600 and size only; everything else zero. Equal members give equal bytes.
  Minimal,
};

// A gzip-compressed tar written to a sink as it is made.
class StreamWriter {
 public:
  static Result<std::unique_ptr<StreamWriter>> Open(platform::archive::Sink sink, HeaderStyle style,
                                                    platform::archive::GzipOptions gzip = {});
  ~StreamWriter();

  // Starts a regular-file member of `size` bytes named `path`; `info` is used by FromFileInfo
  // (absent: mode 0644, time 0). Its data follows through Write, `size` bytes in all.
  Error Begin(const std::string& path, const FileInfo* info, int64_t size);
  Error Write(std::string_view data);
  // Ends the tar and the gzip stream.
  Error Close();

 private:
  StreamWriter() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The result of Create: the complete archive and its size in bytes.
struct Archive {
  int64_t Size = 0;
  std::string Data;
};

// The gzip-compressed tar of `files` in order, headers from each member's FileInfo.
Result<Archive> Create(const std::vector<File>& files);

// The gzip-compressed tar of `files` with minimal headers: equal names and contents give
// byte-identical output whatever the times and modes on disk.
Result<std::string> CreateTarForDev(const std::vector<File>& files);

}  // namespace vyx::pkg::tarutil
