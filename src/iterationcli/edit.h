// Bringing documents already on disk up to date with a link's schema, through the YAML editor, so
// that every byte the tool has no reason to change stays as it was.
//
// An update changes only what the schema derives, and only where the schema changed. The
// ObjectType of the entity records which columns were exposed: a field whose column the connector
// type no longer has is gone, a column without a field is new. In a type the tool wrote (every
// field carries the name the tool derives for its column) gone fields are removed (from the type,
// its field mapping, every role's allowed fields, the orderable and comparable fields and the
// unique lookups), new columns are added as fields (to the same lists, "admin" only for allowed
// fields) and the type of every field is refreshed. A type written by hand is never changed: its
// new columns and gone fields are named in the notes. Existing items keep every key the tool does
// not derive (descriptions, deprecations, restrictions such as enableSpecific) and no field is
// renamed. A unique lookup whose key is gone follows the key that takes its place (and so does its
// root field, unless the user renamed it). Arguments follow the connector's arguments, and a
// Command's output type its result type. With an unchanged schema nothing is edited.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "iterationcli/generate.h"
#include "platform/fs/transaction.h"
#include "platform/yaml/edit.h"
#include "platform/yaml/node.h"

namespace vyx::iterationcli {

// True when two node trees hold the same data: comments, styles and positions aside, aliases
// followed.
bool SameData(const platform::yaml::Node* a, const platform::yaml::Node* b);

// The metadata files a run edits, each read once into a YAML editor. The run holds the subgraph's
// lock from before its reading until its write, so no other writer changes them in between.
class Files {
 public:
  Result<platform::yaml::Editor*> Load(const std::string& path);
  void MarkChanged(const std::string& path) { changed_.insert(path); }
  const std::set<std::string>& changed() const { return changed_; }
  // The definition node of the document with that identity in the file, or null.
  Result<platform::yaml::NodePtr> Definition(const std::string& path, const std::string& identity);
  // The documents of a loaded file as they are after the edits (those that are not metadata
  // documents left out).
  std::vector<md::SubgraphObject> Documents(const std::string& path) const;
  // Renders every changed file and puts it into `tx`, whose commit writes them all or none.
  // Nothing is put when a file cannot be rendered.
  Error Put(platform::fs::Transaction& tx) const;

 private:
  std::map<std::string, std::unique_ptr<platform::yaml::Editor>> editors_;
  std::set<std::string> changed_;
};

// Refreshes one existing Model or Command (and the ObjectTypes it reaches) from its link's schema,
// as described above. New documents it needs (types the subgraph lacks) go at the end of
// `entity_file`.
class Updater {
 public:
  Updater(Generator& gen, const Index& index, Files& files, std::string entity_file)
      : gen_(gen), index_(index), files_(files), entity_file_(std::move(entity_file)) {}

  Error Model(const md::SubgraphObject& model, const std::string& collection);
  Error Command(const md::SubgraphObject& command, const std::string& function_or_procedure);

  // What the user should know: names chosen in place of taken ones, columns not exposed.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  struct TypeChange {
    bool known = false;  // the type is on disk and maps the connector type
    std::set<std::string> removed;
    std::vector<std::pair<std::string, bool>> added;  // field, of a scalar type
    std::map<std::string, std::string> field_of_column;
  };

  // Where a document's definition is: its file, that file's editor and the definition node (null
  // when the file holds no document of that identity with a definition).
  struct Located {
    std::string path;
    platform::yaml::Editor* editor = nullptr;
    platform::yaml::NodePtr def;
  };
  Result<Located> Locate(const std::string& identity);

  Result<TypeChange> RefreshObjectType(const std::string& name, const std::string& connector_type);
  // Refreshes the ObjectTypes on disk that the entity reaches, until none is left.
  Error RefreshReached(std::set<std::string>& done);
  Error RefreshArguments(const md::SubgraphObject& entity, const platform::yaml::NodePtr& def,
                         const md::SrcInfo<md::Map<md::ArgumentInfo>>& args, bool& changed);
  Error RefreshUniques(const md::SubgraphObject& model, const platform::yaml::NodePtr& def,
                       const md::CollectionInfo& coll, const TypeChange& change, bool& changed);
  Error AppendNewDocuments();

  Generator& gen_;
  const Index& index_;
  Files& files_;
  std::string entity_file_;
  std::vector<GeneratedDoc> made_;
  std::vector<std::string> notes_;
};

// The node tree of a document as the tool writes it (its definition's keys in a readable order).
Result<platform::yaml::NodePtr> DocumentNode(const md::SubgraphObject& doc);

// The YAML text of documents, one after another.
Result<std::string> EmitDocuments(const std::vector<const md::SubgraphObject*>& docs);

}  // namespace vyx::iterationcli
