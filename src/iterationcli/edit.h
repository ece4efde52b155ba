// Bringing documents already on disk up to date with a link's schema, through the YAML editor, so
// that every byte the tool has no reason to change stays as it was.
//
// An update decides field by field and argument by argument, through the mappings (a field's
// column, an argument's connector argument): a field whose column is gone is removed with every
// entry that names it, and a field whose column stays takes the column's type (nullability and
// list shape included), whatever the field is called. Every column has a field, whoever wrote the
// type: a column without one (new, or its field deleted by hand) becomes a field with a name free
// in the type; no existing name changes (a column is hidden through permissions, not by leaving
// it out). Each field added or removed is named in the notes. New connector arguments always
// become arguments. What a role's filter or argument presets name is never changed here: an update
// that would leave a filter comparing a field whose column is gone is refused, naming the column,
// the role and the Model, and so is one the consistency check finds naming what is gone.
//
// A Model whose ObjectType maps no connector object type of the link (its mapping removed by hand)
// gets the mapping a fresh add writes back, when its fields are the columns; otherwise the update
// is refused, naming the type and what it lacks.
//
// A Model whose collection's rows changed their connector object type moves to that type's
// ObjectType (made as a fresh add makes it, the old type's roles carried over), with its orderable
// fields, unique lookups and filter type following. A scalar representation document the tool wrote
// (only the keys it writes, the names it gives) follows the connector's representation, and every
// field, argument and output type of the link holding that scalar follows it; one the user wrote
// stays. After the update, the documents the tool wrote that name what the link no longer has
// (representations of gone scalars, ObjectTypes of gone object types with their TypePermissions)
// are removed when nothing else names them, and so are the ScalarTypes the tool wrote that nothing
// names any more (those of changed or removed representations, and those that a field, argument
// or output type held before the update: a ScalarType kept while an entity not yet updated named
// it goes with that entity's update); the rest is kept and named in the notes.
//
// A type's change is carried through every document of the subgraph that names its fields: its
// TypePermissions (every role loses gone fields, "admin" gets new ones), every Model on it
// (orderable fields, unique lookups) and every boolean expression type on it (comparable fields),
// so that entities sharing a type stay consistent whichever of them is updated. Orderable and
// comparable fields lose what is gone or no longer a scalar and gain what is new or turned into
// a scalar; unique lookups are the uniqueness constraints' (a lookup whose key is gone, or that no
// constraint makes unique any more, follows the key that takes its place, its root field too unless
// the user renamed it, or goes with a note; a rename does not make a lookup the user's); the
// arguments' input
// type is there exactly when arguments are. So the lists are what a fresh add writes for the
// schema, except for what the user changed by hand: entries and lookups the tool did not write,
// restrictions such as enableSpecific, descriptions and deprecations stay, and an entry the user
// removed is not put back while its field stays what it was. A Command's output type follows its
// result type. With an unchanged schema nothing is edited.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "iterationcli/generate.h"
#include "iterationcli/update/run.h"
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
// `entity_file`. The jobs it runs share one run's state (update/run.h): refreshing the types the
// entity reaches (update/types.h) and its arguments (update/arguments.h), following a collection's
// new row type (update/row_type.h), refreshing scalar representations (update/representations.h)
// and sweeping what the link lost (update/sweep.h).
class Updater {
 public:
  Updater(Generator& gen, Index& index, Files& files, std::string entity_file)
      : run_(gen, index, files, std::move(entity_file)) {}

  Error Model(const md::SubgraphObject& model, const std::string& collection);
  Error Command(const md::SubgraphObject& command, const std::string& function_or_procedure);

  // After Model or Command: removes the documents the tool wrote that name what the link no
  // longer has (scalar representations, ObjectTypes and their TypePermissions) when no other
  // document of the subgraph (`loaded`: every document as read, with its file) names them, and the
  // ScalarTypes the tool wrote that nothing names any more; the others are kept and named in the
  // notes.
  Error Sweep(const std::vector<std::pair<const md::SubgraphObject*, std::string>>& loaded);

  // What the user should know: names chosen in place of taken ones, fields added and removed,
  // documents removed or kept.
  const std::vector<std::string>& notes() const { return run_.notes; }

 private:
  // The collection `collection` of the link, whose rows must be of one of its object types.
  Result<const md::CollectionInfo*> CollectionOf(const std::string& collection) const;
  // The ObjectType of a Model as read (`old_type`, null when the subgraph has none) and the one of
  // its collection's rows now (`type_name`): another when the Model moves (`moved`).
  struct RowType {
    std::string type_name;
    const md::SubgraphObject* old_type = nullptr;
    bool moved = false;
  };
  Result<RowType> RowTypeOf(const md::SubgraphObject& model, const md::CollectionInfo& coll);
  // The Model's own document: it follows a moved row type, and its arguments its collection's.
  Error RefreshModel(const md::SubgraphObject& model, const md::CollectionInfo& coll, const RowType& row,
                     const update::TypeChange& change);
  // The arguments' input type of a Model is there exactly when arguments are; true when it changed.
  Result<bool> ArgumentsInputType(const platform::yaml::NodePtr& def, platform::yaml::Editor& ed,
                                  const std::string& model_name, size_t arguments);
  // The end of an entity's update: refused when a job found what the user must change first;
  // otherwise the generator's notes join the run's, and the documents made go into the entity's
  // file.
  Error Finish();

  update::Run run_;
};

// The node tree of a document as the tool writes it (its definition's keys in a readable order).
Result<platform::yaml::NodePtr> DocumentNode(const md::SubgraphObject& doc);

// The YAML text of documents, one after another; `trees`, when given, gets the tree each was
// written from (to compare the text's reading with).
Result<std::string> EmitDocuments(const std::vector<const md::SubgraphObject*>& docs,
                                  std::vector<platform::yaml::NodePtr>* trees = nullptr);

}  // namespace vyx::iterationcli
