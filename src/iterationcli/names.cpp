/*
 * Reads the names out of metadata documents and counts them by space, so that a new name can be
 * checked and, if needed, varied until it is free. DefinitionsOf lists what one document defines;
 * Names::Add passes that list to Take, which keeps a count for each name in its space, and Taken
 * and Free read those counts. While a Mark is open, Take also writes to a journal, from which
 * Rollback undoes the takes one by one.
 */
#include "iterationcli/names.h"

#include <fmt/format.h>

#include "common/base/quote.h"
#include "iterationcli/values.h"

namespace vyx::iterationcli {

std::string Identity(const md::SubgraphObject& obj) {
  const md::DefinitionClass& d = obj.Definition.Val;
  const std::string& kind = obj.Kind.Val;
  std::string key;
  if (kind == "Model" || kind == "Command" || kind == "ObjectType" || kind == "ScalarType" ||
      kind == "ObjectBooleanExpressionType") {
    key = TextOf(d.Name);
  } else if (kind == "TypePermissions") {
    key = TextOf(d.TypeName);
  } else if (kind == "ModelPermissions") {
    key = TextOf(d.ModelName);
  } else if (kind == "CommandPermissions") {
    key = TextOf(d.CommandName);
  } else if (kind == "DataConnectorScalarRepresentation") {
    std::string link = TextOf(d.DataConnectorName), scalar = TextOf(d.DataConnectorScalarType);
    // Both halves are needed: link "db" with scalar "int4" gives the key "db/int4", while one half
    // alone leaves the key empty and so the document without an identity.
    if (!link.empty() && !scalar.empty()) key = link + "/" + scalar;
  }
  return key.empty() ? std::string() : kind + ":" + key;
}

const char* SpaceName(Space s) {
  switch (s) {
    case Space::GraphQLType:
      return "GraphQL type";
    case Space::QueryField:
      return "Query root field";
    case Space::MutationField:
      return "Mutation root field";
    case Space::Model:
      return "Model";
    case Space::Command:
      return "Command";
    case Space::Type:
      return "type";
  }
  return "";
}

bool IsReservedTypeName(const std::string& name) {
  for (const char* n : {"Int", "Float", "String", "Boolean", "ID", "Query", "Mutation", "Subscription"}) {
    if (name == n) return true;
  }
  return false;
}

// Kinds without a branch here, permissions among them, define no names and give an empty list.
std::vector<Definition> DefinitionsOf(const md::SubgraphObject& obj) {
  const md::DefinitionClass& d = obj.Definition.Val;
  const std::string& kind = obj.Kind.Val;
  const std::string name = TextOf(d.Name);
  const std::string self = fmt::format("{} {}", kind, common::Quote(name));
  // Null both for a missing `graphql` key and for an explicit null; the branches then stop after
  // the document's own name, if they have one.
  const md::Tion* gql = d.Graphql && !d.Graphql.ValueIsNull() ? &d.Graphql->Val : nullptr;
  std::vector<Definition> out;
  auto add = [&](Space s, const std::string& n, std::string what) {
    if (!n.empty()) out.push_back(Definition{s, n, std::move(what)});
  };
  if (kind == "Model") {
    add(Space::Model, name, self);
    if (!gql) return out;
    if (gql->SelectMany && !gql->SelectMany.ValueIsNull()) {
      add(Space::QueryField, gql->SelectMany->Val.QueryRootField.Val, "the list root field of " + self);
    }
    if (gql->SelectUniques && !gql->SelectUniques.ValueIsNull() && gql->SelectUniques->Val) {
      for (const auto& u : *gql->SelectUniques->Val) {
        add(Space::QueryField, u.QueryRootField.Val, "a unique lookup of " + self);
      }
    }
    add(Space::GraphQLType, TextOf(gql->OrderByExpressionType), "the order-by type of " + self);
    add(Space::GraphQLType, TextOf(gql->ArgumentsInputType), "the arguments type of " + self);
  } else if (kind == "Command") {
    add(Space::Command, name, self);
    if (!gql) return out;
    // Only the exact text "Mutation" selects the mutation fields; an empty or different kind
    // counts as a query field.
    Space s = TextOf(gql->RootFieldKind) == "Mutation" ? Space::MutationField : Space::QueryField;
    add(s, TextOf(gql->RootFieldName), "the root field of " + self);
  } else if (kind == "ObjectType" || kind == "ScalarType" || kind == "ObjectBooleanExpressionType") {
    // The three kinds share one space, so an ObjectType and a ScalarType both called "Album"
    // clash.
    add(Space::Type, name, self);
    if (!gql) return out;
    add(Space::GraphQLType, TextOf(gql->TypeName), "the GraphQL type of " + self);
    add(Space::GraphQLType, TextOf(gql->InputTypeName), "the input type of " + self);
  } else if (kind == "DataConnectorScalarRepresentation") {
    if (!gql) return out;
    add(Space::GraphQLType, TextOf(gql->ComparisonExpressionTypeName),
        fmt::format("the comparison type of {} {} of DataConnectorLink {}", kind,
                    common::Quote(TextOf(d.DataConnectorScalarType)), common::Quote(TextOf(d.DataConnectorName))));
  }
  return out;
}

void Names::Add(const md::SubgraphObject& obj) {
  for (const Definition& def : DefinitionsOf(obj)) Take(def.space, def.name);
}

void Names::Take(Space s, const std::string& name) {
  // A count and not a flag, since two documents may define the same name: giving back one take
  // must not free the name for the other.
  taken_[{s, name}]++;
  if (recording_) journal_.emplace_back(s, name);
}

void Names::Mark() {
  // There is one journal, so a second Mark forgets the entries of the first, and Rollback then
  // reaches back only to the later one.
  journal_.clear();
  recording_ = true;
}

void Names::Rollback() {
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
    auto taken = taken_.find(*it);
    // Taken tests whether the entry exists, not its number, so an entry at zero has to be erased.
    // A name counted 1 before Mark and taken once since goes from 2 to 1 and stays taken.
    if (--taken->second == 0) taken_.erase(taken);
  }
  Commit();
}

void Names::Commit() {
  journal_.clear();
  recording_ = false;
}

bool Names::Taken(Space s, const std::string& name) const {
  // Reserved names block the GraphQL type space only and are not in the table; a Model may still
  // be called "Query".
  if (s == Space::GraphQLType && IsReservedTypeName(name)) return true;
  return taken_.count({s, name}) > 0;
}

// With "Album" and "DbAlbum" taken, base "Album" and prefixed "DbAlbum" give "DbAlbum2". A caller
// that wants two different names must Take the first before asking again.
std::string Names::Free(std::initializer_list<Space> spaces, const std::string& base,
                        const std::string& prefixed) const {
  auto taken = [&](const std::string& n) {
    for (Space s : spaces) {
      if (Taken(s, n)) return true;
    }
    return false;
  };
  if (!taken(base)) return base;
  if (!taken(prefixed)) return prefixed;
  for (int n = 2;; ++n) {
    std::string name = prefixed + std::to_string(n);
    if (!taken(name)) return name;
  }
}

}  // namespace vyx::iterationcli
