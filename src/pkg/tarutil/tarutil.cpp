/*
 * Reads and writes gzip-compressed tars, whole in memory or piece by piece. One reading path
 * returns complete members; the other pushes them through a caller's sink while counting bytes
 * against a bound. Both in-memory builders go through Pack, which drives a StreamWriter: its tar
 * layer feeds a gzip layer, and that feeds the sink. A member is begun before its data is written,
 * and Close comes last.
 */
#include "pkg/tarutil/tarutil.h"

#include <fmt/format.h>

#include <algorithm>

namespace vyx::pkg::tarutil {

namespace arc = platform::archive;

Result<std::vector<File>> Unpack(std::string_view data) {
  auto r = arc::Reader::Open(data, arc::Format::TarGz);
  if (!r) return r.error();
  std::vector<File> out;
  arc::Entry e;
  while (true) {
    auto more = r->Next(e);
    if (!more) return more.error();
    if (!*more) return out;
    if (e.type == arc::EntryType::Directory) continue;
    // A hard link reads as a regular file that names another: it is no regular file here.
    if (e.type != arc::EntryType::Regular) {
      return common::New(fmt::format("Unknown file type for file {}", e.name));
    }
    out.push_back(File{std::move(e.name), std::nullopt, std::move(e.content)});
  }
}

const Error ErrTooLarge = common::New("archive too large");

Error UnpackStream(int fd, uint64_t max_unpacked, MemberSink& sink) {
  auto r = arc::Reader::Open(fd, arc::Format::TarGz);
  if (!r) return r.error();
  uint64_t content = 0;
  auto too_large = [&] {
    return common::Wrap(fmt::format("archive unpacks to more than {} bytes", max_unpacked), ErrTooLarge);
  };
  auto unpacked = [&] { return std::max(content, r->DecompressedBytes()); };
  char buf[64 * 1024];
  arc::Entry e;
  while (true) {
    auto more = r->NextHeader(e);
    if (!more) return more.error();
    if (!*more) return nullptr;
    // Checked right after the header, so an archive made of nothing but headers also reaches the
    // bound.
    if (unpacked() > max_unpacked) return too_large();
    if (e.type != arc::EntryType::Directory && e.type != arc::EntryType::Regular) {
      return common::New(fmt::format("Unknown file type for file {}", e.name));
    }
    const bool regular = e.type == arc::EntryType::Regular;
    if (regular) {
      // Compares with the room left instead of adding, so a huge size cannot overflow. With a
      // bound of 100 and 60 bytes counted, a size of 40 passes and 41 is refused.
      if (e.size < 0 || static_cast<uint64_t>(e.size) > max_unpacked - content) return too_large();
      if (Error err = sink.Begin(e.name)) return err;
    }
    while (true) {
      auto got = r->ReadData(buf, sizeof buf);
      if (!got) return got.error();
      if (*got == 0) break;
      // Testing before adding keeps `content` at or below the bound; otherwise the unsigned
      // subtraction would wrap to a huge allowance.
      if (*got > max_unpacked - content) return too_large();
      content += *got;
      if (!regular) continue;
      if (Error err = sink.Write(std::string_view(buf, *got))) return err;
    }
    // Reading the data may have raised the decompressed count. A refusal here, like a failed read
    // or write, leaves the sink with a Begin but no End.
    if (unpacked() > max_unpacked) return too_large();
    if (regular) {
      if (Error err = sink.End()) return err;
    }
  }
}

// The tar writer's callback holds a raw pointer to the gzip writer. Keep `tar` declared after
// `gz`, so that it is destroyed first.
struct StreamWriter::Impl {
  HeaderStyle style = HeaderStyle::FromFileInfo;
  std::unique_ptr<arc::GzipWriter> gz;
  std::optional<arc::Writer> tar;
};

StreamWriter::~StreamWriter() = default;

Result<std::unique_ptr<StreamWriter>> StreamWriter::Open(arc::Sink sink, HeaderStyle style, arc::GzipOptions gzip) {
  std::unique_ptr<StreamWriter> w(new StreamWriter());
  w->impl_ = std::make_unique<Impl>();
  w->impl_->style = style;
  w->impl_->gz = std::make_unique<arc::GzipWriter>(std::move(sink), gzip);
  arc::GzipWriter* gz = w->impl_->gz.get();
  auto tar = arc::Writer::Create(arc::Format::Tar, [gz](std::string_view piece) { return gz->Write(piece); });
  if (!tar) return tar.error();
  w->impl_->tar.emplace(std::move(*tar));
  return w;
}

Error StreamWriter::Begin(const std::string& path, const FileInfo* info, int64_t size) {
  arc::Entry e;
  e.name = path;
  e.type = arc::EntryType::Regular;
  if (impl_->style == HeaderStyle::Minimal) {
    e.mode = 0600;
  } else if (info) {
    // The mask drops file type bits: 0100755 becomes 0755.
    e.mode = info->Mode & 07777;
    e.mtime = info->ModTime;
    e.uid = info->Uid;
    e.gid = info->Gid;
  }
  return impl_->tar->AddHeader(e, size);
}

Error StreamWriter::Write(std::string_view data) { return impl_->tar->WriteData(data); }

Error StreamWriter::Close() {
  // Finish must come first: what it still writes passes through the gzip writer, which has to be
  // open.
  auto done = impl_->tar->Finish();
  if (!done) return done.error();
  return impl_->gz->Close();
}

namespace {

Result<std::string> Pack(const std::vector<File>& files, HeaderStyle style) {
  std::string out;
  // The sink appends to `out` by reference, so `out` is declared before the writer and outlives
  // it.
  auto w = StreamWriter::Open(
      [&out](std::string_view piece) -> Error {
        out.append(piece);
        return nullptr;
      },
      style);
  if (!w) return w.error();
  for (const File& f : files) {
    if (Error err = (*w)->Begin(f.Path, f.Header ? &*f.Header : nullptr, static_cast<int64_t>(f.Content.size()))) {
      return err;
    }
    if (Error err = (*w)->Write(f.Content)) return err;
  }
  if (Error err = (*w)->Close()) return err;
  return out;
}

}  // namespace

Result<Archive> Create(const std::vector<File>& files) {
  auto data = Pack(files, HeaderStyle::FromFileInfo);
  if (!data) return data.error();
  Archive a;
  // The size is read before the next line moves the data away.
  a.Size = static_cast<int64_t>(data->size());
  a.Data = std::move(*data);
  return a;
}

Result<std::string> CreateTarForDev(const std::vector<File>& files) { return Pack(files, HeaderStyle::Minimal); }

}  // namespace vyx::pkg::tarutil
