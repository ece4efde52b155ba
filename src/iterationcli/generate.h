// What the metadata-editing tool writes: the documents that expose one collection of a data
// connector link as a queryable Model, or one function or procedure as a Command, derived from the
// schema the link has stored.
//
// For a collection: the ObjectType of its rows (fields and types mapped from the connector's types,
// with the mapping back to the connector's object type) and its TypePermissions for the role
// "admin", an ObjectBooleanExpressionType for filtering, the Model (collection, arguments, orderable
// fields, list and unique root fields) and its ModelPermissions for "admin". For a function or
// procedure: the Command (a query root field for a function, a mutation root field for a procedure)
// and its CommandPermissions for "admin". Either way, every connector object type the entity
// reaches gets its ObjectType and TypePermissions, and every connector scalar type it reaches gets
// its DataConnectorScalarRepresentation (and a ScalarType when no built-in GraphQL scalar
// represents it). Documents that the subgraph already holds are reused, never duplicated.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "common/metadata/objects.h"

namespace vyx::iterationcli {

namespace md = common::metadata;

// What identifies a document among a subgraph's documents of its kind: the kind, and its name (for
// permissions, the name of what they govern; for a scalar representation, the link and the
// connector scalar type). Empty for kinds the tool does not write.
std::string Identity(const md::SubgraphObject& obj);

// The names a subgraph already uses and where its documents live, grown as documents are made.
class Index {
 public:
  // Records a document (read from `path`, or made by this run with an empty path).
  void Add(const md::SubgraphObject& obj, const std::string& path);

  bool Has(const std::string& identity) const { return where_.count(identity) > 0; }
  // The file of a document read from disk; empty for one made by this run or none.
  std::string PathOf(const std::string& identity) const;
  // The ObjectType that maps the connector object type of `link`, if any.
  std::string ObjectTypeFor(const std::string& link, const std::string& connector_type) const;
  // The GraphQL scalar an existing DataConnectorScalarRepresentation gives a connector scalar type.
  std::string ScalarRepresentationFor(const std::string& link, const std::string& scalar) const;
  // The Model (Command) whose source is that collection (function or procedure) of `link`, if any.
  std::string ModelFor(const std::string& link, const std::string& collection) const;
  std::string CommandFor(const std::string& link, const std::string& function_or_procedure) const;

 private:
  std::map<std::string, std::string> where_;
  std::map<std::pair<std::string, std::string>, std::string> object_types_, scalars_, models_, commands_;
};

// One generated document; `existed` tells that the subgraph held it before this run.
struct GeneratedDoc {
  md::SubgraphObject obj;
  bool existed = false;
};

struct Bundle {
  std::string entity_name;  // the Model's or Command's name
  std::vector<GeneratedDoc> docs;
};

// The texts used for names: GraphQL type names from connector names ("public_album" gives
// "PublicAlbum"), field and argument names (kept when valid, otherwise made valid) and root field
// names (the first letter lowered).
std::string TypeName(const std::string& s);
std::string FieldName(const std::string& s);
std::string RootFieldName(const std::string& type_name);

// Makes the documents of one entity of one link. Every document it makes is recorded in the index
// at once, so that later entities of the same run reuse it.
class Generator {
 public:
  Generator(std::string link, const md::SchemaResponse& schema, Index& index)
      : link_(std::move(link)), schema_(schema), index_(index) {}

  // The name a new Model or Command of that connector name gets: its type name, or, when another
  // entity of the subgraph has that name already, the link's type name followed by it (and a
  // number when that is taken too).
  std::string NewModelName(const std::string& collection) const;
  std::string NewCommandName(const std::string& function_or_procedure) const;

  // The documents of the collection's Model named `model_name`; fails when the link's schema has
  // no such collection or a type it reaches is not defined there.
  Result<Bundle> Model(const std::string& collection, const std::string& model_name);
  // The documents of the function's or procedure's Command named `command_name`.
  Result<Bundle> Command(const std::string& function_or_procedure, const std::string& command_name);

  bool HasCollection(const std::string& name) const;
  bool HasFunctionOrProcedure(const std::string& name) const;

 private:
  struct FieldInfo {
    std::string name;
    bool scalar = false;  // of a scalar type (possibly nullable): filterable and orderable
  };

  // The GraphQL type text of a connector type ("Int!", "[Album!]"), making what it reaches.
  Result<std::string> TypeText(const md::Type& t, std::vector<GeneratedDoc>& out);
  Result<std::string> NamedType(const std::string& name, std::vector<GeneratedDoc>& out);
  std::string ScalarTypeName(const std::string& connector_scalar, std::vector<GeneratedDoc>& out);
  Result<std::string> ObjectTypeName(const std::string& connector_type, std::vector<GeneratedDoc>& out);
  bool IsScalar(const md::Type& t) const;
  // Puts the document at `slot` (or appends it), recording whether the subgraph held it already.
  void Emit(md::SubgraphObject obj, std::vector<GeneratedDoc>& out, size_t slot = SIZE_MAX);
  // The arguments of a collection, function or procedure, and their mapping to the connector's.
  Error Arguments(const md::SrcInfo<md::Map<md::ArgumentInfo>>& args, std::vector<GeneratedDoc>& out,
                  md::DefinitionClass& def, md::Source& source);
  // `base`, or when a document of one of `kinds` has that name, the link's type name followed by it.
  std::string FreeName(std::initializer_list<const char*> kinds, const std::string& base) const;

  std::string link_;
  const md::SchemaResponse& schema_;
  Index& index_;
  // What the entity being made has reached so far: connector type to GraphQL name, and the fields
  // of each object type.
  std::map<std::string, std::string> objects_seen_, scalars_seen_;
  std::map<std::string, std::vector<FieldInfo>> fields_;
};

}  // namespace vyx::iterationcli
