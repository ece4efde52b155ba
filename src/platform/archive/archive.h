// Reading and writing tar, gzip-compressed tar and zip archives in memory, over libarchive, and
// the path checks needed to unpack them safely.
//
// Reading:
//   auto r = archive::Reader::Open(bytes, archive::Format::TarGz);
//   archive::Entry e;
//   while (true) { auto more = r->Next(e); if (!more) ...error...; if (!*more) break; ... e.content ... }
// Each format is read with only its own reader enabled (a zip is never taken for a tar). Zip
// entries come in central-directory order. Next reads an entry's content whole into memory; a
// reader of a file streams instead, a block at a time, with memory independent of the archive:
//   auto r = archive::Reader::Open(fd, archive::Format::TarGz);
//   while (true) { auto more = r->NextHeader(e); ...; while ((n = r->ReadData(buf, cap)) > 0) ... }
//
// Writing:
//   auto w = archive::Writer::Create(archive::Format::TarGz);
//   w->Add(entry); ...; auto bytes = w->Finish();
// or streamed: a tar written to a sink as it is made, each file's data given piece by piece:
//   auto w = archive::Writer::Create(archive::Format::Tar, sink);
//   w->AddHeader(entry, size); w->WriteData(piece); ...; w->Finish();
//
// Unpacking safely: JoinInside refuses entry names that would leave the target directory
// (absolute names, ".." elements); ModeOf masks permissions to 0777 so that no setuid, setgid or
// sticky bit comes from an archive.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/errors.h"

struct archive;

namespace vyx::platform::archive {

enum class Format { Tar, TarGz, Zip };

enum class EntryType { Regular, Directory, Symlink, HardLink, CharDevice, BlockDevice, Fifo, Socket, Other };

struct Entry {
  std::string name;       // the entry's path as stored (a directory may end in "/")
  EntryType type = EntryType::Regular;
  uint32_t mode = 0644;   // permission bits as stored (may include setuid/setgid/sticky)
  std::string linkname;   // target of a symbolic or hard link
  int64_t mtime = 0;      // seconds since the epoch
  std::string content;    // regular files only (left empty by NextHeader)
  int64_t size = 0;       // the content's size as the entry's header gives it
  int64_t uid = 0, gid = 0;
  std::string uname, gname;

  // The tar type flag that stands for this entry's type: '0' regular, '1' hard link, '2' symbolic
  // link, '3' character device, '4' block device, '5' directory, '6' FIFO; '?' otherwise.
  char TypeFlag() const;
};

class Reader {
 public:
  // Opens `data` (which must outlive the reader) as an archive of `format`.
  static Result<Reader> Open(std::string_view data, Format format);

  // Opens the archive read from `fd` (from its current offset; the descriptor stays the caller's
  // and must outlive the reader), a block at a time.
  static Result<Reader> Open(int fd, Format format);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Reads the next entry with its content into `e`: true when one was read, false at the end.
  Result<bool> Next(Entry& e);
  // Reads the next entry's header into `e` (content empty): true when one was read, false at the
  // end. The entry's data follows through ReadData; what is left unread is skipped by the next call.
  Result<bool> NextHeader(Entry& e);
  // Reads up to `cap` bytes of the current entry's data into `buf`: the count, 0 at its end.
  Result<size_t> ReadData(char* buf, size_t cap);
  // The bytes of the archive read so far after decompression (for TarGz: of the tar).
  uint64_t DecompressedBytes() const;

 private:
  Reader() = default;
  Error open(Format format);
  struct archive* a_ = nullptr;
  std::string_view data_;
};

// Receives an archive's bytes in order as they are made; an error stops the writer.
using ByteSink = std::function<Error(std::string_view piece)>;

class Writer {
 public:
  // Tar is written in the POSIX pax format (plain ustar headers where they suffice); TarGz adds a
  // gzip filter; Zip stores entries deflated.
  static Result<Writer> Create(Format format);
  // A writer that hands its bytes to `sink` instead of collecting them; Finish then returns an
  // empty text.
  static Result<Writer> Create(Format format, ByteSink sink);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  Error Add(const Entry& e);
  // Writes the header of a regular file of `size` bytes (the entry's content is not used); its
  // data follows through WriteData, exactly `size` bytes in all.
  Error AddHeader(const Entry& e, int64_t size);
  Error WriteData(std::string_view data);
  // Ends the archive and returns its bytes. The writer cannot be used afterwards.
  Result<std::string> Finish();

 public:
  struct SinkState;

 private:
  Writer() = default;
  Error open(Format format);
  Error libError(const char* what) const;
  struct archive* a_ = nullptr;
  std::unique_ptr<std::string> out_;
  std::unique_ptr<SinkState> sink_;
};

// Joins `name` to `dir` lexically and checks that the result lies inside `dir` (or is `dir`):
// absolute names and names whose ".." elements climb out are refused with
// `illegal file path in archive: "<name>"`.
Result<std::string> JoinInside(std::string_view dir, std::string_view name);

// Permission bits of an archive entry as they may be used on disk: `mode & 0777`.
inline mode_t ModeOf(uint32_t mode) { return static_cast<mode_t>(mode & 0777); }

}  // namespace vyx::platform::archive
