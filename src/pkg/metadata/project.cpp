#include "pkg/metadata/project.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "pkg/yaml/yaml.h"
#include "platform/fs/fs.h"
#include "platform/fs/lock.h"
#include "platform/yaml/bounds.h"
#include "platform/yaml/edit.h"

namespace vyx::pkg::metadata {
namespace {

namespace stdfs = std::filesystem;

Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::New(fmt::format("open {}: cannot read the file", path));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return common::New(fmt::format("read {}: read error", path));
  return s.str();
}

// The project file of `dir`, which must exist.
Result<std::string> existing_project_file(const std::string& dir) {
  std::string path = platform::fs::Join(dir, kProjectFileName);
  std::error_code ec;
  auto st = stdfs::status(path, ec);
  if (ec || !stdfs::exists(st)) {
    std::string why = ec ? ec.message() : "no such file or directory";
    return common::Errorf("error reading zorvin.yaml: {}", common::New(fmt::format("stat {}: {}", path, why)));
  }
  return path;
}

// Takes the lock of the project file, under which it is read and rewritten.
Result<platform::fs::FileLock> lock_project_file(const std::string& path,
                                                 std::chrono::milliseconds wait = platform::fs::FileLock::kDefaultWait) {
  auto lock = platform::fs::FileLock::Acquire(path, wait);
  if (!lock.ok()) return common::Errorf("error opening zorvin.yaml: {}", lock.error());
  return lock;
}

// Writes `text` to `path` through a temporary file renamed over the old one (which keeps its mode),
// under `lock`.
Error write_text(platform::fs::FileLock& lock, const std::string& path, std::string_view text) {
  auto file = platform::fs::AtomicFile::Create(path);
  if (!file.ok()) return common::Errorf("error opening zorvin.yaml: {}", file.error());
  if (Error err = file->Write(text)) return common::Errorf("error writing zorvin.yaml at {}: {}", path, err);
  // The old file is replaced only here; a failure leaves it as it was and fails the rewrite.
  if (Error err = lock.Commit(*file)) return common::Errorf("error writing zorvin.yaml at {}: {}", path, err);
  return nullptr;
}

// Writes the documents to `path` through the YAML stream encoder, once the text is known to read
// back as them.
Error write_documents(platform::fs::FileLock& lock, const std::string& path, const std::vector<platform::yaml::NodePtr>& docs) {
  std::ostringstream text;
  auto enc = yaml::NewEncoder(text);
  for (const auto& d : docs) {
    if (Error err = enc.EncodeNode(*d)) {
      if (Error c = enc.Close()) std::cerr << "encoder err " << TextOf(c) << "\n";
      return common::Errorf("error writing zorvin.yaml at {}: {}", path, err);
    }
  }
  if (Error c = enc.Close()) std::cerr << "encoder err " << TextOf(c) << "\n";
  const std::string out = text.str();
  if (Error err = platform::yaml::CheckReadsBack(out, docs)) {
    return common::Errorf("error writing zorvin.yaml at {}: {}; the file is left as it was", path, err);
  }
  return write_text(lock, path, out);
}

platform::yaml::NodePtr subgraph_entry(const std::string& rel) {
  auto entry = platform::yaml::NewMapping();
  entry->content = {platform::yaml::NewScalar("path"), platform::yaml::NewScalar(rel)};
  return entry;
}

platform::yaml::NodePtr subgraphs_with(const std::string& name, const std::string& rel) {
  auto sg = platform::yaml::NewMapping();
  sg->content = {platform::yaml::NewScalar(name), subgraph_entry(rel)};
  return sg;
}

// The own value of `key` in `mapping` (not one a merge key brings in), or null.
platform::yaml::NodePtr own_value(const platform::yaml::Node& mapping, std::string_view key) {
  platform::yaml::NodePtr found;
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    const platform::yaml::Node* k = platform::yaml::Resolve(mapping.content[i].get());
    if (k && k->kind == platform::yaml::Kind::Scalar && k->value == key) found = mapping.content[i + 1];
  }
  return found;
}

// The index of the entry whose key is `key`, or the number of entries.
size_t entry_index(const platform::yaml::Node& mapping, std::string_view key) {
  size_t i = 0;
  for (; 2 * i + 1 < mapping.content.size(); ++i) {
    const platform::yaml::Node* k = platform::yaml::Resolve(mapping.content[2 * i].get());
    if (k && k->kind == platform::yaml::Kind::Scalar && k->value == key) break;
  }
  return i;
}

// Records subgraphs.<name> = {path: <rel>} in the first document, changing nothing else: a new
// entry goes before the first entry whose name sorts after it; an existing entry keeps everything
// but its path's value.
Error edit_subgraph_entry(platform::yaml::Editor& ed, const std::string& name, const std::string& rel) {
  if (ed.documents().empty()) {
    auto root = platform::yaml::NewMapping();
    root->content = {platform::yaml::NewScalar("subgraphs"), subgraphs_with(name, rel)};
    return ed.AddDocument(root);
  }
  platform::yaml::NodePtr root = ed.documents()[0];
  if (platform::yaml::IsNull(root.get())) {
    auto fresh = platform::yaml::NewMapping();
    fresh->content = {platform::yaml::NewScalar("subgraphs"), subgraphs_with(name, rel)};
    return ed.Replace(root, fresh);
  }
  if (root->kind != platform::yaml::Kind::Mapping) return common::New("the file does not hold a mapping");
  platform::yaml::NodePtr sg = own_value(*root, "subgraphs");
  if (!sg) sg = platform::yaml::MappingValue(*root, "subgraphs");  // brought in by a merge key: refused as shared
  if (!sg) {
    return ed.Set(root, "subgraphs", subgraphs_with(name, rel), entry_index(*root, "defaultSupergraphManifest"));
  }
  if (platform::yaml::IsNull(sg.get())) return ed.Replace(sg, subgraphs_with(name, rel));
  if (platform::yaml::Resolve(sg.get())->kind != platform::yaml::Kind::Mapping) return common::New("subgraphs is not a mapping");
  if (sg->kind == platform::yaml::Kind::Mapping) {
    if (platform::yaml::NodePtr old = own_value(*sg, name)) {
      const platform::yaml::Node* o = platform::yaml::Resolve(old.get());
      if (old->kind == platform::yaml::Kind::Mapping && o->kind == platform::yaml::Kind::Mapping) {
        platform::yaml::NodePtr path = own_value(*old, "path");
        const platform::yaml::Node* p = platform::yaml::Resolve(path.get());
        if (p && p->kind == platform::yaml::Kind::Scalar && p->value == rel) return nullptr;  // already so
        if (path) return ed.Replace(path, platform::yaml::NewScalar(rel));
        return ed.Set(old, "path", platform::yaml::NewScalar(rel));
      }
      return ed.Set(sg, name, subgraph_entry(rel));
    }
  }
  // Before the first entry that sorts after the new one.
  size_t at = 0;
  for (; 2 * at + 1 < sg->content.size(); ++at) {
    const platform::yaml::Node* k = platform::yaml::Resolve(sg->content[2 * at].get());
    if (k && k->kind == platform::yaml::Kind::Scalar && platform::yaml::NaturalLess(name, k->value)) break;
  }
  return ed.Set(sg, name, subgraph_entry(rel), at);
}

}  // namespace

Error VYXProjectConfig::Validate() const {
  if (Version.Val != "v1") {
    return common::New(fmt::format("zorvin.yaml version is unsupported, only \"{}\" is supported", "v1"));
  }
  if (Project.Val.empty()) return common::New("zorvin.yaml does not contain a valid Project Name");
  if (DefaultSupergraphManifest.Val.empty()) {
    return common::New("zorvin.yaml does not contain a valid DefaultSupergraphManifest");
  }
  if (!Subgraphs.Val || Subgraphs.Val->empty()) {
    return common::New("zorvin.yaml does not have any Subgraph, at least one Subgraph should be present");
  }
  return nullptr;
}

Error VYXProjectConfig::AddSubgraph(platform::fs::FileLock& lock, const std::string& project_dir,
                                    const std::string& name) {
  // The name becomes a directory: it must be one element, so that nothing outside the project
  // can be made or named.
  if (!platform::fs::IsSingleElement(name)) {
    return common::New(fmt::format("invalid Subgraph name \"{}\": it must be a single path element", name));
  }
  if (!Subgraphs.Val) {
    Subgraphs = {};  // a new map: no position, no comments
    Subgraphs.Val.emplace();
  }
  std::string rel = "./" + name;
  std::string dir = platform::fs::Join(project_dir, rel);
  std::error_code ec;
  bool made = stdfs::create_directories(dir, ec);
  if (ec) {
    return common::Errorf("error creating Subgraph directory: {}",
                          common::New(fmt::format("mkdir {}: {}", dir, ec.message())));
  }
  if (made) {
    // As a mode of 0755 before the umask.
    stdfs::permissions(dir, stdfs::perms::group_write | stdfs::perms::others_write, stdfs::perm_options::remove, ec);
  }
  std::replace(rel.begin(), rel.end(), '\\', '/');
  SubgraphInfo info;
  info.Path.Val = rel;
  (*Subgraphs.Val)[name] = std::move(info);

  auto path = existing_project_file(project_dir);
  if (!path.ok()) return path.error();
  // Read, edited and written under the file's lock: a concurrent run's entry is in the text read.
  auto text = read_whole(*path);
  if (!text.ok()) return common::Errorf("error reading zorvin.yaml: {}", text.error());
  auto ed = platform::yaml::Editor::Read(std::move(*text));
  if (!ed.ok()) return common::Errorf("error reading zorvin.yaml: {}", ed.error());
  if (Error err = edit_subgraph_entry(*ed, name, rel)) return common::Errorf("error editing zorvin.yaml: {}", err);
  auto out = ed->Write();
  if (!out.ok()) return common::Errorf("error writing zorvin.yaml at {}: {}", *path, out.error());
  // The new text must read back as the edited file: nothing else replaces the old one.
  if (Error err = platform::yaml::CheckReadsBack(*out, ed->documents())) {
    return common::Errorf("error writing zorvin.yaml at {}: {}; the file is left as it was", *path, err);
  }
  return write_text(lock, *path, *out);
}

Result<platform::fs::FileLock> LockProjectFile(const std::string& project_dir, std::chrono::milliseconds wait) {
  return lock_project_file(platform::fs::Join(project_dir, kProjectFileName), wait);
}

Result<VYXProjectConfig> ParseProjectConfig(std::string_view text) {
  VYXProjectConfig cfg;
  if (Error err = yaml::Unmarshal(text, cfg)) return err;
  return cfg;
}

Error WriteZorvinYAML(const std::string& dir, const VYXProjectConfig& cfg) {
  auto path = existing_project_file(dir);
  if (!path.ok()) return path.error();
  auto node = types::ToYAML(cfg);
  if (!node.ok()) return common::Errorf("error writing zorvin.yaml at {}: {}", *path, node.error());
  auto lock = lock_project_file(*path);
  if (!lock.ok()) return lock.error();
  return write_documents(*lock, *path, {*node});
}

}  // namespace vyx::pkg::metadata
