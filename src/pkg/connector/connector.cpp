/*
 * Maps a hub reference to a directory of the package cache and fills that directory when it is
 * missing or empty. EnsureConnectorPackageInstalled parses the reference, derives the path and
 * leaves the rest to installPackage, which downloads into an unlinked file, rewinds it and hands
 * the same descriptor to storePackageDefinition. There PackageWriter receives the archive's
 * members one after another and writes them into a staging directory, which takes the final name
 * only on commit. One limit on the unpacked size governs both halves, since the limit on the
 * download is computed from it. GetDockerIgnore reads the cache without filling it, and
 * FindLatestMatchingSemVer works on the list it is given, with no disk or network access.
 */
#include "pkg/connector/connector.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/base/quote.h"
#include "pkg/metadata/connector_metadata.h"
#include "pkg/tarutil/tarutil.h"
#include "platform/archive/archive.h"
#include "platform/fs/staging_writer.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/staging.h"
#include "platform/semver/semver.h"
#include "plugins/download/download.h"
#include "plugins/errors.h"
#include "version/settings.h"

namespace vyx::pkg::connector {

const Error ErrHubConnectorForm = common::New("hub connector should be of the form namespace/name:version");
const Error ErrPackageTooLarge = common::New("connector package too large");

namespace {

constexpr std::string_view kBlanks = " \t\n\r\v\f";

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  // Text made only of blanks ends here: substr with a start of npos would throw.
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(kBlanks);
  return std::string(s.substr(b, e - b + 1));
}

// Keeps empty pieces, so n separators give n + 1 parts: "ns/name:" split at ":" gives "ns/name"
// and "". The callers' size checks count on this.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t i = s.find(sep, start);
    out.emplace_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}

// One path element of the cache: a namespace or a name.
bool SafeElement(const std::string& s) { return platform::fs::IsSingleElement(s) && s.find(':') == std::string::npos; }

// Bytes are taken as unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127 too: a
// blank, 0x20, becomes "%20". A "/" is encoded as well, so a path has to be split before it comes
// here.
std::string EscapeSegment(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The location of an archive member inside `dir`: names with ".." or a leading separator are
// refused, and the name must stay inside `dir` whether "/" or "\\" separates its elements.
Result<std::string> MemberPath(const std::string& dir, const std::string& name) {
  if (Error err = plugins::download::suspiciousPath(name)) return err;
  std::string slashed = name;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // This join only checks the form with "/" and its path is dropped; the path returned is built
  // from the name as the archive has it.
  if (auto p = platform::archive::JoinInside(dir, slashed); !p) return p.error();
  return platform::archive::JoinInside(dir, name);
}

// A write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
// rest; an interrupted call is repeated with the data unchanged. The path serves only the error
// text.
Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return platform::fs::MakePathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
  return nullptr;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool IsNotExist(const Error& err) { return plugins::IsNotExist(err); }

Result<HubConnectorRef> ParseHubConnector(std::string_view reference) {
  if (reference.empty()) return common::New("hub connector provided was empty");
  HubConnectorRef out;
  std::string_view rest = reference;
  // A missing version is accepted and an empty one is not: "ns/name" skips this block, while
  // "ns/name:" enters it and fails in the parser.
  if (reference.find(':') != std::string_view::npos) {
    auto parts = Split(reference, ':');
    if (parts.size() != 2) return ErrHubConnectorForm;
    out.Version = Trim(parts[1]);
    // The parsed value is used only as a check. The cache path takes the text, so "v1" and "1"
    // name two different directories.
    if (auto v = platform::semver::Parse(out.Version); !v) {
      return common::Errorf("unable to parse semver {}: {}", out.Version, v.error());
    }
    rest = reference.substr(0, reference.find(':'));
  }
  auto parts = Split(rest, '/');
  if (parts.size() != 2) return ErrHubConnectorForm;
  out.Namespace = Trim(parts[0]);
  out.Name = Trim(parts[1]);
  // Has to follow the trimming: " .. " passes for an ordinary name until its blanks are gone.
  if (!SafeElement(out.Namespace) || !SafeElement(out.Name)) return ErrHubConnectorForm;
  return out;
}

Result<std::string> FindLatestMatchingSemVer(std::string_view wanted, const std::vector<std::string>& available) {
  if (available.empty()) return common::New("connector has no available versions");
  std::string text = Trim(wanted);
  if (text.empty()) text = "x";
  // Absent parts become "x": "" turns into "x.x.x" and "2.0" into "2.0.x". Text with more than
  // three parts goes to the constraint parser as it is.
  auto parts = Split(text, '.');
  while (parts.size() < 3) parts.push_back("x");
  std::string constraintText = fmt::format("{}", fmt::join(parts, "."));
  auto constraint = platform::semver::ParseConstraint(constraintText);
  if (!constraint) return common::Errorf("unable to parse semver constraint {}: {}", constraintText, constraint.error());
  std::optional<platform::semver::Version> best;
  for (const std::string& a : available) {
    auto v = platform::semver::Parse(a);
    // One entry that does not parse fails the whole call, even when another entry matches.
    if (!v) return common::Errorf("unable to parse semver {} in versions list: {}", a, v.error());
    if (!constraint->Check(*v)) continue;
    if (!best || v->GreaterThan(*best)) best = *v;
  }
  if (!best) return common::New(fmt::format("no version matches {}", wanted));
  // Rebuilt from the three numbers, so "1.0.0+b" comes back as "v1.0.0".
  return fmt::format("v{}.{}.{}", best->Major(), best->Minor(), best->Patch());
}

std::string PackageDir(const std::string& global_config_dir, const HubConnectorRef& ref) {
  return platform::fs::Join(global_config_dir, "hub-connectors", ref.Namespace, ref.Name, ref.Version);
}

Result<std::pair<std::string, std::string>> pkgRefComponents(const std::string& reference) {
  auto parts = Split(reference, ':');
  if (parts.size() != 2) return common::New(fmt::format("--{} should be of the form name:version", "hub-connector"));
  return std::pair{parts[0], parts[1]};
}

// Takes the raw reference, not a parsed one, so blanks are encoded where ParseHubConnector would
// trim them.
Result<std::string> PackageURL(const std::string& store, const std::string& bucket, const std::string& reference) {
  auto parts = pkgRefComponents(reference);
  if (!parts) return parts.error();
  std::string base = store;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string url = base + "/" + EscapeSegment(bucket) + "/packages";
  // Joined first and split again, so that the "/" inside the name stays a separator: "acme/pg" and
  // "v1.0.0" give the three segments "acme", "pg" and "v1.0.0".
  for (const std::string& seg : Split(parts->first + "/" + parts->second, '/')) url += "/" + EscapeSegment(seg);
  return url + "/package.tgz";
}

// The body goes to `fd` piece by piece as it arrives. After an error `fd` may hold part of it, so
// the caller must not use the content.
Error getConnectorDefinition(const std::string& reference, int fd, uint64_t max_bytes, context::ExecutionContext& ec) {
  std::string bucket = ec.GlobalConfig ? ec.GlobalConfig->ConnectorDefinitionBucket : "";
  auto url = PackageURL(version::ConnectorPackageStoreURL(), bucket, reference);
  if (!url) return url.error();
  ec.Logger.Debug().Msgf("Fetching connector definition from: {}", *url);
  platform::http::Request req("GET", *url);
  req.ctx = ec.Context;
  uint64_t received = 0;
  req.on_body = [&](std::string_view piece) -> Error {
    // `received` never passes `max_bytes`, so the subtraction cannot wrap, as a sum could near the
    // top of the range. With a limit of 100 and 90 received, a piece of 10 is written and one of
    // 11 is refused whole.
    if (piece.size() > max_bytes - received) {
      return common::Wrap(fmt::format("connector package download is larger than {} bytes", max_bytes),
                          ErrPackageTooLarge);
    }
    received += piece.size();
    return WriteAll(fd, piece, "connector package download");
  };
  auto resp = ec.NoAuthHTTPClient.Do(std::move(req));
  if (!resp) return resp.error();
  if (resp->status != 200) {
    return common::New(fmt::format("unable to retrieve connector definition - http status: {}", resp->status_line));
  }
  return nullptr;
}

namespace {

// Writes each regular member of a package into the staging directory, at its checked place, each
// file one final step (platform/fs/staging_writer.h).
class PackageWriter final : public tarutil::MemberSink {
 public:
  PackageWriter(platform::fs::StagingWriter w, const std::string& dir, context::ExecutionContext& ec)
      : w_(std::move(w)), dir_(dir), ec_(ec) {}

  Error Begin(const std::string& name) override {
    auto at = MemberPath(w_.root(), name);
    if (!at) return at.error();
    // Parents are made from the member's own path, so the archive need not list its directories.
    if (Error err = w_.MkdirAll(ParentOf(*at), 0755)) return err;
    // Logs the place the file will have after the commit: the staging root is cut off the path and
    // the rest is put under `dir_`.
    ec_.Logger.Debug().Msgf("writing {}", platform::fs::Join(dir_, at->substr(w_.root().size())));
    auto f = w_.Open(*at, 0644);
    if (!f.ok()) return f.error();
    file_.emplace(std::move(*f));
    return nullptr;
  }
  // Needs a Begin that succeeded before it, as End does: only Begin fills `file_`.
  Error Write(std::string_view piece) override { return file_->Write(piece); }
  Error End() override {
    // The result of closing is kept and returned, so a failure that shows only at the close still
    // fails the unpack.
    Error err = file_->Close();
    file_.reset();
    return err;
  }

 private:
  platform::fs::StagingWriter w_;
  std::string dir_;
  context::ExecutionContext& ec_;
  std::optional<platform::fs::StagingWriter::File> file_;
};

// How many bytes the download of a package may take: a gzip stream is never much longer than what
// it holds (stored blocks add 5 bytes in 64 KiB), so more than this cannot unpack within the bound.
uint64_t DownloadBound(uint64_t max_unpacked) { return max_unpacked + max_unpacked / 1024 + 64 * 1024; }

}  // namespace

Error storePackageDefinition(const std::string& dir, int archive_fd, uint64_t max_unpacked,
                             context::ExecutionContext& ec) {
  ec.Logger.Debug().Msg("storing package definition");
  // Repeated from installPackage because this function is also called on its own, and the staging
  // directory is created in this parent.
  if (Error err = platform::fs::MkdirAll(ParentOf(dir), 0755)) return err;
  // Built under a temporary name beside its place and renamed into place whole; removed when the
  // run gives it up or ends, and by the next run when a kill left it.
  auto staging = platform::fs::StagingDir::Create(dir);
  if (!staging.ok()) return staging.error();
  {
    // The inner scope destroys the writer, and the StagingWriter it holds, before Commit renames
    // the directory.
    PackageWriter writer(staging->Writer(), dir, ec);
    if (Error err = tarutil::UnpackStream(archive_fd, max_unpacked, writer)) {
      if (common::Is(err, tarutil::ErrTooLarge)) {
        // Joins both errors, so a caller can test for either the unpack's own error or the
        // package's.
        return common::Wrap(fmt::format("unable to unpack connector package: {}", common::TextOf(err)),
                            common::Join({err, ErrPackageTooLarge}));
      }
      return err;
    }
  }
  if (Error err = staging->Commit()) {
    // Another process put a complete copy in place first: that one is used.
    if (common::Is(err, platform::fs::ErrFinalPathFilled)) return nullptr;
    return err;
  }
  return nullptr;
}

Error installPackage(context::ExecutionContext& ec, const std::string& reference, const std::string& dir,
                     uint64_t max_unpacked) {
  if (Error err = platform::fs::MkdirAll(ParentOf(dir), 0755)) return err;
  // The download goes to a file without a name, so that nothing of it outlives the run.
  std::string download = dir + ".download-XXXXXX";
  // Replaces the X's in `download` itself, so the unlink and later error texts use the name really
  // created.
  int fd = ::mkostemp(download.data(), O_CLOEXEC);
  if (fd < 0) return platform::fs::MakePathError("open", download, errno);
  ::unlink(download.c_str());
  // For a limit of 1048576 the download may take 1048576 + 1024 + 65536 = 1115136 bytes. From here
  // on each step runs only while `err` is empty, so that the close below is reached on failure
  // too.
  Error err = getConnectorDefinition(reference, fd, DownloadBound(max_unpacked), ec);
  // The download leaves the offset at the end of the file; without the rewind the unpack would
  // find no data.
  if (!err && ::lseek(fd, 0, SEEK_SET) != 0) err = platform::fs::MakePathError("seek", download, errno);
  if (!err) err = storePackageDefinition(dir, fd, max_unpacked, ec);
  ::close(fd);
  return err;
}

Result<InstalledPackage> EnsureConnectorPackageInstalled(context::ExecutionContext& ec, const std::string& reference) {
  auto ref = ParseHubConnector(reference);
  if (!ref) return ref.error();
  InstalledPackage out;
  out.Dir = PackageDir(ec.GlobalConfigDir, *ref);
  out.MetadataPath = out.Dir + "/" + metadata::kConnectorMetadataFile;
  std::error_code err;
  std::filesystem::directory_iterator it(out.Dir, err);
  bool installed = false;
  if (err) {
    // Only a missing directory leads to a download. Other failures, such as a denied permission or
    // a plain file in its place, are reported.
    if (err != std::errc::no_such_file_or_directory) return platform::fs::MakePathError("open", out.Dir, err.value());
  } else {
    // One entry of any kind is enough, and its content is not looked at.
    installed = it != std::filesystem::directory_iterator();
  }
  if (!installed) {
    ec.Logger.Debug().Msg("package not found in storage path");
    // Passes the reference as written. One without a version passes the parser above and fails in
    // pkgRefComponents, before a request is sent.
    if (Error e = installPackage(ec, reference, out.Dir, version::HubPackageMaxUnpackedSize())) return e;
  }
  return out;
}

Result<std::string> GetDockerIgnore(const std::string& global_config_dir, const std::string& reference) {
  auto ref = ParseHubConnector(reference);
  if (!ref) return ref.error();
  std::string path = PackageDir(global_config_dir, *ref) + "/" + metadata::kConnectorDockerIgnoreFile;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::fs::MakePathError("open", path, errno);
  std::string out;
  // Gives an errno value, 0 for success. It is checked only after the close, so both outcomes
  // release the descriptor.
  int err = platform::fs::ReadToEnd(fd, out);
  ::close(fd);
  if (err) return platform::fs::MakePathError("read", path, err);
  return out;
}

}  // namespace vyx::pkg::connector
