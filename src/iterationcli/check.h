// The consistency check of a subgraph's documents that the metadata-editing tool runs before it
// writes anything: every GraphQL type name, root field and document name is defined once, every
// field that orderable, comparable and allowed fields, unique lookups, field mappings and the filters
// of Model permissions name is a field of its type, every argument a permission presets is one of
// its Model's or Command's, every type, Model, Command and filter type a document refers to is defined,
// and no list names an item twice (a type's fields, the orderable, comparable and allowed fields,
// a unique lookup's fields, the arguments).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/metadata/objects.h"

namespace vyx::iterationcli {

namespace md = common::metadata;

// One thing wrong with a set of documents. `key` names it independently of the wording, `count`
// says how many times it occurs (the definitions of a name defined more than once).
struct Problem {
  std::string key;
  int count = 1;
  std::string text;
};

// The fields a role's filter compares, in the filter's order; relationships left out (their
// predicates are about another type).
std::vector<std::string> FieldsComparedBy(const md::SelectPermission& select);

// What is wrong with `docs` (the documents of one subgraph), in a fixed order.
std::vector<Problem> Problems(const std::vector<const md::SubgraphObject*>& docs);

// Compares the subgraph as it is (`before`) with what it would be after a write (`after`): fails,
// naming each, when `after` has a problem that `before` did not have, or has it more times. What
// the user's documents already had is not refused.
Error CheckChanges(const std::vector<const md::SubgraphObject*>& before,
                   const std::vector<const md::SubgraphObject*>& after);

// The same check for a subgraph that a run grows by groups of new documents, one after another
// (tracking a link adds one group per entity). Each group gets the verdict, and the refusal text,
// of CheckChanges(before, before + the groups accepted so far + the group), reached by looking
// only at the group's documents, the names they define and the documents that refer to those
// names, so that the time a run takes grows with what it adds, not with the subgraph times that.
class GrowingCheck {
 public:
  // `before`: the subgraph as loaded (the documents are kept by reference).
  explicit GrowingCheck(const std::vector<const md::SubgraphObject*>& before);
  ~GrowingCheck();
  GrowingCheck(const GrowingCheck&) = delete;
  GrowingCheck& operator=(const GrowingCheck&) = delete;

  // The verdict on `docs` as the next group; the check is as it was until Keep.
  Error Check(const std::vector<const md::SubgraphObject*>& docs);
  // Makes the group that the last Check accepted part of the subgraph (its documents are kept by
  // reference: they must outlive the check). Nothing when that Check refused it.
  void Keep();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vyx::iterationcli
