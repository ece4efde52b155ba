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

// What names what in a subgraph as an update left it: the type names each document's definition
// refers to (a link's schema aside: it holds the connector's names). Built once per run, from every
// document as loaded (those of the files the run changed as changed, and the documents it made);
// a document removed is forgotten with its references.
class References {
 public:
  Error Build(const std::vector<std::pair<const md::SubgraphObject*, std::string>>& loaded, const Files& files,
              const std::vector<GeneratedDoc>& made);
  // Whether a document other than those two (identities) refers to the type `name`.
  bool Named(const std::string& name, const std::string& except, const std::string& except_too) const;
  void Forget(const std::string& identity);

 private:
  std::map<std::string, std::set<std::string>> by_name_;   // type name -> identities of its referrers
  std::map<std::string, std::set<std::string>> names_of_;  // identity -> the type names it refers to
};

// Refreshes one existing Model or Command (and the ObjectTypes it reaches) from its link's schema,
// as described above. New documents it needs (types the subgraph lacks) go at the end of
// `entity_file`.
class Updater {
 public:
  Updater(Generator& gen, Index& index, Files& files, std::string entity_file)
      : gen_(gen), index_(index), files_(files), entity_file_(std::move(entity_file)) {}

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
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  // What the refresh of an ObjectType changed, field by field.
  struct TypeChange {
    bool known = false;                  // the type is on disk and maps the connector type
    std::set<std::string> removed;       // fields whose column is gone
    std::map<std::string, std::string> removed_columns;  // the column of each of them
    std::vector<std::string> added;      // fields of new columns
    std::set<std::string> not_scalar;    // fields that were scalars and are no longer
    std::vector<std::string> now_scalar;  // fields, new or not, that are scalars and were not
    std::map<std::string, std::string> field_of_column;  // the fields the type has now, by column
  };
  struct ArgumentCount {
    size_t before = 0, after = 0;
  };

  // Where a document's definition is: its file, that file's editor and the definition node (null
  // when the file holds no document of that identity with a definition).
  struct Located {
    std::string path;
    platform::yaml::Editor* editor = nullptr;
    platform::yaml::NodePtr def;
  };
  Result<Located> Locate(const std::string& identity);

  // Records the named type of a type text that a field, argument or output type no longer holds:
  // a ScalarType that may have lost its last user.
  void Lost(const std::string& type_text);
  // Gives `key` of `parent` the type text `text`, recording the one it replaces; true when it did.
  Result<bool> SetType(platform::yaml::Editor& ed, const platform::yaml::NodePtr& parent, std::string_view key,
                       const std::string& text);
  // Whether a field's type text names a scalar: no list, no ObjectType.
  bool NamesScalar(const std::string& type_text) const;
  // The columns of a connector object type that have no field in an ObjectType that maps it (new,
  // or their field deleted by hand), and the name each new field gets: every column has a field,
  // whoever wrote the type and whatever its fields are called. A mapping entry left from a deleted
  // field that maps such a column gives the field its name back (`restored`); the other names of the
  // mapping are not given to new fields, nor are the fields' names.
  struct NewColumns {
    std::vector<std::string> columns;
    std::map<std::string, std::string> names;  // column -> field name
    std::set<std::string> restored;
  };
  NewColumns NewColumnsOf(const md::DefinitionClass& type, const std::string& connector_type,
                          const std::map<std::string, md::ObjectField>& columns,
                          const std::vector<std::pair<std::string, std::string>>& fields) const;
  // Refreshes an ObjectType on disk that maps the connector type, then carries the change through.
  Result<TypeChange> RefreshObjectType(const std::string& name, const std::string& connector_type);
  // Carries an ObjectType's change through every document that names its fields: its
  // TypePermissions, the Models on it (orderable fields, unique lookups) and the boolean expression
  // types on it (comparable fields).
  Error CarryThrough(const std::string& name, const std::string& connector_type, const TypeChange& change);
  Error RefreshModelLists(const md::SubgraphObject& model, const std::string& connector_type, const TypeChange& change,
                          const std::set<std::string>& drop);
  // The unique lookups of a Model; `coll` is its collection when its lookups follow that
  // collection's uniqueness constraints (null: only those naming gone fields go).
  Error RefreshUniques(const std::string& model_name, const platform::yaml::NodePtr& def, platform::yaml::Editor& ed,
                       const md::CollectionInfo* coll, const TypeChange& change, bool& changed);
  // Refreshes the ObjectTypes on disk that the entity reaches, until none is left.
  Error RefreshReached(std::set<std::string>& done);
  // The arguments of a Model or Command and their mapping; how many there were and are.
  Result<ArgumentCount> RefreshArguments(const platform::yaml::NodePtr& def, platform::yaml::Editor& ed,
                                         const md::SrcInfo<md::Map<md::ArgumentInfo>>& args, bool& changed);
  Error AppendNewDocuments();
  // Moves a Model to the ObjectType `type_name` of its collection's new row type: its object type,
  // orderable fields, unique lookups and filter type as a fresh add writes them for that type, the
  // user's restrictions, names and roles kept where they still apply.
  Error FollowRowType(const md::SubgraphObject& model, const Located& at, const md::SubgraphObject& old_type,
                      const std::string& type_name, const md::CollectionInfo& coll, const TypeChange& change,
                      bool& changed);
  // Gives a Model's ObjectType that maps no connector object type of the link the mapping a fresh
  // add writes for the rows of the Model's collection, each field mapped to the column of its name.
  // When a field names no column, or another ObjectType maps the rows, the update is refused,
  // naming the type and what it lacks.
  Error RestoreMapping(const std::string& model_name, const md::SubgraphObject& type, const md::CollectionInfo& coll);
  // What a Model moving to the ObjectType of its collection's new row type moves to: the new
  // type's fields in the order of their columns, which of them are scalars, and the change seen
  // from the old type (the fields it had that the new one lacks are gone).
  struct Move {
    const md::SubgraphObject* model;
    std::string model_name, type_name;
    const md::CollectionInfo* coll;
    std::vector<std::string> fields, scalars;
    std::set<std::string> field_set, scalar_set;
    TypeChange next;
  };
  Move MoveOf(const md::SubgraphObject& model, const md::SubgraphObject& old_type, const std::string& type_name,
              const md::CollectionInfo& coll, const TypeChange& change) const;
  // The Model's orderable fields (its restrictions kept) and unique lookups follow the new type.
  Error MoveLists(const Move& m, const Located& at, bool& changed);
  // Its filter type compares the new type's scalar fields: edited in place, or its own when
  // another Model shares it.
  Error MoveFilterType(const Move& m, const Located& at, bool& changed);
  // A TypePermissions made for the new type gives the old type's roles the fields they were allowed
  // that the new type has too.
  void CarryRoles(const Move& m, const md::SubgraphObject& old_type);
  // A role's filter that compares what the new type lacks is the user's to change: refused.
  void RefuseFiltersLacking(const Move& m);
  // Whether the tool wrote a DataConnectorScalarRepresentation: only the keys it writes, the
  // comparison type and the representation named as it names them.
  bool ToolWroteRepresentation(const platform::yaml::NodePtr& def, const std::string& scalar) const;
  // The representation documents of the link that the tool wrote follow the connector's
  // representations, and so do the fields, arguments and output types holding those scalars.
  Error RefreshRepresentations();
  // The type text under `key` of `node` follows the connector type `t` when `t` holds a scalar
  // whose representation changed.
  Error Retype(const Located& at, const platform::yaml::NodePtr& node, const char* key, const md::Type& t);
  // The fields of the link's ObjectTypes, by their columns' types.
  Error RetypeFields();
  // The arguments and output types of the link's Models and Commands.
  Error RetypeEntities();
  // A document the sweep may remove: what it is and why, and for a ScalarType the connector
  // scalar type it was made for (empty: whichever, as a field held it).
  struct Candidate {
    std::string identity, what, why;
    std::string scalar;
  };
  // What may go: the documents the tool may have written for what the link no longer has
  // (representations of gone scalars, ObjectTypes whose every mapping of the link names a gone
  // object type), and the ScalarTypes that may have lost their last user.
  void SweepCandidates(std::vector<Candidate>& gone, std::vector<Candidate>& scalar_types) const;
  // Whether the tool wrote a candidate of `gone` (its definition `def`).
  bool ToolWroteGone(const Candidate& c, const platform::yaml::NodePtr& def) const;
  // Removes the gone candidates the tool wrote that nothing else names, until no removal unnames
  // another; the ScalarTypes of removed ObjectTypes' fields join `scalar_types`. Each is noted,
  // removed or kept with the reason.
  Error SweepGone(const std::vector<Candidate>& gone, std::vector<Candidate>& scalar_types, References& refs);
  // Removes the ScalarTypes among the candidates that the tool wrote and nothing names.
  Error SweepScalarTypes(const std::vector<Candidate>& scalar_types, References& refs);
  // The ScalarTypes that the fields of a loaded ObjectType hold, as candidates.
  void ScalarTypesOf(const std::string& object_type, std::vector<Candidate>& scalar_types) const;
  // Removes the document with that identity from its file; false when there is none.
  Result<bool> RemoveDocument(const std::string& identity, References& refs);
  // The refusal of the update, when a role's filter compares a field whose column is gone.
  Error Refused() const;

  Generator& gen_;
  Index& index_;
  Files& files_;
  std::string entity_file_;
  std::vector<GeneratedDoc> made_;
  std::vector<std::string> notes_;
  std::vector<std::string> refusals_;
  // The connector scalar types whose representation changed: the old and the new name.
  std::map<std::string, std::pair<std::string, std::string>> retyped_;
  std::set<std::string> lost_;  // see Lost
};

// The node tree of a document as the tool writes it (its definition's keys in a readable order).
Result<platform::yaml::NodePtr> DocumentNode(const md::SubgraphObject& doc);

// The YAML text of documents, one after another.
Result<std::string> EmitDocuments(const std::vector<const md::SubgraphObject*>& docs);

}  // namespace vyx::iterationcli
