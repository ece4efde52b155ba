// Plugin install, upgrade and uninstall.
#include "plugins/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/base/hex.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "plugins/config.h"
#include "plugins/download/download.h"
#include "plugins/move.h"
#include "plugins/system.h"

namespace vyx::plugins {

using common::Errorf;
using common::HexDigit;
using common::interror::E;
namespace pfs = platform::fs;

namespace {

// Removes a tree without following links; an absent path is fine.
Error RemoveTree(const std::string& path) {
  // The error_code overload does not throw, so a failure comes back as a path error that keeps the
  // system's number.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return pfs::MakePathError("unlinkat", path, ec.value());
  return nullptr;
}

// True when `dir` is exactly one element below `parent` (lexically).
bool IsChildDir(const std::string& parent, const std::string& dir) {
  // Below "/p/tool", the directory "/p/tool/1.0.0" gives "1.0.0" and passes; "/p/tool" itself
  // gives "." and "/p/tool/1.0.0/bin" gives a slash, so both fail. Callers rely on this before
  // they remove a tree.
  auto [rel, ok] = IsSubPath(parent, dir);
  return ok && rel != "." && rel.find('/') == std::string::npos;
}

// The scheme keeps the letter case of the input and is empty when there is none; the path is
// already decoded.
struct URL {
  std::string scheme, path;
};

// Splits an address into its scheme and its percent-decoded path (for "file" addresses).
Result<URL> ParseURL(const std::string& raw) {
  // The unsigned type matters: with a signed char, bytes of 0x80 and above would be negative and
  // be refused as control characters.
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) {
      return common::New(fmt::format("parse {}: net/url: invalid control character in URL", common::Quote(raw)));
    }
  }
  URL u;
  std::string rest = raw;
  // A scheme is a letter followed by letters, digits, '+', '-' or '.', up to the first colon. In
  // "a/b:c" the slash comes before the colon, so there is no scheme and the whole text is the
  // path. A colon in first place is an error.
  size_t colon = raw.find(':');
  bool hasScheme = colon != std::string::npos && colon > 0;
  for (size_t i = 0; hasScheme && i < colon; ++i) {
    char c = raw[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) hasScheme = false;
  }
  if (colon == 0) return common::New(fmt::format("parse {}: missing protocol scheme", common::Quote(raw)));
  if (hasScheme) {
    u.scheme = raw.substr(0, colon);
    rest = raw.substr(colon + 1);
  }
  // The query and fragment go before decoding, so an escaped "%3F" stays in the path as a question
  // mark instead of cutting it.
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  if (rest.rfind("//", 0) == 0) {
    size_t slash = rest.find('/', 2);
    rest = slash == std::string::npos ? "" : rest.substr(slash);
  }
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // Two hex digits must follow the percent sign. A cut-off escape such as "%4" at the end is
      // refused by the length test, before the digits are read.
      if (i + 2 >= rest.size() || HexDigit(rest[i + 1]) < 0 || HexDigit(rest[i + 2]) < 0) {
        return common::New(fmt::format("parse {}: invalid URL escape {}", common::Quote(raw), common::Quote(rest.substr(i, 3))));
      }
      // "%2F" becomes 2 * 16 + 15 = 47, the slash. The index then skips the two digits, so decoded
      // text is not decoded a second time.
      decoded += static_cast<char>(HexDigit(rest[i + 1]) * 16 + HexDigit(rest[i + 2]));
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  u.path = decoded;
  return u;
}

// Folds ASCII letters of `a` only, so `b` must be given in lower case.
bool EqualFold(const std::string& a, const char* b) {
  std::string x = a;
  for (char& c : x) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return x == b;
}

}  // namespace

// "tools-x" becomes "zorvin-tools_x", with ".exe" added on Windows. Install and uninstall both
// build the link's name here, so a change would leave links of installed plugins behind.
std::string PluginNameToBin(const std::string& name, bool isWindows) {
  std::string n = name;
  for (char& c : n)
    if (c == '-') c = '_';
  return "zorvin-" + n + (isWindows ? ".exe" : "");
}

// Type and special bits come first, then nine permission letters. The leading dash is written only
// when no letter was added: a regular file with 0644 gives "-rw-r--r--", but with the set-user-ID
// bit and 0755 it gives "urwxr-xr-x". A character device gets the two letters "Dc".
std::string ModeText(unsigned mode) {
  std::string t;
  switch (mode & S_IFMT) {
    case S_IFDIR: t += 'd'; break;
    case S_IFLNK: t += 'L'; break;
    case S_IFIFO: t += 'p'; break;
    case S_IFSOCK: t += 'S'; break;
    case S_IFBLK: t += 'D'; break;
    case S_IFCHR: t.append(1, 'D').append(1, 'c'); break;
    default: break;
  }
  if (mode & S_ISUID) t += 'u';
  if (mode & S_ISGID) t += 'g';
  if (mode & S_ISVTX) t += 't';
  if (t.empty()) t.push_back('-');
  const char* letters = "rwxrwxrwx";
  // The mask moves from 0400, read for the owner, down to 0001, execute for others, in step with
  // the letters.
  for (int i = 0; i < 9; ++i) t += (mode & (0400u >> i)) ? letters[i] : '-';
  return t;
}

Error downloadAndExtract(const pfs::StagingWriter& files, const std::string& staging, const std::string& uri,
                         const std::string& sha256) {
  const char* op = "plugins.downloadAndExtract";
  auto u = ParseURL(uri);
  if (!u) return E(op, Errorf("unable to parse uri: {}", u.error()));
  std::unique_ptr<download::Fetcher> fetcher;
  if (EqualFold(u->scheme, "file")) {
    // The decoded path is passed, so "%20" in the address names a file with a space.
    fetcher = download::NewFileFetcher(u->path);
  } else {
    fetcher = std::make_unique<download::HTTPFetcher>();
  }
  download::Downloader d(download::NewSha256Verifier(sha256), std::move(fetcher));
  if (Error err = d.Get(uri, staging, files)) return E(op, Errorf("failed to unpack the plugin archive: {}", err));
  return nullptr;
}

Error removeLink(const std::string& path, const System& host) {
  const char* op = "plugins.removeLink";
  // lstat looks at the link itself, so a link whose target is gone is still found and removed;
  // stat would report it as absent.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // The number is saved at once because later calls may overwrite errno.
    int e = errno;
    if (e == ENOENT) return nullptr;
    return E(op, Errorf("failed to read the symlink in {}: {}", common::Quote(path), pfs::MakePathError("lstat", path, e)));
  }
  // On Windows the entry may be a plain copy made by createOrUpdateLink, so the type is not tested
  // there.
  if (!host.IsWindows && !S_ISLNK(st.st_mode)) {
    return E(op, common::New(fmt::format("file {} is not a symlink (mode={})", common::Quote(path), ModeText(st.st_mode))));
  }
  if (::unlink(path.c_str()) != 0) {
    return E(op, Errorf("failed to remove the symlink in {}: {}", common::Quote(path), pfs::MakePathError("remove", path, errno)));
  }
  return nullptr;
}

// The old link goes first, since symlink fails on an existing name. When the executable then turns
// out to be missing, the plugin is left without a link.
Error createOrUpdateLink(const std::string& binDir, const std::string& exe, const std::string& name,
                         const System& host, const pfs::Seam* seam) {
  const char* op = "plugins.createOrUpdateLink";
  std::string link = pfs::Join(binDir, PluginNameToBin(name, host.IsWindows));
  if (Error err = removeLink(link, host)) return E(op, Errorf("failed to remove old symlink: {}", err));
  struct stat st {};
  // symlink would accept a target that does not exist, so the check is made here. Only ENOENT
  // stops the work; after another stat failure the link is still tried.
  if (::stat(exe.c_str(), &st) != 0 && errno == ENOENT) {
    return E(op, Errorf("can't create symbolic link, source binary ({}) cannot be found in extracted archive: {}", common::Quote(exe),
                        pfs::MakePathError("stat", exe, ENOENT)));
  }
  // A fault number from the seam takes the place of the real call, so the error paths below run
  // without a symlink being made.
  int rc = pfs::AtSeam(seam, &pfs::Seam::SymlinkFault, exe, link);
  if (rc == 0) rc = ::symlink(exe.c_str(), link.c_str()) == 0 ? 0 : errno;
  if (rc == 0) return nullptr;
  if (host.IsWindows) {
    // Without the privilege to make symbolic links (1314), a copy stands in for the link.
    if (rc == 1314) {
      if (Error err = copyFile(exe, link, 0755)) return E(op, err);
      return nullptr;
    }
    return E(op, std::make_shared<LinkError>("symlink", exe, link, rc));
  }
  return E(op, Errorf("failed to create a symlink from {} to {}: {}", common::Quote(exe), common::Quote(link),
                      Error(std::make_shared<LinkError>("symlink", exe, link, rc))));
}

// A manifest file wins over the index, and then neither the index nor the receipt is read. A
// record may come back together with an error: a manifest with the wrong name returns both.
PluginResult Config::GetPlugin(const std::string& name, const FetchOpts& opts) const {
  const char* op = "plugins.Config.GetPlugin";
  if (!opts.ManifestFile.empty()) {
    auto p = ReadPluginFromFile(opts.ManifestFile);
    if (!p) return {std::nullopt, E(op, Errorf("failed to load plugin manifest from file: {}", p.error()))};
    if (p->Name != name) {
      return {*p, E(op, common::New(fmt::format("plugin name {} doesn't match with plugin in the manifest file {}", name,
                                                opts.ManifestFile)))};
    }
    return {*p, nullptr};
  }
  auto versions = LoadPluginByName(name);
  if (!versions) {
    if (IsNotExist(versions.error())) {
      return {std::nullopt, E(op, common::New(fmt::format("plugin {} does not exist in the plugin index", common::Quote(name))))};
    }
    return {std::nullopt, E(op, Errorf("failed to load plugin {} from the index: {}", common::Quote(name), versions.error()))};
  }
  // The name is known to be safe from here on.
  auto receipt = LoadManifest(Paths.PluginInstallReceiptPath(name));
  // A missing receipt means not installed. Any other failure stops here, so a damaged receipt is
  // not mistaken for a plugin that was never installed.
  if (!receipt && !IsNotExist(receipt.error())) {
    return {std::nullopt, E(op, Errorf("failed to look up plugin receipt: {}", receipt.error()))};
  }
  if (opts.Version) {
    // The version is compared as text. With "1.0.0" installed, asking for "1.0.0" is refused,
    // while "v1.0" passes on to the search and yields the index record, which Install can use to
    // link again.
    if (receipt && receipt->Version == opts.Version->Original()) return {std::nullopt, E(op, ErrIsAlreadyInstalled)};
    const auto* found = versions->Search(*opts.Version);
    if (!found) return {std::nullopt, E(op, ErrVersionNotAvailable)};
    return {versions->Get(*found), nullptr};
  }
  // Without a wanted version, a receipt for whichever version is enough to refuse.
  if (receipt) return {std::nullopt, E(op, ErrIsAlreadyInstalled)};
  return {versions->Newest(), nullptr};
}

// The receipt is written last, so a failed installPlugin does not leave a new one. If only the
// receipt fails, the files and the link stay in place.
Error Config::Install(const Plugin& p) const {
  const char* op = "plugins.Config.Install";
  const Platform* platform = MatchPlatform(p.Platforms, Host.Selector);
  if (!platform) {
    return E(op, common::New(fmt::format("plugin {} does not offer installation for this platform", common::Quote(p.Name))));
  }
  if (Error err = installPlugin(p, *platform)) return E(op, Errorf("install failed: {}", err));
  if (Error err = StoreManifest(p, Paths.PluginInstallReceiptPath(p.Name))) {
    return E(op, Errorf("installation receipt could not be stored, uninstall may fail: {}", err));
  }
  return nullptr;
}

// Shared by Install and Upgrade, which both store the receipt themselves afterwards. The order is:
// check the names, unpack into staging, move into the version directory, link.
Error Config::installPlugin(const Plugin& p, const Platform& platform) const {
  const char* op = "plugins.Config.installPlugin";
  // Name and version become path elements: both must be single safe elements inside the store.
  if (!IsSafePluginName(p.Name)) return E(op, common::New(fmt::format("plugin name {} not allowed", common::Quote(p.Name))));
  if (!IsSafeVersionText(p.Version)) {
    return E(op, common::New(fmt::format("the plugin version {} is not allowed", common::Quote(p.Version))));
  }
  // The download lies in the temporary root, made now (the first install of the run).
  if (Error err = Paths.MakeTempRoot()) return E(op, Errorf("could not create staging dir: {}", err));
  // Staging is one directory per plugin name, below the temporary root's download directory.
  std::string staging = pfs::Join(Paths.DownloadPath(), p.Name);
  std::string versionDir = Paths.PluginVersionInstallPath(p.Name, p.Version);
  std::string binDir = Paths.BinPath();
  // A second check, on the joined paths: the version directory must lie directly below the
  // plugin's own directory, and staging directly below the download directory.
  if (!IsChildDir(Paths.PluginInstallPath(p.Name), versionDir) || !IsChildDir(Paths.DownloadPath(), staging)) {
    return E(op, common::New(fmt::format("the plugin version {} is not allowed", common::Quote(p.Version))));
  }

  struct stat st {};
  // An existing version directory is taken as already unpacked, so a repeated install skips the
  // download and only links again.
  if (::stat(versionDir.c_str(), &st) != 0) {
    const pfs::StagingWriter& files = Paths.TempFiles();
    if (Error err = files.MkdirAll(staging, 0755)) {
      return E(op, Errorf("could not create staging dir {}: {}", common::Quote(staging), err));
    }
    // The destructor removes staging on every way out of this block, after a failed download or
    // move as well. A failed removal is only logged and does not change the result.
    struct Cleanup {
      const Config* cfg;
      const pfs::StagingWriter& files;
      std::string dir;
      ~Cleanup() {
        cfg->debug(fmt::format("Deleting the download staging directory {}", dir));
        if (Error err = files.RemoveAll(dir)) {
          cfg->debug(fmt::format("failed to clean up download staging directory: {}", common::TextOf(err)));
        }
      }
    } cleanup{this, files, staging};
    if (Error err = downloadAndExtract(files, staging, platform.URI, platform.Sha256)) {
      return E(op, Errorf("failed to unpack into staging dir: {}", err));
    }
    // Works from the platform's file list; archive entries the list does not name are not
    // installed.
    if (Error err = moveToInstallDir(staging, versionDir, platform.Files, FsSeam)) {
      return E(op, Errorf("failed while moving files to the installation directory: {}", err));
    }
  }

  // The link's target must be absolute: a relative one would be resolved from the directory that
  // holds the link, not from the working directory.
  auto absVersion = pfs::Abs(versionDir);
  if (!absVersion) return E(op, Errorf("failed to get the absolute fullPath of {}: {}", common::Quote(versionDir), absVersion.error()));
  std::string exeRel = pfs::Join(*absVersion, platform.Bin);
  auto exe = pfs::Abs(exeRel);
  if (!exe) return E(op, Errorf("failed to get the absolute fullPath of {}: {}", common::Quote(exeRel), exe.error()));
  // Only a file inside the version directory is linked; a `bin` outside it installs without a link.
  auto [rel, inside] = IsSubPath(*absVersion, *exe);
  // With `bin` "run" the relative path is "run" and the link is made; "." would be the version
  // directory itself, which is not a program.
  if (inside && rel != ".") {
    if (Error err = createOrUpdateLink(binDir, *exe, p.Name, Host, FsSeam)) {
      return E(op, Errorf("failed to link installed plugin: {}", err));
    }
  }
  return nullptr;
}

// Once a target version is chosen, later errors return it along with the error, so the caller can
// still name the version. Unlike GetPlugin, this needs a receipt.
PluginResult Config::Upgrade(const std::string& name, const std::optional<platform::semver::Version>& wanted) const {
  const char* op = "plugins.Config.Upgrade";
  auto versions = LoadPluginByName(name);
  if (!versions) {
    if (IsNotExist(versions.error())) {
      return {std::nullopt, E(op, common::New(fmt::format("plugin {} does not exist in the plugin index", common::Quote(name))))};
    }
    return {std::nullopt,
            E(op, Errorf("failed to load the plugin manifest for plugin {}: {}", name, versions.error()))};
  }
  Plugin target;
  if (wanted) {
    const auto* found = versions->Search(*wanted);
    if (!found) return {std::nullopt, E(op, ErrVersionNotAvailable)};
    target = versions->Get(*found);
  } else {
    target = versions->Newest();
  }
  auto receipt = LoadManifest(Paths.PluginInstallReceiptPath(target.Name));
  if (!receipt) {
    // The cause is wrapped, so IsNotExist still holds for a plugin that has no receipt.
    return {target, E(op, Errorf("failed to load install receipt for plugin {}: {}", common::Quote(target.Name), receipt.error()))};
  }
  const Platform* platform = MatchPlatform(target.Platforms, Host.Selector);
  if (!platform) {
    return {target, E(op, common::New(fmt::format("plugin {} does not offer installation for this platform ({})",
                                                  common::Quote(target.Name), Host.Selector)))};
  }
  // Parsed versions are compared, not texts. An equal or older target is refused, even when the
  // caller asked for it, so this does not downgrade.
  if (receipt->ParsedVersion.Compare(target.ParsedVersion) >= 0) return {target, E(op, ErrIsAlreadyUpgraded)};
  if (Error err = installPlugin(target, *platform)) {
    return {target, E(op, Errorf("failed to install new version: {}", err))};
  }
  // The receipt is stored before the old version is removed. If the removal fails, the receipt
  // already names the version that the link points to.
  if (Error err = StoreManifest(target, Paths.PluginInstallReceiptPath(target.Name))) {
    return {target, E(op, Errorf("installation receipt could not be stored, uninstall may fail: {}", err))};
  }
  // The old path is built from the version text in the stored receipt, so it is checked below
  // before a tree is removed.
  std::string oldDir = Paths.PluginVersionInstallPath(name, receipt->Version);
  std::string newDir = Paths.PluginVersionInstallPath(name, target.Version);
  // Never remove the version just installed, nor anything but one version directory of this plugin.
  if (pfs::Clean(oldDir) != pfs::Clean(newDir) && IsChildDir(Paths.PluginInstallPath(name), oldDir)) {
    if (Error err = RemoveTree(oldDir)) return {target, E(op, err)};
  }
  return {target, nullptr};
}

// The receipt is removed last. After a failure halfway the plugin still counts as installed and
// the call can be repeated, since a missing link or directory is no error to the earlier steps.
Error Config::Uninstall(const std::string& name) const {
  const char* op = "plugins.Config.Uninstall";
  if (!IsSafePluginName(name)) return E(op, common::New(fmt::format("plugin name {} not allowed", common::Quote(name))));
  std::string receiptPath = Paths.PluginInstallReceiptPath(name);
  auto receipt = LoadManifest(receiptPath);
  if (!receipt) {
    // The receipt alone decides: a plugin directory without one counts as not installed and is
    // left untouched.
    if (IsNotExist(receipt.error())) return E(op, ErrIsNotInstalled);
    return E(op, Errorf("failed to look up install receipt for plugin {}: {}", common::Quote(name), receipt.error()));
  }
  if (Error err = removeLink(pfs::Join(Paths.BinPath(), PluginNameToBin(name, Host.IsWindows)), Host)) {
    return E(op, Errorf("could not uninstall symlink of plugin: {}", err));
  }
  std::string dir = Paths.PluginInstallPath(name);
  // Guards the recursive removal: only a directory directly below the install root may go.
  if (!IsChildDir(Paths.InstallPath(), dir)) {
    return E(op, common::New(fmt::format("plugin name {} not allowed", common::Quote(name))));
  }
  if (Error err = RemoveTree(dir)) return E(op, Errorf("could not remove plugin directory {}: {}", common::Quote(dir), err));
  if (::unlink(receiptPath.c_str()) != 0) {
    return E(op, Errorf("could not remove plugin receipt {}: {}", common::Quote(receiptPath), pfs::MakePathError("remove", receiptPath, errno)));
  }
  return nullptr;
}

}  // namespace vyx::plugins
