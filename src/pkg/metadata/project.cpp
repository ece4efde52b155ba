#include "pkg/metadata/project.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "pkg/yaml/yaml.h"
#include "platform/fs/fs.h"
#include "platform/yaml/reader.h"

namespace vyx::pkg::metadata {
namespace {

namespace sfs = std::filesystem;
namespace y = platform::yaml;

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
  auto st = sfs::status(path, ec);
  if (ec || !sfs::exists(st)) {
    std::string why = ec ? ec.message() : "no such file or directory";
    return common::Errorf("error reading zorvin.yaml: {}", common::New(fmt::format("stat {}: {}", path, why)));
  }
  return path;
}

// Writes the documents to `path` through the YAML stream encoder and a temporary file renamed
// over the old one (which keeps its mode).
Error write_documents(const std::string& path, const std::vector<y::NodePtr>& docs) {
  std::ostringstream text;
  auto enc = yaml::NewEncoder(text);
  for (const auto& d : docs) {
    if (Error err = enc.EncodeNode(*d)) {
      if (Error c = enc.Close()) std::cerr << "encoder err " << TextOf(c) << "\n";
      return common::Errorf("error writing zorvin.yaml at {}: {}", path, err);
    }
  }
  if (Error c = enc.Close()) std::cerr << "encoder err " << TextOf(c) << "\n";
  auto file = platform::fs::AtomicFile::Create(path);
  if (!file.ok()) return common::Errorf("error opening zorvin.yaml: {}", file.error());
  if (Error err = file->Write(text.str())) return common::Errorf("error writing zorvin.yaml at {}: {}", path, err);
  // The old file is replaced only here; a failure leaves it as it was and fails the rewrite.
  if (Error err = file->Commit()) return common::Errorf("error writing zorvin.yaml at {}: {}", path, err);
  return nullptr;
}

bool key_is(const y::NodePtr& k, std::string_view name) {
  const y::Node* r = y::Resolve(k.get());
  return r && r->kind == y::Kind::Scalar && r->value == name;
}

// A node standing where an alias or a null stood, keeping that node's own comments.
y::NodePtr editable_mapping(const y::NodePtr& v) {
  auto m = std::make_shared<y::Node>();
  if (const y::Node* r = y::Resolve(v.get()); r && r->kind == y::Kind::Mapping) *m = *r;
  m->kind = y::Kind::Mapping;
  m->style = y::Style::Block;
  m->tag = std::string(y::kMapTag);
  m->anchor.clear();
  m->head_comment = v->head_comment;
  m->line_comment = v->line_comment;
  m->foot_comment = v->foot_comment;
  return m;
}

// Sets subgraphs.<name> = {path: <rel>} in the first document, keeping everything else.
Error edit_subgraph_entry(std::vector<y::NodePtr>& docs, const std::string& name, const std::string& rel) {
  if (docs.empty()) docs.push_back(y::NewMapping());
  y::NodePtr& root = docs[0];
  if (y::IsNull(root.get())) root = editable_mapping(root);
  if (y::Resolve(root.get())->kind != y::Kind::Mapping) {
    return common::New("error reading zorvin.yaml: the file does not hold a mapping");
  }
  if (root->kind == y::Kind::Alias) root = editable_mapping(root);
  if (!y::MappingValue(*root, "subgraphs")) {
    y::SetMappingValue(*root, "subgraphs", y::NewMapping(), "defaultSupergraphManifest");
  }
  y::NodePtr* subgraphs = nullptr;
  for (size_t i = 0; i + 1 < root->content.size(); i += 2) {
    if (key_is(root->content[i], "subgraphs")) subgraphs = &root->content[i + 1];
  }
  y::NodePtr& sg = *subgraphs;
  if (y::IsNull(sg.get()) || sg->kind == y::Kind::Alias) {
    if (!y::IsNull(sg.get()) && y::Resolve(sg.get())->kind != y::Kind::Mapping) {
      return common::New("error reading zorvin.yaml: subgraphs is not a mapping");
    }
    sg = editable_mapping(sg);
  }
  if (sg->kind != y::Kind::Mapping) return common::New("error reading zorvin.yaml: subgraphs is not a mapping");
  sg->style = y::Style::Block;

  // A replaced entry loses its old value whole, with that value's comments; its key keeps its own.
  auto entry = y::NewMapping();
  entry->content = {y::NewScalar("path"), y::NewScalar(rel)};
  y::SetMappingValue(*sg, name, entry);
  // Entries in natural order of their names, each with its comments.
  std::vector<std::pair<y::NodePtr, y::NodePtr>> entries;
  for (size_t i = 0; i + 1 < sg->content.size(); i += 2) entries.emplace_back(sg->content[i], sg->content[i + 1]);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const y::Node* ka = y::Resolve(a.first.get());
    const y::Node* kb = y::Resolve(b.first.get());
    return y::NaturalLess(ka->value, kb->value);
  });
  sg->content.clear();
  for (auto& [k, v] : entries) {
    sg->content.push_back(std::move(k));
    sg->content.push_back(std::move(v));
  }
  return nullptr;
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

Error VYXProjectConfig::AddSubgraph(const std::string& project_dir, const std::string& name) {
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
  bool made = sfs::create_directories(dir, ec);
  if (ec) {
    return common::Errorf("error creating Subgraph directory: {}",
                          common::New(fmt::format("mkdir {}: {}", dir, ec.message())));
  }
  if (made) {
    // As a mode of 0755 before the umask.
    sfs::permissions(dir, sfs::perms::group_write | sfs::perms::others_write, sfs::perm_options::remove, ec);
  }
  std::replace(rel.begin(), rel.end(), '\\', '/');
  SubgraphInfo info;
  info.Path.Val = rel;
  (*Subgraphs.Val)[name] = std::move(info);

  auto path = existing_project_file(project_dir);
  if (!path.ok()) return path.error();
  auto text = read_whole(*path);
  if (!text.ok()) return common::Errorf("error reading zorvin.yaml: {}", text.error());
  auto docs = y::ReadAll(*text);
  if (!docs.ok()) return common::Errorf("error reading zorvin.yaml: {}", docs.error());
  if (Error err = edit_subgraph_entry(*docs, name, rel)) return err;
  return write_documents(*path, *docs);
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
  return write_documents(*path, {*node});
}

}  // namespace vyx::pkg::metadata
