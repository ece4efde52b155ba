#include "pkg/tarutil/tarutil.h"

#include <fmt/format.h>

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
    e.mode = info->Mode & 07777;
    e.mtime = info->ModTime;
    e.uid = info->Uid;
    e.gid = info->Gid;
  }
  return impl_->tar->AddHeader(e, size);
}

Error StreamWriter::Write(std::string_view data) { return impl_->tar->WriteData(data); }

Error StreamWriter::Close() {
  auto done = impl_->tar->Finish();
  if (!done) return done.error();
  return impl_->gz->Close();
}

namespace {

Result<std::string> Pack(const std::vector<File>& files, HeaderStyle style) {
  std::string out;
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
  a.Size = static_cast<int64_t>(data->size());
  a.Data = std::move(*data);
  return a;
}

Result<std::string> CreateTarForDev(const std::vector<File>& files) { return Pack(files, HeaderStyle::Minimal); }

}  // namespace vyx::pkg::tarutil
