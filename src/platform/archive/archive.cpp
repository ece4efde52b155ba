/*
 * Reads and writes tar, gzip-compressed tar and zip archives through libarchive, translating
 * between its entries and Entry. A Reader is opened on memory or a descriptor, then stepped with
 * NextHeader and ReadData, or with Next, which also loads the content. A Writer takes a header
 * followed by its data, or both through Add, and sends the bytes to a string or a caller's sink;
 * Finish must come last, since it completes the archive. Each object owns one library handle, and
 * a null handle in a Writer means closed. JoinInside separately maps entry names to paths below a
 * directory.
 */
#include "platform/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "common/base/quote.h"
#include "platform/fs/fs.h"

namespace vyx::platform::archive {
namespace {

// The message belongs to the handle, so this must run before the handle is freed. A null handle or
// a missing message gives the fallback text.
Error LibError(struct archive* a, const char* what) {
  const char* msg = a ? archive_error_string(a) : nullptr;
  return common::New(fmt::format("{}: {}", what, msg ? msg : "unknown archive error"));
}

EntryType TypeOf(struct archive_entry* e) {
  // Hard links are told by their link target, not by a file type, so this test has to precede the
  // switch; otherwise they would be reported by whatever type they carry.
  if (archive_entry_hardlink(e) != nullptr) return EntryType::HardLink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG: return EntryType::Regular;
    case AE_IFDIR: return EntryType::Directory;
    case AE_IFLNK: return EntryType::Symlink;
    case AE_IFCHR: return EntryType::CharDevice;
    case AE_IFBLK: return EntryType::BlockDevice;
    case AE_IFIFO: return EntryType::Fifo;
    case AE_IFSOCK: return EntryType::Socket;
    default: return EntryType::Other;
  }
}

unsigned FileTypeOf(EntryType t) {
  switch (t) {
    case EntryType::Directory: return AE_IFDIR;
    case EntryType::Symlink: return AE_IFLNK;
    case EntryType::CharDevice: return AE_IFCHR;
    case EntryType::BlockDevice: return AE_IFBLK;
    case EntryType::Fifo: return AE_IFIFO;
    case EntryType::Socket: return AE_IFSOCK;
    // Types without a constant of their own are written as regular files. Hard links do not get
    // here, as AddHeader sets their type itself.
    default: return AE_IFREG;
  }
}

la_ssize_t WriteToString(struct archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

// Lives on the heap because libarchive keeps its address as callback data, which must stay valid
// when the Writer is moved. The error field holds the sink's first failure.
struct Writer::SinkState {
  ByteSink sink;
  Error err;
};

namespace {

la_ssize_t WriteToSink(struct archive* a, void* client, const void* buf, size_t n) {
  auto* st = static_cast<Writer::SinkState*>(client);
  // After one failure the sink is not called again, even if libarchive tries to flush more while
  // closing.
  if (st->err) return -1;
  if (Error e = st->sink(std::string_view(static_cast<const char*>(buf), n))) {
    st->err = std::move(e);
    archive_set_error(a, EIO, "%s", common::TextOf(st->err).c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

}  // namespace

// Gives the tar type digit; sockets and other types have none here and yield '?'.
char Entry::TypeFlag() const {
  switch (type) {
    case EntryType::Regular: return '0';
    case EntryType::HardLink: return '1';
    case EntryType::Symlink: return '2';
    case EntryType::CharDevice: return '3';
    case EntryType::BlockDevice: return '4';
    case EntryType::Directory: return '5';
    case EntryType::Fifo: return '6';
    default: return '?';
  }
}

// Clearing the source's handle leaves a single owner; otherwise both destructors would free it.
Reader::Reader(Reader&& o) noexcept : a_(o.a_), data_(o.data_) { o.a_ = nullptr; }
Reader& Reader::operator=(Reader&& o) noexcept {
  if (this != &o) {
    if (a_) archive_read_free(a_);
    a_ = o.a_;
    data_ = o.data_;
    o.a_ = nullptr;
  }
  return *this;
}
Reader::~Reader() {
  if (a_) archive_read_free(a_);
}

Error Reader::open(Format format) {
  a_ = archive_read_new();
  if (!a_) return common::New("could not allocate archive reader");
  switch (format) {
    case Format::Tar:
      archive_read_support_format_tar(a_);
      break;
    case Format::TarGz:
      archive_read_support_filter_gzip(a_);
      archive_read_support_format_tar(a_);
      break;
    case Format::Zip:
      // The seekable zip reader works from the directory at the end of the archive, so a
      // descriptor passed to Open must support seeking.
      archive_read_support_format_zip_seekable(a_);
      break;
  }
  return nullptr;
}

namespace {

Error CheckFilter(struct archive* a, Format format) {
  // Enabling the gzip filter only permits compression: a plain tar would open as well, with no
  // filter active. Filter 0 is the one nearest the tar data, so its code shows whether gzip is
  // really in use. The filters are known only once the archive is open.
  if (format == Format::TarGz && archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) {
    return common::New("could not open archive: not gzip-compressed");
  }
  return nullptr;
}

}  // namespace

Result<Reader> Reader::Open(std::string_view data, Format format) {
  Reader r;
  if (Error err = r.open(format)) return err;
  // The bytes are not copied, so the caller must keep them alive as long as the Reader is used.
  r.data_ = data;
  if (archive_read_open_memory(r.a_, data.data(), data.size()) != ARCHIVE_OK) {
    return LibError(r.a_, "could not open archive");
  }
  if (Error err = CheckFilter(r.a_, format)) return err;
  return r;
}

Result<Reader> Reader::Open(int fd, Format format) {
  Reader r;
  if (Error err = r.open(format)) return err;
  if (archive_read_open_fd(r.a_, fd, 64 * 1024) != ARCHIVE_OK) return LibError(r.a_, "could not open archive");
  if (Error err = CheckFilter(r.a_, format)) return err;
  return r;
}

Result<bool> Reader::NextHeader(Entry& out) {
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return false;
  // A warning still delivers a usable entry, so it counts as success; other codes end in an error.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return LibError(a_, "could not read archive entry");
  // Filling a fresh Entry drops leftovers such as old content when the caller reuses one object,
  // and leaves it untouched at the end of the archive or on error.
  Entry n;
  const char* name = archive_entry_pathname(e);
  n.name = name ? name : "";
  n.type = TypeOf(e);
  n.mode = static_cast<uint32_t>(archive_entry_perm(e));
  if (n.type == EntryType::HardLink) {
    n.linkname = archive_entry_hardlink(e);
  } else if (const char* l = archive_entry_symlink(e)) {
    n.linkname = l;
  }
  n.mtime = archive_entry_mtime(e);
  n.uid = archive_entry_uid(e);
  n.gid = archive_entry_gid(e);
  if (const char* u = archive_entry_uname(e)) n.uname = u;
  if (const char* g = archive_entry_gname(e)) n.gname = g;
  // Zero can also mean that the archive gave no size, so the real length is known only by reading
  // the data to its end.
  n.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
  out = std::move(n);
  return true;
}

// Returns 0 at the end of the entry's data, which is how Next knows when to stop.
Result<size_t> Reader::ReadData(char* buf, size_t cap) {
  la_ssize_t got = archive_read_data(a_, buf, cap);
  if (got < 0) return LibError(a_, "could not read archive entry data");
  return static_cast<size_t>(got);
}

uint64_t Reader::DecompressedBytes() const {
  la_int64_t n = archive_filter_bytes(a_, 0);
  // Filter 0 counts bytes after decompression. A negative count would turn into a huge number in
  // the unsigned result, so it becomes 0.
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

Result<bool> Reader::Next(Entry& out) {
  auto more = NextHeader(out);
  if (!more || !*more) return more;
  // Only regular files have their content loaded, and it is held in memory whole; NextHeader has
  // just reset it, so appending starts from empty.
  if (out.type == EntryType::Regular) {
    char buf[64 * 1024];
    while (true) {
      auto got = ReadData(buf, sizeof buf);
      if (!got) return got.error();
      if (*got == 0) break;
      out.content.append(buf, *got);
    }
  }
  return true;
}

Writer::Writer(Writer&& o) noexcept : a_(o.a_), out_(std::move(o.out_)), sink_(std::move(o.sink_)) { o.a_ = nullptr; }
Writer& Writer::operator=(Writer&& o) noexcept {
  if (this != &o) {
    // Freeing may still flush output through the callback, so the old handle goes before the
    // string or sink state it writes to is replaced. The destructor keeps the same order, as
    // members outlive its body.
    if (a_) archive_write_free(a_);
    a_ = o.a_;
    out_ = std::move(o.out_);
    sink_ = std::move(o.sink_);
    o.a_ = nullptr;
  }
  return *this;
}
Writer::~Writer() {
  if (a_) archive_write_free(a_);
}

Result<Writer> Writer::Create(Format format) {
  Writer w;
  // The buffer must exist before open, which hands its address to libarchive; being on the heap,
  // it keeps that address when the Writer is moved.
  w.out_ = std::make_unique<std::string>();
  if (Error err = w.open(format)) return err;
  return w;
}

Result<Writer> Writer::Create(Format format, ByteSink sink) {
  Writer w;
  w.sink_ = std::make_unique<SinkState>();
  w.sink_->sink = std::move(sink);
  if (Error err = w.open(format)) return err;
  return w;
}

Error Writer::open(Format format) {
  a_ = archive_write_new();
  if (!a_) return common::New("could not allocate archive writer");
  int rc = ARCHIVE_OK;
  switch (format) {
    case Format::Tar:
      rc = archive_write_set_format_pax_restricted(a_);
      break;
    case Format::TarGz:
      rc = archive_write_set_format_pax_restricted(a_);
      if (rc == ARCHIVE_OK) rc = archive_write_add_filter_gzip(a_);
      break;
    case Format::Zip:
      rc = archive_write_set_format_zip(a_);
      break;
  }
  if (rc != ARCHIVE_OK) return LibError(a_, "could not set up archive writer");
  // Write whole blocks straight through; no padding of the last block beyond the format's own.
  archive_write_set_bytes_in_last_block(a_, 1);
  // The presence of a sink alone decides where output goes, so Create has to set sink_ or out_
  // before calling open.
  int orc = sink_ ? archive_write_open2(a_, sink_.get(), nullptr, WriteToSink, nullptr, nullptr)
                  : archive_write_open2(a_, out_.get(), nullptr, WriteToString, nullptr, nullptr);
  if (orc != ARCHIVE_OK) return LibError(a_, "could not open archive writer");
  return nullptr;
}

Error Writer::libError(const char* what) const {
  // The sink's own Error is returned as it is, so callers see the original failure instead of the
  // text libarchive made of it.
  if (sink_ && sink_->err) return sink_->err;
  return LibError(a_, what);
}

// The size must be known up front because it is stored ahead of the data; WriteData then supplies
// that many bytes. Types other than regular files are recorded with size 0 whatever the caller
// passes.
Error Writer::AddHeader(const Entry& in, int64_t size) {
  if (!a_) return common::New("archive writer is closed");
  struct archive_entry* e = archive_entry_new();
  if (!e) return common::New("could not allocate archive entry");
  archive_entry_set_pathname(e, in.name.c_str());
  if (in.type == EntryType::HardLink) {
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_hardlink(e, in.linkname.c_str());
  } else {
    archive_entry_set_filetype(e, FileTypeOf(in.type));
    if (in.type == EntryType::Symlink) archive_entry_set_symlink(e, in.linkname.c_str());
  }
  // Keeps the permission, setuid, setgid and sticky bits and drops file type bits: 0100644 becomes
  // 0644.
  archive_entry_set_perm(e, static_cast<mode_t>(in.mode & 07777));
  archive_entry_set_mtime(e, in.mtime, 0);
  archive_entry_set_uid(e, in.uid);
  archive_entry_set_gid(e, in.gid);
  if (!in.uname.empty()) archive_entry_set_uname(e, in.uname.c_str());
  if (!in.gname.empty()) archive_entry_set_gname(e, in.gname.c_str());
  archive_entry_set_size(e, in.type == EntryType::Regular ? static_cast<la_int64_t>(size) : 0);
  int rc = archive_write_header(a_, e);
  // Freed before the result is checked so that the error path does not leak it; the error text is
  // held by the archive handle.
  archive_entry_free(e);
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return libError("could not write archive entry");
  return nullptr;
}

Error Writer::WriteData(std::string_view data) {
  if (!a_) return common::New("archive writer is closed");
  while (!data.empty()) {
    la_ssize_t n = archive_write_data(a_, data.data(), data.size());
    // libarchive may take fewer bytes than offered, hence the loop. Zero counts as failure, or the
    // loop would never end: with a declared tar size of 5 and 8 bytes given, the first call takes
    // 5 and the next takes none.
    if (n <= 0) return libError("could not write archive entry data");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return nullptr;
}

Error Writer::Add(const Entry& in) {
  bool hasData = in.type == EntryType::Regular;
  if (Error err = AddHeader(in, hasData ? static_cast<int64_t>(in.content.size()) : 0)) return err;
  if (hasData) return WriteData(in.content);
  return nullptr;
}

Result<std::string> Writer::Finish() {
  if (!a_) return common::New("archive writer is closed");
  // Closing writes the end of the archive and flushes compression, so late write failures surface
  // here. The error is fetched before the handle is freed, because its text lives there.
  int rc = archive_write_close(a_);
  Error err = rc == ARCHIVE_OK ? nullptr : libError("could not finish archive");
  archive_write_free(a_);
  a_ = nullptr;
  if (err) return err;
  // With a sink the bytes have already been delivered, so the result is an empty string.
  if (!out_) return std::string();
  return std::move(*out_);
}

// Joins an entry name to dir, refusing empty and absolute names and those that climb out. Below
// "/t", "a/../b" gives "/t/b", while "a/../../x" reduces to "../x" and is refused. This works on
// the text alone and does not look at symlinks on disk.
Result<std::string> JoinInside(std::string_view dir, std::string_view name) {
  auto refuse = [&] { return common::New(fmt::format("illegal file path in archive: {}", common::Quote(name))); };
  if (name.empty() || name[0] == '/' || name[0] == '\\') return refuse();
  std::string base = fs::Clean(dir);
  // Resolve ".." against the entry name alone, so that climbing above the target shows.
  std::string rel = fs::Clean(name);
  // Comparing with "../" rather than ".." lets ordinary names such as "..x" through.
  if (rel == ".." || rel.rfind("../", 0) == 0) return refuse();
  std::string joined = fs::Join(base, rel);
  // The added slash stops "/t" from matching "/tmp/x". A base of "/" already ends in one, and "//"
  // would match no joined path.
  if (joined != base && joined.rfind(base == "/" ? base : base + "/", 0) != 0) return refuse();
  return joined;
}

}  // namespace vyx::platform::archive
