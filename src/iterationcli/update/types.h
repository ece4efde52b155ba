// Refreshing the ObjectTypes an entity reaches from the link's schema, field by field through their
// mappings, and carrying each type's change through every document that names its fields.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "iterationcli/update/run.h"

namespace vyx::iterationcli::update {

class TypeRefresh {
 public:
  explicit TypeRefresh(Run& run) : run_(run) {}

  // Refreshes an ObjectType on disk that maps the connector type, then carries the change through.
  Result<TypeChange> RefreshObjectType(const std::string& name, const std::string& connector_type);
  // Refreshes the ObjectTypes on disk that the entity reaches, until none is left.
  Error RefreshReached(std::set<std::string>& done);
  // The unique lookups of a Model; `coll` is its collection when its lookups follow that
  // collection's uniqueness constraints (null: only those naming gone fields go).
  Error RefreshUniques(const std::string& model_name, const NodePtr& def, yaml::Editor& ed,
                       const md::CollectionInfo* coll, const TypeChange& change, bool& changed);

 private:
  using Columns = std::map<std::string, md::ObjectField>;                 // a connector type's, by name
  using FieldColumns = std::vector<std::pair<std::string, std::string>>;  // a type's fields and their columns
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
  NewColumns NewColumnsOf(const md::DefinitionClass& type, const std::string& connector_type, const Columns& columns,
                          const FieldColumns& fields) const;
  // Each field follows its column: gone with it (in `change`, with the type it held recorded as
  // lost), or typed as it is now (in `change` too when it turned into or out of a scalar); true when
  // a type was edited.
  Result<bool> FollowColumns(const Located& at, const std::string& connector_type, const Columns& columns,
                             const FieldColumns& fields, TypeChange& change);
  // The fields of new columns, under the names free in the type (no field is renamed), and their
  // mapping entries; recorded in `change` as added.
  struct NewFields {
    std::vector<NodePtr> fields;
    std::vector<std::pair<std::string, NodePtr>> mapping;
  };
  Result<NewFields> NewFieldsOf(const std::string& connector_type, const Columns& columns, const NewColumns& fresh,
                                TypeChange& change);
  // The type's fields and its mapping of the connector type lose the gone fields and gain the new
  // ones; true when either changed.
  Result<bool> EditFields(const Located& at, const std::string& connector_type, const TypeChange& change,
                          NewFields add);
  // Names each field removed (with its column) and added in the notes.
  void NoteFields(const std::string& name, const std::string& connector_type, const FieldColumns& fields,
                  const TypeChange& change);
  // Carries an ObjectType's change through every document that names its fields: its
  // TypePermissions, the Models on it (orderable fields, unique lookups) and the boolean expression
  // types on it (comparable fields).
  Error CarryThrough(const std::string& name, const std::string& connector_type, const TypeChange& change);
  // Every role of its TypePermissions loses the gone fields from its allowed fields; "admin" gets
  // the new ones.
  Error CarryToPermissions(const std::string& name, const TypeChange& change);
  // A role's filter of a Model on the type that compares a gone field is the user's to change: the
  // update is refused.
  void RefuseFiltersComparingGone(const md::SubgraphObject& model, const std::string& connector_type,
                                  const TypeChange& change);
  // The comparable fields of the boolean expression types on the type lose those in `drop` and, for
  // this link's connector type, gain the fields new or turned into scalars.
  Error CarryToFilterTypes(const std::string& name, const std::string& connector_type, const TypeChange& change,
                           const std::set<std::string>& drop);
  // A Model's orderable fields lose those in `drop` and, when its collection is this link's with
  // rows of the connector type, gain the fields new or turned into scalars; its unique lookups follow.
  Error RefreshModelLists(const md::SubgraphObject& model, const std::string& connector_type, const TypeChange& change,
                          const std::set<std::string>& drop);

  // The unique lookups of a Model as an update sees them: those a fresh add writes now (one per
  // uniqueness constraint whose columns are fields), the keys the kept ones cover, and the stale
  // ones, which follow the key that takes their place or go (`dropped`).
  using UniqueKey = std::set<std::string>;
  struct Lookups {
    std::vector<std::vector<std::string>> derived;
    std::set<UniqueKey> derived_keys, covered;
    std::vector<NodePtr> stale;
    std::set<const yaml::Node*> dropped;
  };
  static Lookups DerivedLookups(const md::CollectionInfo* coll, const TypeChange& change);
  // A lookup is stale when a field of its key is gone, or, for a collection of the link, when no
  // constraint makes its key unique any more, whoever wrote it and whatever its root field is
  // called (a rename keeps the root field's name, nothing else). One whose root field is the tool's
  // name is the tool's: stale unless its key is exactly a constraint's.
  void FindStale(const NodePtr& graphql, const std::string& model_name, const md::CollectionInfo* coll,
                 const TypeChange& change, Lookups& l) const;
  // A stale lookup follows the key that takes its place (its root field too, unless the user
  // renamed it); without one it goes.
  Error FollowStale(yaml::Editor& ed, const std::string& model_name, const md::CollectionInfo* coll,
                    const TypeChange& change, Lookups& l, bool& changed);
  // Names a lookup that goes in the notes, with the reason.
  void NoteLookupRemoved(const NodePtr& item, const std::string& model_name, const md::CollectionInfo* coll,
                         const TypeChange& change);

  Run& run_;
};

}  // namespace vyx::iterationcli::update
