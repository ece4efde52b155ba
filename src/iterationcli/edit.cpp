#include "iterationcli/edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "pkg/types/types.h"
#include "platform/fs/fs.h"
#include "platform/fs/lock.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace vyx::iterationcli {

namespace yaml = platform::yaml;
using yaml::Kind;
using yaml::Node;
using yaml::NodePtr;

bool SameData(const Node* a, const Node* b) {
  a = yaml::Resolve(a);
  b = yaml::Resolve(b);
  if (!a || !b) return a == b;
  if (yaml::IsNull(a) || yaml::IsNull(b)) return yaml::IsNull(a) && yaml::IsNull(b);
  if (a->kind != b->kind) return false;
  if (a->kind == Kind::Scalar) return a->value == b->value && yaml::ScalarTag(*a) == yaml::ScalarTag(*b);
  if (a->content.size() != b->content.size()) return false;
  for (size_t i = 0; i < a->content.size(); ++i) {
    if (!SameData(a->content[i].get(), b->content[i].get())) return false;
  }
  return true;
}

namespace {

// The text that matches an item of a sequence with an item of another.
std::string item_key(const NodePtr& item) {
  const Node* n = yaml::Resolve(item.get());
  if (!n) return "";
  if (n->kind == Kind::Scalar) return "=" + n->value;
  if (n->kind != Kind::Mapping) return "";
  for (const char* k : {"name", "fieldName", "role", "dataConnectorName"}) {
    const Node* v = yaml::Resolve(yaml::MappingValue(*n, k).get());
    if (v && v->kind == Kind::Scalar) return std::string(k) + "=" + v->value;
  }
  return "";
}

void copy_comments(Node& to, const Node& from) {
  to.extra().head_comment = from.head_comment();
  to.extra().line_comment = from.line_comment();
  to.extra().foot_comment = from.foot_comment();
}

}  // namespace

NodePtr Merge(const NodePtr& old, const NodePtr& fresh, bool keep_other_items) {
  if (!old) return fresh;
  if (!keep_other_items && SameData(old.get(), fresh.get())) return old;
  const Node* o = yaml::Resolve(old.get());
  const Node* f = yaml::Resolve(fresh.get());
  if (!o || !f || o->kind != f->kind || o->kind == Kind::Scalar) return fresh;

  NodePtr out = yaml::MakeNode();
  out->kind = f->kind;
  out->style = o->style == yaml::Style::Flow ? yaml::Style::Flow : yaml::Style::Block;
  out->tag = f->tag;
  copy_comments(*out, *o);
  if (f->kind == Kind::Mapping) {
    for (size_t i = 0; i + 1 < f->content.size(); i += 2) {
      const std::string& key = f->content[i]->value;
      NodePtr old_value;
      NodePtr key_node = f->content[i];
      for (size_t j = 0; j + 1 < o->content.size(); j += 2) {
        if (o->content[j]->value == key) {
          old_value = o->content[j + 1];
          key_node = o->content[j];
        }
      }
      out->content.push_back(key_node);
      out->content.push_back(Merge(old_value, f->content[i + 1]));
    }
  } else {
    // Fresh items take the place of the old items they match; with `keep_other_items` the old
    // items that match none stay where they stood and unmatched fresh items follow.
    std::vector<NodePtr> merged_at(o->content.size());
    std::vector<NodePtr> unmatched;
    for (const NodePtr& item : f->content) {
      std::string key = item_key(item);
      size_t match = o->content.size();
      for (size_t j = 0; j < o->content.size() && !key.empty(); ++j) {
        if (!merged_at[j] && item_key(o->content[j]) == key) {
          match = j;
          break;
        }
      }
      if (match < o->content.size()) {
        merged_at[match] = Merge(o->content[match], item);
      } else {
        unmatched.push_back(item);
      }
      if (!keep_other_items) out->content.push_back(match < o->content.size() ? merged_at[match] : item);
    }
    if (keep_other_items) {
      for (size_t j = 0; j < o->content.size(); ++j) out->content.push_back(merged_at[j] ? merged_at[j] : o->content[j]);
      for (const NodePtr& item : unmatched) out->content.push_back(item);
    }
  }
  return SameData(old.get(), out.get()) ? old : out;
}

// ---------------------------------------------------------------------------------------------

Result<std::vector<NodePtr>*> Files::Load(const std::string& path) {
  auto it = docs_.find(path);
  if (it != docs_.end()) return &it->second;
  auto lock = platform::fs::FileLock::Acquire(path);
  if (!lock.ok()) return lock.error();
  locks_.emplace(path, std::move(*lock));
  auto text = platform::fs::ReadFile(path);
  if (!text.ok()) return text.error();
  auto docs = yaml::ReadAll(*text);
  if (!docs.ok()) return common::Errorf("error reading {}: {}", path, docs.error());
  return &docs_.emplace(path, std::move(*docs)).first->second;
}

Error Files::WriteChanged(const std::function<void(const std::string&)>& on_written) {
  for (const auto& [path, changed] : changed_) {
    if (!changed) continue;
    yaml::Emitter emitter;
    for (const NodePtr& doc : docs_[path]) {
      if (Error err = emitter.Add(*doc)) return common::Errorf("error writing {}: {}", path, err);
    }
    auto lock = locks_.find(path);
    if (lock == locks_.end()) {  // a file marked without being read: locked for the write alone
      auto taken = platform::fs::FileLock::Acquire(path);
      if (!taken.ok()) return common::Errorf("error writing {}: {}", path, taken.error());
      lock = locks_.emplace(path, std::move(*taken)).first;
    }
    if (Error err = lock->second.Write(emitter.str())) {
      return common::Errorf("error writing {}: {}", path, err);
    }
    on_written(path);
  }
  changed_.clear();
  return nullptr;
}

namespace {

// The order of a written definition's keys: what names the document, what it refers to, what it
// holds, then its GraphQL settings.
constexpr std::string_view kKeyOrder[] = {
    "name", "typeName", "modelName", "commandName", "objectType", "description", "outputType", "representation",
    "dataConnectorName", "dataConnectorObjectType", "dataConnectorScalarType", "fields", "arguments", "source",
    "filterExpressionType", "comparableFields", "orderableFields", "dataConnectorTypeMapping", "permissions",
    "graphql"};

size_t key_rank(const std::string& key) {
  for (size_t i = 0; i < std::size(kKeyOrder); ++i) {
    if (kKeyOrder[i] == key) return i;
  }
  return std::size(kKeyOrder);
}

}  // namespace

Result<NodePtr> DocumentNode(const md::SubgraphObject& doc) {
  auto node = pkg::types::ToYAML(doc);
  if (!node.ok()) return node.error();
  NodePtr def = yaml::MappingValue(**node, "definition");
  if (def && def->kind == Kind::Mapping) {
    std::vector<std::pair<NodePtr, NodePtr>> entries;
    for (size_t i = 0; i + 1 < def->content.size(); i += 2) entries.emplace_back(def->content[i], def->content[i + 1]);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return key_rank(a.first->value) < key_rank(b.first->value); });
    def->content.clear();
    for (auto& [k, v] : entries) {
      def->content.push_back(std::move(k));
      def->content.push_back(std::move(v));
    }
  }
  return *node;
}

Result<std::string> EmitDocuments(const std::vector<const md::SubgraphObject*>& docs) {
  yaml::Emitter emitter;
  for (const md::SubgraphObject* doc : docs) {
    auto node = DocumentNode(*doc);
    if (!node.ok()) return node.error();
    if (Error err = emitter.Add(**node)) return err;
  }
  return emitter.Take();
}

namespace {

// A key to refresh: its path under "definition", and whether old items of its sequence that the
// fresh one lacks stay (entries for other links or roles).
struct DerivedKey {
  std::vector<const char*> path;
  bool keep_other_items = false;
};

std::vector<DerivedKey> derived_keys(const std::string& kind) {
  if (kind == "ObjectType") return {{{"fields"}}, {{"dataConnectorTypeMapping"}, true}};
  if (kind == "TypePermissions") return {{{"permissions"}, true}};
  if (kind == "ObjectBooleanExpressionType") return {{{"comparableFields"}}};
  if (kind == "Model") return {{{"arguments"}}, {{"orderableFields"}}, {{"source", "argumentMapping"}}};
  if (kind == "Command") return {{{"outputType"}}, {{"arguments"}}, {{"source", "argumentMapping"}}};
  return {};
}

// Removes `key` from a mapping; true when it was there.
bool remove_key(Node& mapping, std::string_view key) {
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    if (mapping.content[i]->value == key) {
      mapping.content.erase(mapping.content.begin() + static_cast<std::ptrdiff_t>(i),
                            mapping.content.begin() + static_cast<std::ptrdiff_t>(i + 2));
      return true;
    }
  }
  return false;
}

// Refreshes the derived keys of `old_def` from `fresh_def`; true when anything changed.
bool refresh(const std::string& kind, Node& old_def, const Node& fresh_def) {
  bool changed = false;
  for (const DerivedKey& k : derived_keys(kind)) {
    Node* old_parent = &old_def;
    const Node* fresh_parent = &fresh_def;
    for (size_t i = 0; i + 1 < k.path.size() && old_parent && fresh_parent; ++i) {
      old_parent = const_cast<Node*>(yaml::Resolve(yaml::MappingValue(*old_parent, k.path[i]).get()));
      fresh_parent = yaml::Resolve(yaml::MappingValue(*fresh_parent, k.path[i]).get());
    }
    if (!old_parent || !fresh_parent || old_parent->kind != Kind::Mapping) continue;
    const char* key = k.path.back();
    NodePtr old_value = yaml::MappingValue(*old_parent, key);
    NodePtr fresh_value = yaml::MappingValue(*fresh_parent, key);
    if (!fresh_value) {
      changed = remove_key(*old_parent, key) || changed;
      continue;
    }
    NodePtr merged = Merge(old_value, fresh_value, k.keep_other_items);
    if (merged == old_value) continue;
    yaml::SetMappingValue(*old_parent, key, merged);
    changed = true;
  }
  return changed;
}

}  // namespace

Error ApplyUpdate(const Bundle& bundle, const Index& index, const std::string& entity_file, Files& files) {
  for (const GeneratedDoc& doc : bundle.docs) {
    auto fresh = DocumentNode(doc.obj);
    if (!fresh.ok()) return fresh.error();
    std::string id = Identity(doc.obj);
    std::string path = doc.existed ? index.PathOf(id) : std::string();
    if (path.empty()) {
      auto docs = files.Load(entity_file);
      if (!docs.ok()) return docs.error();
      (*docs)->push_back(*fresh);
      files.MarkChanged(entity_file);
      continue;
    }
    auto docs = files.Load(path);
    if (!docs.ok()) return docs.error();
    for (NodePtr& node : **docs) {
      md::SubgraphObject on_disk;
      if (pkg::types::FromYAML(*node, on_disk) || Identity(on_disk) != id) continue;
      Node* root = const_cast<Node*>(yaml::Resolve(node.get()));
      Node* old_def = const_cast<Node*>(yaml::Resolve(yaml::MappingValue(*root, "definition").get()));
      const Node* fresh_def = yaml::Resolve(yaml::MappingValue(**fresh, "definition").get());
      if (!old_def || old_def->kind != Kind::Mapping || !fresh_def) break;
      if (refresh(doc.obj.Kind.Val, *old_def, *fresh_def)) files.MarkChanged(path);
      break;
    }
  }
  return nullptr;
}

}  // namespace vyx::iterationcli
