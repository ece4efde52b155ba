/*
 * Reads a plugin archive into memory while hashing it, then unpacks it by the type its content
 * shows. Downloader::Get runs download first and extractArchive second, so an extractor receives
 * bytes only after their digest has matched. extractArchive picks the extractor from a table keyed
 * by media type, and the extractors create their files and directories through the caller's
 * StagingWriter. The zip and tar extractors turn entry names into paths with EntryPath, while the
 * single-file one checks the name taken from the address. On failure each level adds its operation
 * name with E, and often a text with Errorf.
 */
#include "plugins/download/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

#include "common/base/hex.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/archive/archive.h"
#include "platform/fs/fs.h"
#include "platform/hash/hash.h"
#include "platform/sniff/sniff.h"
#include "platform/fs/path_error.h"

namespace vyx::plugins::download {

using common::Errorf;
using common::interror::E;
namespace arc = platform::archive;
namespace pfs = platform::fs;

namespace {

// ---- fetchers ----

class FileStream final : public Stream {
 public:
  // The stream owns the descriptor from here on and closes it when destroyed, so the code that
  // opened it must not close it.
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override { ::close(fd_); }
  Result<size_t> Read(char* buf, size_t n) override {
    // A read interrupted by a signal is simply repeated. A count below n is a normal result, and 0
    // means the end of the file.
    while (true) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      // The stream knows just its descriptor, so the error says "archive" where a path would
      // stand.
      if (errno != EINTR) return platform::fs::MakePathError("read", "archive", errno);
    }
  }

 private:
  int fd_;
};

class FileFetcher final : public Fetcher {
 public:
  explicit FileFetcher(std::string path) : f_(std::move(path)) {}
  // The address is ignored. Each call opens the file anew, so the stream starts at the first byte.
  Result<std::unique_ptr<Stream>> Get(const std::string&) override {
    // Close-on-exec keeps the descriptor out of programs this process may start.
    int fd = ::open(f_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return E("download.fileFetcher.Get",
               Errorf("failed to open archive file {} for reading: {}", common::Quote(f_), platform::fs::MakePathError("open", f_, errno)));
    }
    return std::unique_ptr<Stream>(std::make_unique<FileStream>(fd));
  }

 private:
  std::string f_;
};

// ---- verifier ----

class Sha256Verifier final : public Verifier {
 public:
  // Turns two digits at a time into one byte: "4f" gives 4 << 4 | 15, which is 0x4f. Text that
  // decodes to any length other than 32 bytes cannot equal a SHA-256 sum, so Verify reports it as
  // a mismatch; an empty digest does not switch the check off.
  explicit Sha256Verifier(const std::string& hex) {
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      auto nib = [](char c) { return std::max(common::HexDigit(c), 0); };  // a stray character counts as 0
      wanted_.push_back(static_cast<char>(nib(hex[i]) << 4 | nib(hex[i + 1])));
    }
  }
  void Write(std::string_view data) override { hash_.Write(data); }
  // Must run after the last Write. The comparison is on raw bytes, and the message encodes the
  // decoded digest again instead of quoting the text that was given.
  Error Verify() override {
    std::string actual = hash_.Sum();
    if (actual != wanted_) {
      return E("download.sha256Verifier.Verify",
               common::New(fmt::format("checksum does not match, want: {}, got {}", common::HexEncode(wanted_),
                                       common::HexEncode(actual))));
    }
    return nullptr;
  }

 private:
  std::string wanted_;
  // Holds the running hash. Nothing here resets it, so one verifier, and with it one Downloader,
  // serves one archive.
  platform::hash::Hasher hash_{platform::hash::Algorithm::Sha256};
};

// ---- writing files ----

// Creates or empties `path` (never following a link there) with `mode` and writes `data`, through
// the staging directory's writer.
Error WriteNew(const pfs::StagingWriter& files, const std::string& path, std::string_view data, mode_t mode,
               bool* openFailed) {
  *openFailed = false;
  // The flag lets callers word a failed creation differently from a failed write; it is set before
  // the error is returned.
  auto f = files.Open(path, mode);
  if (!f.ok()) {
    *openFailed = true;
    return f.error();
  }
  // The file is closed even when the write failed. The write error wins as the earlier cause, but
  // a close error alone still fails the call, because a delayed write error may first show there.
  Error err = f->Write(data);
  Error closed = f->Close();
  return err ? err : closed;
}

// The checked target path of an archive entry: the suspicious-name rules, then a lexical join that
// must stay inside the target directory.
Result<std::string> EntryPath(const std::string& targetDir, const std::string& name) {
  // Names are checked before the join, since joining could fold ".." away. An error of the join
  // gets the same operation name, so both kinds of refusal look alike in the chain.
  if (Error err = suspiciousPath(name)) return err;
  auto p = arc::JoinInside(targetDir, name);
  if (!p) return E("download.suspiciousPath", p.error());
  return *p;
}

// Makes directories only for directory entries, never the parents of a file: "bin/tool" without an
// earlier "bin/" entry fails when the file is created. The unnamed parameter is the file name,
// kept so that all extractors share one signature.
Error extractZIP(const pfs::StagingWriter& files, const std::string& targetDir, const std::string&, std::string_view data) {
  const char* op = "download.extractZIP";
  auto r = arc::Reader::Open(data, arc::Format::Zip);
  if (!r) return E(op, r.error());
  arc::Entry e;
  while (true) {
    auto more = r->Next(e);
    if (!more) return E(op, Errorf("could not open inflating zip file: {}", more.error()));
    if (!*more) return nullptr;
    auto path = EntryPath(targetDir, e.name);
    if (!path) return E(op, path.error());
    // A trailing slash marks a directory in a zip archive, whatever type the entry reports.
    bool isDir = (!e.name.empty() && e.name.back() == '/') || e.type == arc::EntryType::Directory;
    if (isDir) {
      if (Error err = files.MkdirAll(*path, arc::ModeOf(e.mode))) {
        return E(op, Errorf("can't create directory tree: {}", err));
      }
      continue;
    }
    // A zip symbolic link is stored as a regular file holding the link's text.
    std::string_view content = e.type == arc::EntryType::Symlink ? std::string_view(e.linkname) : e.content;
    bool openFailed = false;
    if (Error err = WriteNew(files, *path, content, arc::ModeOf(e.mode), &openFailed)) {
      if (openFailed) return E(op, Errorf("can't create file in zip destination dir: {}", err));
      return E(op, Errorf("can't copy content to zip destination file: {}", err));
    }
  }
}

// Unlike the zip extractor, this makes the parents of each regular file, so directory entries are
// optional. An error stops at that entry and leaves the earlier ones on disk.
Error extractTARGZ(const pfs::StagingWriter& files, const std::string& targetDir, const std::string&,
                   std::string_view data) {
  const char* op = "download.extractTARGZ";
  auto r = arc::Reader::Open(data, arc::Format::TarGz);
  if (!r) return E(op, Errorf("failed to create gzip reader: {}", r.error()));
  arc::Entry e;
  while (true) {
    auto more = r->Next(e);
    if (!more) return E(op, Errorf("tar extraction error: {}", more.error()));
    if (!*more) return nullptr;
    // This entry carries metadata of the pax format, not a file of the plugin, so it is skipped
    // before any name check.
    if (e.name == "pax_global_header") continue;
    auto path = EntryPath(targetDir, e.name);
    if (!path) return E(op, path.error());
    if (e.type == arc::EntryType::Regular) {
      std::string parent = *path;
      // Cuts the path at its last slash: "/t/out/bin/tool" becomes "/t/out/bin". When that slash
      // is the first character, as in "/tool", one character is kept so that the parent is "/" and
      // not empty.
      parent.resize(parent.rfind('/') == 0 ? 1 : parent.rfind('/'));
      if (Error err = files.MkdirAll(parent, 0755)) return E(op, Errorf("failed to create directory for tar: {}", err));
      bool openFailed = false;
      // A repeated name empties and rewrites the earlier file, so the last entry wins.
      if (Error err = WriteNew(files, *path, e.content, arc::ModeOf(e.mode), &openFailed)) {
        if (openFailed) return E(op, Errorf("failed to create file {}: {}", common::Quote(*path), err));
        return E(op, Errorf("failed to copy {} from tar into file: {}", common::Quote(e.name), err));
      }
    } else if (e.type == arc::EntryType::Directory) {
      if (Error err = files.MkdirAll(*path, arc::ModeOf(e.mode))) {
        return E(op, Errorf("failed to create directory from tar: {}", err));
      }
    } else {
      // Links and special files are refused, not skipped. The type is printed as the number of its
      // tar flag character: a symbolic link, '2', shows as 50.
      return E(op, common::New(fmt::format("unable to handle file type {} for {} in tar",
                                           static_cast<int>(e.TypeFlag()), common::Quote(e.name))));
    }
  }
}

Error extractOctetStream(const pfs::StagingWriter& files, const std::string& targetDir, const std::string& fileName,
                         std::string_view data) {
  const char* op = "download.extractOctetStream";
  // No entry will create the target directory in this case, so it is made here.
  if (Error err = files.MkdirAll(targetDir, 0755)) return E(op, Errorf("failed to create directory for tar: {}", err));
  // The name comes from the address: it must name one file inside the target directory.
  if (!platform::fs::IsSingleElement(fileName)) {
    return E(op, common::New(fmt::format("refusing to unpack archive with suspicious entry {}", common::Quote(fileName))));
  }
  std::string path = platform::fs::Join(targetDir, fileName);
  bool openFailed = false;
  // The file is the plugin's executable, so it asks for all permission bits and leaves the umask
  // to trim them: 022 gives 0755.
  if (Error err = WriteNew(files, path, data, 0777, &openFailed)) {
    if (openFailed) return E(op, Errorf("failed to create file {}: {}", common::Quote(path), err));
    return E(op, Errorf("failed to copy {} into file: {}", common::Quote(fileName), err));
  }
  return nullptr;
}

using Extractor =
    std::function<Error(const pfs::StagingWriter&, const std::string&, const std::string&, std::string_view)>;

// Built on the first call and shared afterwards. A type without a row is refused by
// extractArchive, so supporting a new format starts with a row here.
const std::map<std::string, Extractor>& Extractors() {
  static const std::map<std::string, Extractor> table = {
      {"application/zip", extractZIP},
      {"application/x-gzip", extractTARGZ},
      {"application/octet-stream", extractOctetStream},
      {"application/x-ms-dos-executable", extractOctetStream},
  };
  return table;
}

}  // namespace

std::unique_ptr<Fetcher> NewFileFetcher(const std::string& path) { return std::make_unique<FileFetcher>(path); }

std::unique_ptr<Verifier> NewSha256Verifier(const std::string& hexDigest) {
  return std::make_unique<Sha256Verifier>(hexDigest);
}

// Looks for ".." anywhere in the name, not just as a path element, so "a..b" is refused too. An
// empty name passes both tests and is left to the join in EntryPath.
Error suspiciousPath(const std::string& name) {
  if (name.find("..") != std::string::npos) {
    return E("download.suspiciousPath",
             common::New(fmt::format("refusing to unpack archive with suspicious entry {}", common::Quote(name))));
  }
  // A leading backslash counts as absolute because it starts at the drive's root on Windows.
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
    return E("download.suspiciousPath",
             common::New(fmt::format("refusing to unpack archive with absolute entry {}", common::Quote(name))));
  }
  return nullptr;
}

// Each chunk goes to both the verifier and the buffer, so the digest covers exactly the bytes
// returned. On a mismatch the buffer is dropped and the caller gets just the error.
Result<std::string> download(const std::string& address, Fetcher& f, Verifier& v) {
  const char* op = "download.download";
  auto stream = f.Get(address);
  if (!stream) return E(op, Errorf("failed to obtain plugin archive: {}", stream.error()));
  std::string data;
  {
    std::unique_ptr<Stream> s = std::move(*stream);  // closed on every way out of this block
    char buf[64 * 1024];
    while (true) {
      auto n = s->Read(buf, sizeof buf);
      if (!n) return E(op, Errorf("could not read archive: {}", n.error()));
      if (*n == 0) break;
      v.Write(std::string_view(buf, *n));
      data.append(buf, *n);
    }
  }
  if (Error err = v.Verify()) return E(op, err);
  return data;
}

Error extractArchive(const pfs::StagingWriter& files, const std::string& targetDir, const std::string& fileName,
                     std::string_view data) {
  const char* op = "download.extractArchive";
  // The type depends on the content alone, not on the address or its extension. Parameters are
  // removed before the lookup, so "text/plain; charset=utf-8" would be looked up as "text/plain".
  // Shorter data is sniffed as it is.
  std::string type = platform::sniff::MediaType(platform::sniff::DetectContentType(data.substr(0, 512)));
  auto it = Extractors().find(type);
  if (it == Extractors().end()) {
    return E(op, common::New(fmt::format("mime type {} for archive file is not a supported archive format", common::Quote(type))));
  }
  if (Error err = it->second(files, targetDir, fileName, data)) return E(op, Errorf("failed to extract file: {}", err));
  return nullptr;
}

// The archive string stays alive in this frame until unpacking ends, which matters because the
// extractors work on views of it.
Error Downloader::Get(const std::string& address, const std::string& targetDir, const pfs::StagingWriter& files) {
  auto data = download(address, *fetcher_, *verifier_);
  if (!data) return E("download.Downloader.Get", data.error());
  size_t cut = address.find_last_of("/\\");
  std::string fileName = cut == std::string::npos ? address : address.substr(cut + 1);
  if (Error err = extractArchive(files, targetDir, fileName, *data)) return E("download.Downloader.Get", err);
  return nullptr;
}

}  // namespace vyx::plugins::download
