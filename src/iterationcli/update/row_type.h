// Following a collection's rows to another connector object type: a Model moves to that type's
// ObjectType, and one whose ObjectType lost its link mapping gets it back.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "iterationcli/update/run.h"

namespace vyx::iterationcli::update {

class RowTypeMove {
 public:
  explicit RowTypeMove(Run& run) : run_(run) {}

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

 private:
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
  // The Model's own filter type, made for the new type, in place of one another Model shares.
  Error OwnFilterType(const Move& m, const Located& at, std::vector<md::ComparableField> comparable, bool& changed);
  // The filter type `filter` the Model alone uses moves to the new type, comparing its scalar fields.
  Error EditFilterType(const Move& m, const std::string& filter, std::vector<NodePtr> comparable);
  // A TypePermissions made for the new type gives the old type's roles the fields they were allowed
  // that the new type has too.
  void CarryRoles(const Move& m, const md::SubgraphObject& old_type);
  // A role's filter that compares what the new type lacks is the user's to change: refused.
  void RefuseFiltersLacking(const Move& m);
  // The mapping of the rows' connector object type `row_type` for `type`, each field mapped to the
  // column of its name; a field that names no column refuses the update (`lacking` says what the type
  // lacks).
  Result<NodePtr> MappingOf(const md::SubgraphObject& type, const std::string& row_type, const std::string& lacking);
  // Adds the mapping to the type's document and the index's copy of it, with a note.
  Error AddMapping(const md::SubgraphObject& type, const NodePtr& mapping, const std::string& row_type);

  Run& run_;
};

}  // namespace vyx::iterationcli::update
