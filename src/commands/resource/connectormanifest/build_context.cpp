/*
 * Packs a build context directory into a gzip-compressed tar held in memory. MakeTar first turns
 * the package's ignore file into a matcher, then opens a stream writer whose sink appends to the
 * archive, and lets Walker feed it one file after another. The size limit sits in the sink, so its
 * error travels back through the writer and the walk to MakeTar, which recognises it and replaces
 * the message. The writer has to be closed before the archive's size is taken.
 */
#include "commands/resource/connectormanifest/build_context.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/base/quote.h"
#include "pkg/connector/connector.h"
#include "platform/fs/path_error.h"
#include "platform/fs/walk.h"

namespace vyx::commands::resource::connectormanifest {

namespace {

namespace ignore = platform::ignore;
using pkg::tarutil::FileInfo;

// The archive grew past the limit; the walk stops at once.
const Error errTooLarge = common::New("archive size limit reached");

Error FileError(const std::string& path, Error cause) { return common::Errorf("error opening file {}: {}", path, cause); }

// Serves one walk. It keeps references to the matcher, writer and logger, so these must outlive
// it, and reuses one 256 KiB buffer for every file.
class Walker {
 public:
  Walker(const std::string& root, const ignore::Matcher& m, pkg::tarutil::StreamWriter& w, const common::Logger& log)
      : root_(root), matcher_(m), w_(w), log_(log), buf_(256 * 1024) {
    // True as soon as one pattern is an exclusion ("!..."); this decides whether whole directories
    // may be skipped.
    for (const auto& p : m.patterns()) has_exceptions_ = has_exceptions_ || p.exclusion;
  }

  Error Run() {
    return platform::fs::Walk(root_, [this](const platform::fs::WalkEntry& e, Error err) -> Error {
      if (err) return err;
      // An empty relative path is the root itself. A directory root gets no entry of its own, and
      // the walk goes on below it.
      if (e.rel.empty()) {
        if (e.type == platform::fs::EntryType::Directory) return nullptr;
        // A build context that is one file: archived under its own name.
        return walk_file(e, root_.substr(root_.rfind('/') + 1));
      }
      if (e.type == platform::fs::EntryType::Directory) {
        // Without exceptions nothing below an excluded directory can come back.
        if (!has_exceptions_ && matcher_.MatchesOrParentMatches(e.rel)) {
          log_.Debug().Msgf("ignoring {}", e.path);
          return platform::fs::SkipDir;
        }
        // Directories are not written, so an empty one leaves no trace in the archive. With
        // exceptions present an excluded directory is still entered: "node_modules" plus
        // "!node_modules/keep.txt" needs the walk to reach keep.txt.
        return nullptr;
      }
      return walk_file(e, e.rel);
    });
  }

 private:
  Error walk_file(const platform::fs::WalkEntry& e, const std::string& rel) {
    // Parents are matched too, because an excluded directory may have been entered for the sake of
    // exceptions. The check comes before the type and link checks, so an ignored FIFO or outward
    // link is no error.
    if (matcher_.MatchesOrParentMatches(rel)) {
      log_.Debug().Msgf("ignoring {}", e.path);
      return nullptr;
    }
    std::string open_path = e.path;
    bool link = e.type == platform::fs::EntryType::Symlink;
    if (link) {
      if (common::Is(e.link_err, platform::fs::ErrLinkOutsideRoot)) {
        return FileError(e.path, common::New("symbolic link leads outside the build context"));
      }
      if (e.link_err) return FileError(e.path, e.link_err);
      // Content comes from the link's target, while the archive name and error texts keep the
      // link's own path. A target that is a directory is turned down by the type check in
      // copyFile.
      open_path = e.target;
    } else if (e.type != platform::fs::EntryType::Regular) {
      return FileError(e.path, common::New("not a regular file"));
    }
    // Non-blocking, so that a FIFO put in place meanwhile cannot hang the open; checked below.
    int fd = ::open(open_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link ? 0 : O_NOFOLLOW));
    if (fd < 0) return FileError(e.path, platform::fs::MakePathError("open", e.path, errno));
    // copyFile returns from several places; the descriptor is closed here for all of them.
    Error err = copyFile(fd, e.path, rel);
    ::close(fd);
    return err;
  }

  Error copyFile(int fd, const std::string& full, const std::string& rel) {
    struct stat st {};
    // Type, size and mode are taken from the open descriptor, not the path, so they describe the
    // very file that is read below.
    if (::fstat(fd, &st) != 0) return FileError(full, platform::fs::MakePathError("stat", full, errno));
    if (!S_ISREG(st.st_mode)) return FileError(full, common::New("not a regular file"));
    FileInfo info;
    info.Name = full.substr(full.rfind('/') + 1);
    info.Size = st.st_size;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100750
    // becomes 0750.
    info.Mode = st.st_mode & 07777;
    info.ModTime = st.st_mtim.tv_sec;
    info.Uid = st.st_uid;
    info.Gid = st.st_gid;
    if (Error e = w_.Begin(ToSlashPath(rel), &info, st.st_size)) return e;
    // The entry was begun with st_size, so exactly that many bytes must follow. A file that grows
    // meanwhile is cut at the old size; one that shrinks is an error. With full reads, 600000
    // bytes arrive as 262144, 262144 and 75712.
    int64_t left = st.st_size;
    while (left > 0) {
      ssize_t n = ::read(fd, buf_.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf_.size()))));
      if (n < 0) {
        // An interrupted read delivered nothing, so `left` stays as it is and the read is
        // repeated.
        if (errno == EINTR) continue;
        return FileError(full, platform::fs::MakePathError("read", full, errno));
      }
      if (n == 0) return FileError(full, common::New("file shrank while it was read"));
      if (Error e = w_.Write(std::string_view(buf_.data(), static_cast<size_t>(n)))) return e;
      left -= n;
    }
    return nullptr;
  }

  std::string root_;
  const ignore::Matcher& matcher_;
  pkg::tarutil::StreamWriter& w_;
  const common::Logger& log_;
  std::vector<char> buf_;
  bool has_exceptions_ = false;
};

}  // namespace

std::string ToSlashPath(std::string_view rel) {
  std::string out(rel);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

Error WriteBuildContext(const std::string& dir, const ignore::Matcher& matcher, pkg::tarutil::StreamWriter& w,
                        const common::Logger& log) {
  std::string root = dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return Walker(root, matcher, w, log).Run();
}

Result<ignore::Matcher> ignoreHandler(const BuildIgnoreReader& build_ignore,
                                      const common::metadata::sourcemap::ConnectorManifestDetails& details) {
  const auto& def = details.ConnectorManifest.Definition.Val;
  // The ignore file is looked up by the hub connector's reference, so a manifest without one fails
  // here, before the reader is called.
  if (!def.Connector || !def.Connector->Val.Name) {
    return common::Errorf("error reading buildignore: {}",
                          common::New(fmt::format("ConnectorManifest {} does not name a hub connector",
                                                  common::Quote(def.Name.Val))));
  }
  std::string content;
  auto got = build_ignore(def.Connector->Val.Name->Val);
  if (got) {
    content = std::move(*got);
  } else if (!pkg::connector::IsNotExist(got.error())) {
    // Only a missing ignore file is tolerated and means no patterns. Other failures stop the
    // build, as going on could archive files the package wanted left out.
    return common::Errorf("error reading buildignore: {}", got.error());
  }
  auto patterns = ignore::ReadAll(content);
  if (!patterns) return common::Errorf("error reading .buildignore: {}", patterns.error());
  auto m = ignore::Matcher::New(*patterns);
  if (!m) return common::Errorf("unable to create pattern matcher: {}", m.error());
  return m;
}

Result<pkg::tarutil::Archive> MakeTar(const std::string& build_context_path, const BuildIgnoreReader& build_ignore,
                                      const common::metadata::sourcemap::ConnectorManifestDetails& details,
                                      const common::Logger& log) {
  auto matcher = ignoreHandler(build_ignore, details);
  if (!matcher) return matcher.error();
  pkg::tarutil::Archive out;
  auto w = pkg::tarutil::StreamWriter::Open(
      [&out](std::string_view piece) -> Error {
        // Checked before appending, so Data never exceeds the limit, and counted on the compressed
        // output. With 4999000 bytes held, a piece of 1000 still fits and one of 1001 is refused.
        if (static_cast<int64_t>(out.Data.size() + piece.size()) > kMaxBuildContextArchiveSize) return errTooLarge;
        out.Data.append(piece);
        return nullptr;
      },
      pkg::tarutil::HeaderStyle::FromFileInfo);
  if (!w) return common::Errorf("unable to create tarball: {}", w.error());
  auto tooLarge = [] {
    return common::New(fmt::format("package exceeded size limit of {} bytes", kMaxBuildContextArchiveSize));
  };
  if (Error err = WriteBuildContext(build_context_path, *matcher, **w, log)) {
    // Is looks through the wrapping added on the way up, so the limit gets its own message instead
    // of the one for a failed walk.
    if (common::Is(err, errTooLarge)) return tooLarge();
    return common::Errorf("unable to retrieve files in build directory: {}", err);
  }
  // Closing can still push out buffered data and the gzip trailer, so the limit may be hit here as
  // well.
  if (Error err = (*w)->Close()) {
    if (common::Is(err, errTooLarge)) return tooLarge();
    return common::Errorf("unable to create tarball: {}", err);
  }
  out.Size = static_cast<int64_t>(out.Data.size());
  return out;
}

}  // namespace vyx::commands::resource::connectormanifest
