// Bringing documents already on disk up to date with freshly generated ones, in the YAML node tree
// of their files, so that comments, key order and keys the tool does not derive survive.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "iterationcli/generate.h"
#include "platform/fs/lock.h"
#include "platform/yaml/node.h"

namespace vyx::iterationcli {

// True when two node trees hold the same data: comments, styles and positions aside, aliases
// followed.
bool SameData(const platform::yaml::Node* a, const platform::yaml::Node* b);

// `fresh` with whatever of `old` it can keep: where a value is the same data, the old node (with
// its comments) stays; mappings merge key by key (keys only `old` has are dropped) and sequences
// item by item (items matched by their "name", "fieldName", "role" or "dataConnectorName" key, or
// by their text). With `keep_other_items`, old items of a top sequence that match no fresh item
// stay after the merged ones. Returns `old` itself when nothing changes.
platform::yaml::NodePtr Merge(const platform::yaml::NodePtr& old, const platform::yaml::NodePtr& fresh,
                              bool keep_other_items = false);

// The metadata files a run reads and rewrites, as node trees. Each file is locked from its
// reading until the object goes away, so that no other writer changes it in between.
class Files {
 public:
  // The documents of a file, read once (under the file's lock).
  Result<std::vector<platform::yaml::NodePtr>*> Load(const std::string& path);
  void MarkChanged(const std::string& path) { changed_[path] = true; }
  // Rewrites every changed file atomically, in path order; calls `on_written` after each.
  Error WriteChanged(const std::function<void(const std::string&)>& on_written);

 private:
  std::map<std::string, platform::fs::FileLock> locks_;
  std::map<std::string, std::vector<platform::yaml::NodePtr>> docs_;
  std::map<std::string, bool> changed_;
};

// Refreshes the source-derived keys of the documents of `bundle` that the subgraph already holds
// (found through `index`, read through `files`), and appends the documents it lacks to
// `entity_file`. The keys: an ObjectType's fields and its mapping to this link's connector type,
// the "admin" entry of its TypePermissions, an ObjectBooleanExpressionType's comparable fields, a
// Model's arguments, orderable fields and argument mapping, a Command's output type, arguments and
// argument mapping.
Error ApplyUpdate(const Bundle& bundle, const Index& index, const std::string& entity_file, Files& files);

// The node tree of a document as the tool writes it (its definition's keys in a readable order).
Result<platform::yaml::NodePtr> DocumentNode(const md::SubgraphObject& doc);

// The YAML text of documents, one after another.
Result<std::string> EmitDocuments(const std::vector<const md::SubgraphObject*>& docs);

}  // namespace vyx::iterationcli
