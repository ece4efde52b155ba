// Plugin manifests and install receipts: validation, the version model, reading the index into
// per-plugin version lists, choosing the platform, reading and writing receipts.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "platform/fs/fs.h"
#include "platform/fs/path_error.h"
#include "platform/fs/walk.h"
#include "pkg/yaml/yaml.h"
#include "plugins/config.h"
#include "plugins/system.h"

namespace vyx::plugins {

using common::Errorf;
using common::interror::E;
namespace semver = platform::semver;
namespace yaml = platform::yaml;

namespace {

// The pattern is quoted in error text and nothing here runs it as a regular expression.
// IsSafePluginName tests the characters by hand, so a change to one has to be made in the other.
const char kNamePattern[] = "^[\\w-]+$";
// Message text as well; IsShaHex does the real test and must accept the same strings.
const char kShaPattern[] = "^[a-f0-9]{64}$";

// Compares the whole name with ASCII case folded, so "con" and "Lpt3" match while "con-tools" and
// "COM10" do not.
bool IsReservedDeviceName(const std::string& s) {
  static const char* const names[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                      "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                      "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  std::string up = s;
  // Lower-case ASCII letters sit 32 above their capitals ('a' is 97, 'A' is 65); other bytes pass
  // through unchanged, whatever the locale.
  for (char& c : up) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const char* n : names)
    if (up == n) return true;
  return false;
}

// Upper-case digits are refused, so a digest has one accepted spelling and 64 times 'A' fails.
bool IsShaHex(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// ---- YAML decoding ----

Error DecodeError(const yaml::Node* n, const std::string& into) {
  std::string tag(n->kind == yaml::Kind::Scalar ? yaml::ScalarTag(*n)
                                               : (n->kind == yaml::Kind::Sequence ? yaml::kSeqTag : yaml::kMapTag));
  // The offending text is shown for scalars alone; a sequence or mapping has no single value to
  // print.
  std::string shown = n->kind == yaml::Kind::Scalar ? " `" + n->value + "`" : "";
  return common::New(fmt::format("yaml: unmarshal errors:\n  line {}: cannot unmarshal {}{} into {}", n->line, tag,
                                 shown, into));
}

// Takes the scalar's text as written without looking at its tag. An unquoted `version: 1.10`
// therefore stays "1.10" and does not become the number 1.1. A null gives an empty string, which
// validation then judges like a missing field.
Error DecodeString(const yaml::Node* n, std::string& out) {
  n = yaml::Resolve(n);
  if (yaml::IsNull(n)) {
    out.clear();
    return nullptr;
  }
  if (n->kind != yaml::Kind::Scalar) return DecodeError(n, "string");
  out = n->value;
  return nullptr;
}

// Unlike DecodeString this looks at the tag, so a scalar that is not tagged as a boolean is an
// error and not a silent false.
Error DecodeBool(const yaml::Node* n, bool& out) {
  n = yaml::Resolve(n);
  if (yaml::IsNull(n)) {
    out = false;
    return nullptr;
  }
  if (n->kind == yaml::Kind::Scalar && yaml::ScalarTag(*n) == yaml::kBoolTag) {
    const std::string& v = n->value;
    // The tag check has already passed, so any spelling other than these three counts as false.
    out = v == "true" || v == "True" || v == "TRUE";
    return nullptr;
  }
  return DecodeError(n, "bool");
}

// Calls `fn(key, value)` for each entry of a mapping node; a null node has no entries.
template <class Fn>
Error EachEntry(const yaml::Node* n, const std::string& into, Fn fn) {
  n = yaml::Resolve(n);
  if (yaml::IsNull(n)) return nullptr;
  if (n->kind != yaml::Kind::Mapping) return DecodeError(n, into);
  // Keys sit at even positions with their value right after. Writing the bound as i + 1 < size
  // avoids the unsigned wrap that size - 1 would give on an empty mapping, and ignores a trailing
  // key without a value.
  for (size_t i = 0; i + 1 < n->content.size(); i += 2) {
    const yaml::Node* k = yaml::Resolve(n->content[i].get());
    // A key that is not a scalar cannot name a field, so its entry is passed over without an
    // error.
    if (!k || k->kind != yaml::Kind::Scalar) continue;
    // The first error ends the loop. A repeated key reaches `fn` again, so with DecodeString the
    // last value wins.
    if (Error err = fn(k->value, n->content[i + 1].get())) return err;
  }
  return nullptr;
}

// Sequence counterpart of EachEntry: null counts as no items, another kind is a decode error, and
// the first failing item stops the loop.
template <class Fn>
Error EachItem(const yaml::Node* n, const std::string& into, Fn fn) {
  n = yaml::Resolve(n);
  if (yaml::IsNull(n)) return nullptr;
  if (n->kind != yaml::Kind::Sequence) return DecodeError(n, into);
  for (const auto& item : n->content) {
    if (Error err = fn(item.get())) return err;
  }
  return nullptr;
}

Error DecodeFileOp(const yaml::Node* n, FileOperation& op) {
  return EachEntry(n, "plugins.FileOperation", [&](const std::string& k, const yaml::Node* v) -> Error {
    if (k == "from") return DecodeString(v, op.From);
    if (k == "to") return DecodeString(v, op.To);
    return nullptr;
  });
}

Error DecodePlatform(const yaml::Node* n, Platform& p) {
  return EachEntry(n, "plugins.Platform", [&](const std::string& k, const yaml::Node* v) -> Error {
    if (k == "uri") return DecodeString(v, p.URI);
    if (k == "sha256") return DecodeString(v, p.Sha256);
    if (k == "selector") return DecodeString(v, p.Selector);
    if (k == "bin") return DecodeString(v, p.Bin);
    if (k == "files") {
      // This test must come before EachItem, which treats null as zero items. Without it `files:`
      // with no value would become a present but empty list, and validateFiles refuses that;
      // `files: []` does take that path.
      if (yaml::IsNull(yaml::Resolve(v))) {
        p.Files.reset();
        return nullptr;
      }
      // Items are gathered in a local list and moved into the platform after all of them decode,
      // so a failure leaves p.Files as it was.
      std::vector<FileOperation> ops;
      Error err = EachItem(v, "[]plugins.FileOperation", [&](const yaml::Node* item) -> Error {
        FileOperation op;
        if (Error e = DecodeFileOp(item, op)) return e;
        ops.push_back(std::move(op));
        return nullptr;
      });
      if (err) return err;
      p.Files = std::move(ops);
    }
    return nullptr;
  });
}

// Turns text into a Plugin without judging it: unknown keys are ignored and missing fields raise
// no error. ParseVersion and ValidatePlugin have to follow, as ReadPluginFromFile does.
Result<Plugin> DecodePlugin(std::string_view text) {
  auto doc = pkg::yaml::FirstDocument(text);
  if (!doc) return doc.error();
  Plugin p;
  Error err = EachEntry(doc->get(), "plugins.Plugin", [&](const std::string& k, const yaml::Node* v) -> Error {
    if (k == "name") return DecodeString(v, p.Name);
    if (k == "version") return DecodeString(v, p.Version);
    if (k == "shortDescription") return DecodeString(v, p.ShortDescription);
    if (k == "homepage") return DecodeString(v, p.Homepage);
    if (k == "hidden") return DecodeBool(v, p.Hidden);
    if (k == "platforms") {
      // Dropping earlier items makes a repeated `platforms` key replace the first list instead of
      // adding to it.
      p.Platforms.clear();
      return EachItem(v, "[]plugins.Platform", [&](const yaml::Node* item) -> Error {
        Platform pl;
        if (Error e = DecodePlatform(item, pl)) return e;
        p.Platforms.push_back(std::move(pl));
        return nullptr;
      });
    }
    return nullptr;
  });
  if (err) return err;
  return p;
}

// ---- YAML encoding ----

void Put(yaml::Node& m, const char* key, yaml::NodePtr v) {
  // Key and value go in as neighbours, the same alternating layout that EachEntry reads back.
  m.content.push_back(yaml::NewScalar(key));
  m.content.push_back(std::move(v));
}
void PutText(yaml::Node& m, const char* key, const std::string& v, bool omitEmpty) {
  if (omitEmpty && v.empty()) return;
  Put(m, key, yaml::NewScalar(v));
}

// Builds the tree in the order the keys appear in the written file, so moving a call here changes
// the receipt text.
yaml::NodePtr EncodePlugin(const Plugin& p) {
  auto root = yaml::NewMapping();
  PutText(*root, "name", p.Name, true);
  PutText(*root, "version", p.Version, true);
  PutText(*root, "shortDescription", p.ShortDescription, true);
  PutText(*root, "homepage", p.Homepage, true);
  // A false flag is left out altogether. The explicit boolean tag marks the value as a flag rather
  // than the word "true", which DecodeBool depends on when reading.
  if (p.Hidden) Put(*root, "hidden", yaml::NewScalar("true", yaml::kBoolTag));
  if (!p.Platforms.empty()) {
    auto seq = yaml::NewSequence();
    for (const auto& pl : p.Platforms) {
      auto m = yaml::NewMapping();
      PutText(*m, "uri", pl.URI, true);
      PutText(*m, "sha256", pl.Sha256, true);
      // An absent list stays absent: reading refuses an empty one.
      if (pl.Files) {
        auto files = yaml::NewSequence();
        for (const auto& op : *pl.Files) {
          auto f = yaml::NewMapping();
          PutText(*f, "from", op.From, true);
          PutText(*f, "to", op.To, true);
          files->content.push_back(f);
        }
        Put(*m, "files", files);
      }
      // Selector and bin are written even when empty, unlike the fields above.
      PutText(*m, "selector", pl.Selector, false);
      PutText(*m, "bin", pl.Bin, false);
      seq->content.push_back(m);
    }
    Put(*root, "platforms", seq);
  }
  return root;
}

}  // namespace

// ---- records ----

void Plugin::ParseVersion() {
  // Text that does not parse, such as "nightly", falls back to 0.0.0-dev and so sorts below
  // releases. Version keeps the original text. Two unparsable versions of one plugin get the same
  // parsed value, and Append then refuses the second as a duplicate.
  auto v = semver::Parse(Version);
  ParsedVersion = v ? *v : *semver::Parse("0.0.0-dev");
}

// Works on bytes, so a non-ASCII letter fails on its first byte. Dots and slashes are outside the
// set, which also rules out "..", and the device names are refused last.
bool IsSafePluginName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return !IsReservedDeviceName(name);
}

bool IsSafeVersionText(const std::string& v) {
  std::string trimmed = v;
  // For text that is all blanks the search returns npos and erase removes the whole string. The
  // trimmed copy serves the blank test alone; the other tests look at the text as given.
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  if (trimmed.empty() || v == "." || v == "..") return false;
  // The explicit length 4 keeps the NUL byte in the set; built from the bare literal, the view
  // would end after the colon.
  if (v.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) return false;
  return !IsReservedDeviceName(v);
}

// Renders a platform for error messages. An absent file list and an empty one both print as "[]",
// so the two cannot be told apart from this part of the message.
std::string PlatformText(const Platform& p) {
  std::string files = "[";
  if (p.Files) {
    for (size_t i = 0; i < p.Files->size(); ++i) {
      if (i) files += " ";
      files += "{From:" + (*p.Files)[i].From + " To:" + (*p.Files)[i].To + "}";
    }
  }
  files += "]";
  return "{URI:" + p.URI + " Sha256:" + p.Sha256 + " Files:" + files + " Selector:" + p.Selector + " Bin:" + p.Bin +
         "}";
}

// An absent list is valid and an empty one is not, so the optional carries meaning and must not be
// flattened to a plain vector. The first bad entry decides the message.
Error validateFiles(const std::optional<std::vector<FileOperation>>& files) {
  const char* op = "plugins.validateFiles";
  if (!files) return nullptr;
  if (files->empty()) return E(op, "`files` has to be unspecified or non-empty");
  for (const auto& f : *files) {
    if (f.From.empty()) return E(op, "`from` field has to be set");
    if (f.To.empty()) return E(op, "`to` field has to be set");
  }
  return nullptr;
}

// Reports the first broken rule in the order written here. The selector is not checked, so a
// platform without one passes.
Error validatePlatform(const Platform& p) {
  const char* op = "plugins.validatePlatform";
  if (p.URI.empty()) return E(op, "`uri` has to be set");
  if (p.Sha256.empty()) return E(op, "`sha256` sum has to be set");
  if (!IsShaHex(p.Sha256)) {
    return E(op, common::New(fmt::format("`sha256` value {} is not valid, must match pattern {}", p.Sha256, kShaPattern)));
  }
  if (p.Bin.empty()) return E(op, "`bin` has to be set");
  if (Error err = validateFiles(p.Files)) return E(op, Errorf("`files` is invalid: {}", err));
  return nullptr;
}

Error Plugin::ValidatePlugin(const std::string& expected) const {
  const char* op = "plugins.Plugin.ValidatePlugin";
  // The expected name is tested before it is compared. Once both tests pass, Name equals a string
  // that already met the naming rules and needs no check of its own.
  if (!IsSafePluginName(expected)) {
    return E(op, common::New(fmt::format("the plugin name {} is not allowed, must match {}", common::Quote(expected), common::Quote(kNamePattern))));
  }
  if (Name != expected) return E(op, common::New(fmt::format("plugin should be named {}, not {}", common::Quote(expected), common::Quote(Name))));
  if (ShortDescription.empty()) return E(op, "should have a short description");
  if (ShortDescription.find_first_of("\r\n") != std::string::npos) {
    return E(op, "should not have line breaks in short description");
  }
  if (Platforms.empty()) return E(op, "should have a platform specified");
  if (Version.empty()) return E(op, "should have a version specified");
  // The version text names a directory of the store: it must be one safe path element.
  if (!IsSafeVersionText(Version)) {
    return E(op, common::New(fmt::format("the plugin version {} is not allowed", common::Quote(Version))));
  }
  for (const auto& p : Platforms) {
    // The platform's full text goes into the message because a manifest can hold several and the
    // inner error does not say which one failed.
    if (Error err = validatePlatform(p)) {
      return E(op, Errorf("platform ({}) is badly constructed: {}", PlatformText(p), err));
    }
  }
  return nullptr;
}

// An exact, case-sensitive comparison where the first match wins. The result points into the
// caller's vector, so it is valid only while that vector lives unchanged; null means no match.
const Platform* MatchPlatform(const std::vector<Platform>& platforms, const std::string& selector) {
  for (const auto& p : platforms)
    if (p.Selector == selector) return &p;
  return nullptr;
}

const Platform* MatchPlatform(const std::vector<Platform>& platforms) {
  return MatchPlatform(platforms, ThisSystem().Selector);
}

// The plugin's ParsedVersion must be set beforehand. The key is the canonical text, so "v1.2" and
// "1.2.0" collide and the one appended first stays; a refused plugin changes neither Versions nor
// Index.
Error PluginVersions::Append(const Plugin& p) {
  std::string key = p.ParsedVersion.String();
  if (Versions.count(key)) {
    return E("plugins.PluginVersions.Append",
             common::New(fmt::format("found duplicate versions for plugin {} - {}", p.Name, p.Version)));
  }
  Versions.emplace(key, p);
  Index.push_back(p.ParsedVersion);
  // Sorting after each insertion keeps Index ascending by version precedence, so 1.2 comes before
  // 1.10 although plain text order would reverse them.
  std::stable_sort(Index.begin(), Index.end(),
                   [](const semver::Version& a, const semver::Version& b) { return a.LessThan(b); });
  return nullptr;
}

// Compares canonical text, so the caller's spelling does not matter. The pointer leads into Index,
// and a later Append may move or reorder what it refers to.
const semver::Version* PluginVersions::Search(const semver::Version& v) const {
  std::string want = v.String();
  for (const auto& held : Index)
    if (held.String() == want) return &held;
  return nullptr;
}

// ---- Config: reading and writing ----

void Config::debug(const std::string& line) const { Logger.Debug().Msg(line); }

Result<Plugin> Config::ReadPluginFromFile(const std::string& path) const {
  const char* op = "plugins.Config.ReadPluginFromFile";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the error could run calls that overwrite errno.
    int e = errno;
    // A missing file is passed on without the extra "failed to open" text, so the message is the
    // plain open error.
    if (e == ENOENT) return E(op, platform::fs::MakePathError("open", path, e));
    return E(op, Errorf("failed to open index file: {}", platform::fs::MakePathError("open", path, e)));
  }
  std::string text;
  // The result is an error number, with 0 for success. The descriptor is closed before it is
  // examined, so the failure path does not leak it.
  int read_err = platform::fs::ReadToEnd(fd, text);
  ::close(fd);
  if (read_err) return E(op, platform::fs::MakePathError("read", path, read_err));
  auto p = DecodePlugin(text);
  if (!p) return E(op, Errorf("failed to decode plugin manifest: {}", p.error()));
  // Has to run before the plugin is handed out, since PluginVersions::Append builds its key from
  // the parsed version.
  p->ParseVersion();
  // Passing the manifest's own name makes the name comparison trivially true; what remains is the
  // check of the name's characters and the other rules. The file name plays no part.
  if (Error err = p->ValidatePlugin(p->Name)) return E(op, Errorf("plugin manifest validation error: {}", err));
  return *p;
}

Result<Plugin> Config::LoadManifest(const std::string& path) const {
  auto p = ReadPluginFromFile(path);
  if (!p) return E("plugins.Config.LoadManifest", p.error());
  return *p;
}

Error Config::StoreManifest(const Plugin& p, const std::string& path) const {
  const char* op = "plugins.Config.StoreManifest";
  // The text is complete before the file is touched, so an encoding failure leaves an existing
  // receipt alone. The plugin is not validated here, and one that breaks the rules is written but
  // will not load again.
  auto text = pkg::yaml::MarshalNode(*EncodePlugin(p));
  if (!text) return E(op, Errorf("convert to yaml: {}", text.error()));
  if (Error err = platform::fs::WriteFileAtomic(path, *text, 0644)) {
    return E(op, Errorf("write plugin receipt {}: {}", common::Quote(path), err));
  }
  return nullptr;
}

namespace {
// Every regular file below `root` whose name ends in ".yaml", in walk order; a directory whose
// listing fails is skipped. A root that is a symbolic link is not walked into: looking a plugin up
// sees the link itself, as listing sees the directory it leads to.
Error Walk(const std::string& root, std::vector<std::string>& out) {
  struct stat st {};
  // lstat reports on the link itself where stat would follow it, and the next test depends on
  // that.
  if (::lstat(root.c_str(), &st) != 0) return platform::fs::MakePathError("lstat", root, errno);
  // Success with no files, so LoadPluginByName goes on to answer ErrNotExist rather than a scan
  // error.
  if (S_ISLNK(st.st_mode)) return nullptr;
  return platform::fs::Walk(root, [&out](const platform::fs::WalkEntry& e, Error err) -> Error {
    // Returning null for a directory lets the walk continue past it; an error on another kind of
    // entry ends the walk.
    if (err) return e.type == platform::fs::EntryType::Directory ? nullptr : err;
    // The type test leaves out symbolic links to manifests, and the suffix is compared with case.
    if (e.type == platform::fs::EntryType::Regular && e.path.ends_with(".yaml")) out.push_back(e.path);
    return nullptr;
  });
}
}  // namespace

Result<std::vector<std::string>> Config::findPluginManifestFiles(const std::string& dir) const {
  debug(fmt::format("finding plugin manifest files in directory {}", dir));
  std::vector<std::string> out;
  if (Error err = Walk(platform::fs::Clean(dir), out)) return E("plugins.Config.findPluginManifestFiles", err);
  return out;
}

// One bad file must not hide the rest, so read, validation and duplicate errors go to the debug
// log and the loop goes on. File order matters: of two equal versions the earlier one is kept.
Plugins Config::LoadPlugins(const std::vector<std::string>& files,
                            const std::optional<std::vector<std::string>>& names) const {
  debug("loading plugins");
  Plugins out;
  for (const auto& f : files) {
    auto p = ReadPluginFromFile(f);
    if (!p) {
      debug(fmt::format("failed to read or parse plugin manifest: {}", common::TextOf(p.error())));
      continue;
    }
    // The name comes from inside the manifest, so each file has to be read before it can be
    // filtered.
    if (names && std::find(names->begin(), names->end(), p->Name) == names->end()) continue;
    // Indexing creates the entry on first use. The first Append to an empty collection cannot meet
    // a duplicate, so no plugin is left in the result without a version.
    if (Error err = out[p->Name].Append(*p)) {
      debug(fmt::format("failed to append version {} for plugin {}: {}", p->Version, p->Name, common::TextOf(err)));
    }
  }
  return out;
}

Result<Plugins> Config::LoadPluginListFromFS(const std::string& dir) const {
  const char* op = "plugins.Config.LoadPluginListFromFS";
  char resolved[PATH_MAX];
  // Resolving the directory first lets a symlinked index be listed, because Walk would return
  // nothing for the link itself.
  if (::realpath(dir.c_str(), resolved) == nullptr) return E(op, platform::fs::MakePathError("lstat", dir, errno));
  auto files = findPluginManifestFiles(resolved);
  if (!files) return E(op, Errorf("failed to scan plugins in index directory: {}", files.error()));
  return LoadPlugins(*files);
}

Result<PluginVersions> Config::LoadPluginByName(const std::string& name) const {
  const char* op = "plugins.Config.LoadPluginByName";
  debug(fmt::format("loading plugin {}", name));
  // The name is checked before the lock is taken or the disk is read.
  if (!IsSafePluginName(name)) return E(op, common::New(fmt::format("plugin name {} not allowed", common::Quote(name))));
  // Held until the function returns, so both the scan and the parsing happen under it.
  auto index_lock = indexReadLock();
  auto files = findPluginManifestFiles(Paths.IndexPluginsPath());
  if (!files) return E(op, Errorf("failed to scan plugins in index directory: {}", files.error()));
  Plugins all = LoadPlugins(*files, std::vector<std::string>{name});
  auto it = all.find(name);
  if (it == all.end()) return E(op, ErrNotExist);
  return it->second;
}

Result<Plugins> Config::ListPlugins() const {
  // The lock is taken here because LoadPluginListFromFS takes none itself.
  auto index_lock = indexReadLock();
  auto p = LoadPluginListFromFS(Paths.IndexPluginsPath());
  if (!p) return E("plugins.Config.ListPlugins", p.error());
  return *p;
}

Result<std::map<std::string, std::string>> Config::ListInstalledPlugins() const {
  const char* op = "plugins.Config.ListInstalledPlugins";
  std::string dir = Paths.InstallReceiptsPath();
  std::map<std::string, std::string> out;
  auto listed = platform::fs::ReadDirNames(dir);
  if (!listed) {
    auto* p = dynamic_cast<const platform::fs::PathError*>(listed.error().get());
    // A missing directory means nothing is installed yet. The cast gives null for other error
    // types, and those are reported like the remaining path errors.
    if (p && (p->errnum() == ENOENT || p->errnum() == ENOTDIR)) return out;  // nothing matches in a missing directory
    return E(op, Errorf("failed to grab receipts directory ({}) for manifests: {}", dir, listed.error()));
  }
  std::vector<std::string> names;
  for (auto& n : *listed) {
    if (n.ends_with(".yaml")) names.push_back(std::move(n));
  }
  for (const auto& n : names) {
    std::string path = platform::fs::Join(dir, n);
    auto p = LoadManifest(path);
    // Strict where LoadPlugins is lenient: a single unreadable receipt fails the whole listing.
    if (!p) return E(op, Errorf("failed to parse plugin install receipt {}: {}", path, p.error()));
    // Keyed by the name in the receipt, so if two receipts carry the same name the later one
    // replaces the earlier.
    out[p->Name] = p->Version;
  }
  return out;
}

Result<bool> Config::CheckIfPluginInstalled(const std::string& name, const std::string& version) const {
  auto installed = ListInstalledPlugins();
  if (!installed) {
    return E("plugins.Config.checkIfPluginInstalled", Errorf("error fetching installed plugins: {}", installed.error()));
  }
  auto it = installed->find(name);
  // Compares the version text exactly, so an installed "1.10" does not answer for "1.10.0". A
  // broken receipt of an unrelated plugin also makes this call fail.
  return it != installed->end() && it->second == version;
}

}  // namespace vyx::plugins
