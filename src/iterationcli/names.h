// The names a subgraph's documents define, in the spaces where each must be unique: GraphQL type
// names of every kind, Query and Mutation root fields, and document names (Models, Commands, and
// the types that fields and arguments refer to: ObjectTypes, ScalarTypes and boolean expression
// types share one space). New names are checked against the table and, on a clash, get a free name
// made in a fixed way, so that the same subgraph always gives the same names.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/metadata/objects.h"

namespace vyx::iterationcli {

namespace md = common::metadata;

enum class Space { GraphQLType, QueryField, MutationField, Model, Command, Type };

// How a space is called in messages ("GraphQL type", "Query root field", ...).
const char* SpaceName(Space s);

// One name a document defines, with what it is for ("the input type of ObjectType \"Album\"").
struct Definition {
  Space space;
  std::string name;
  std::string what;
};

// What identifies a document among a subgraph's documents of its kind: the kind, and its name (for
// permissions, the name of what they govern; for a scalar representation, the link and the
// connector scalar type). Empty for kinds the tool does not write.
std::string Identity(const md::SubgraphObject& obj);

// Every name `obj` defines (empty names left out).
std::vector<Definition> DefinitionsOf(const md::SubgraphObject& obj);

// The GraphQL type names no document may define: the built-in scalars and the root types.
bool IsReservedTypeName(const std::string& name);

class Names {
 public:
  void Add(const md::SubgraphObject& obj);
  void Take(Space s, const std::string& name);
  bool Taken(Space s, const std::string& name) const;

  // From Mark on, the names taken are recorded: Rollback gives them back, leaving the table as it
  // was at Mark; Commit keeps them. Neither copies the table.
  void Mark();
  void Rollback();
  void Commit();

  // `base` when it is free in every space of `spaces`; otherwise `prefixed`, then `prefixed`
  // followed by 2, 3, ...: the first that is free. The chosen name is not taken by this call.
  std::string Free(std::initializer_list<Space> spaces, const std::string& base, const std::string& prefixed) const;

 private:
  std::map<std::pair<Space, std::string>, int> taken_;
  bool recording_ = false;
  std::vector<std::pair<Space, std::string>> journal_;  // taken since Mark
};

}  // namespace vyx::iterationcli
