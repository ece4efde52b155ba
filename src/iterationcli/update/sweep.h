// Sweeping what the link lost: after an update, the documents the tool wrote for what the link no
// longer has go when nothing else names them, and so do the ScalarTypes the tool wrote that nothing
// names any more.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "iterationcli/update/run.h"

namespace vyx::iterationcli::update {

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

class Sweeper {
 public:
  explicit Sweeper(Run& run) : run_(run) {}

  // Removes the documents the tool wrote that name what the link no longer has (scalar
  // representations, ObjectTypes and their TypePermissions) when no other document of the subgraph
  // (`loaded`: every document as read, with its file) names them, and the ScalarTypes the tool
  // wrote that nothing names any more; the others are kept and named in the notes.
  Error Sweep(const std::vector<std::pair<const md::SubgraphObject*, std::string>>& loaded);

 private:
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
  bool ToolWroteGone(const Candidate& c, const NodePtr& def) const;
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

  Run& run_;
};

}  // namespace vyx::iterationcli::update
