// The snapshot of a data connector's schema and capabilities that a data connector link carries.
// Keys are the connector's own snake_case keys: the records decode the connector's JSON answers
// directly. Nothing here is interpreted; enumerated texts are plain strings.
#pragma once

#include <string>
#include <tuple>

#include "pkg/types/types.h"

namespace vyx::common::metadata {

using pkg::types::Any;
using pkg::types::Box;
using pkg::types::Field;
using pkg::types::List;
using pkg::types::Map;
using pkg::types::Opt;
using pkg::types::SrcInfo;

// A capability object: its presence announces the capability; its content is passed through.
using CapabilityObject = std::map<std::string, Any>;

// A reference to a type, recursive through its two optional type fields.
struct Type {
  // The trailing underscore is only in the C++ name and keeps the member apart from the struct's
  // own name. The text tells which of the optional members below to expect, but the record does
  // not check that they agree.
  SrcInfo<std::string> Type_;  // "type"
  Opt<std::string> Name;
  // Type is still incomplete at this point, so Opt has to hold its value without knowing its size;
  // a plain std::optional member would not compile here. As an example of the nesting, {"type":
  // "nullable", "underlying_type": {"type": "array", "element_type": {"type": "named", "name":
  // "Int"}}} sets UnderlyingType on the outer record, ElementType on the next and Name on the
  // innermost.
  Opt<metadata::Type> UnderlyingType;
  Opt<metadata::Type> ElementType;
  Opt<std::string> ObjectTypeName;
  static constexpr auto Fields() {
    return std::tuple{Field{"type", &Type::Type_}, Field{"name", &Type::Name},
                      Field{"underlying_type", &Type::UnderlyingType}, Field{"element_type", &Type::ElementType},
                      Field{"object_type_name", &Type::ObjectTypeName}};
  }
  bool operator==(const Type&) const = default;
};

// Type is plain text here, not the recursive metadata::Type: inside this struct the member hides
// the type of that name.
struct Representation {
  SrcInfo<std::string> Type;
  Opt<List<std::string>> OneOf;
  static constexpr auto Fields() {
    return std::tuple{Field{"type", &Representation::Type}, Field{"one_of", &Representation::OneOf}};
  }
  bool operator==(const Representation&) const = default;
};

// The function's name is not in the record: it is the key in ScalarType::AggregateFunctions.
// {"max": {"result_type": {...}}} thus becomes one entry "max" whose value holds just the result
// type.
struct AggregateFunctionDefinition {
  SrcInfo<metadata::Type> ResultType;
  static constexpr auto Fields() { return std::tuple{Field{"result_type", &AggregateFunctionDefinition::ResultType}}; }
  bool operator==(const AggregateFunctionDefinition&) const = default;
};

// Keyed by operator name in ScalarType::ComparisonOperators. Type is required text, while
// ArgumentType may be absent, so test it before use.
struct ComparisonOperatorDefinition {
  SrcInfo<std::string> Type;
  Opt<metadata::Type> ArgumentType;
  static constexpr auto Fields() {
    return std::tuple{Field{"type", &ComparisonOperatorDefinition::Type},
                      Field{"argument_type", &ComparisonOperatorDefinition::ArgumentType}};
  }
  bool operator==(const ComparisonOperatorDefinition&) const = default;
};

// A connector's scalar type (not the subgraph kind of the same name).
struct ScalarType {
  // The type is written as metadata::Representation because the member takes the same name. Using
  // the bare name for the type and then declaring a member with it would change its meaning within
  // the class, which the language forbids. The same holds for the members called Type and
  // Capabilities in this file.
  Opt<metadata::Representation> Representation;
  // Both maps are required keys, unlike the representation: a scalar type without functions or
  // operators carries empty maps, not absent ones.
  SrcInfo<Map<AggregateFunctionDefinition>> AggregateFunctions;
  SrcInfo<Map<ComparisonOperatorDefinition>> ComparisonOperators;
  static constexpr auto Fields() {
    return std::tuple{Field{"representation", &ScalarType::Representation},
                      Field{"aggregate_functions", &ScalarType::AggregateFunctions},
                      Field{"comparison_operators", &ScalarType::ComparisonOperators}};
  }
  bool operator==(const ScalarType&) const = default;
};

struct ObjectField {
  Opt<std::string> Description;
  SrcInfo<metadata::Type> Type;
  static constexpr auto Fields() {
    return std::tuple{Field{"description", &ObjectField::Description}, Field{"type", &ObjectField::Type}};
  }
  bool operator==(const ObjectField&) const = default;
};

// A connector's object type (not the subgraph kind of the same name).
struct ObjectType {
  Opt<std::string> Description;
  // The underscore is needed because the static Fields() already has the plain name, and a data
  // member and a function of one class cannot share it.
  SrcInfo<Map<ObjectField>> Fields_;  // "fields"
  static constexpr auto Fields() {
    return std::tuple{Field{"description", &ObjectType::Description}, Field{"fields", &ObjectType::Fields_}};
  }
  bool operator==(const ObjectType&) const = default;
};

// Has the same shape as ObjectField but describes an argument. The argument's name is the key of
// the Arguments map that holds the record.
struct ArgumentInfo {
  Opt<std::string> Description;
  SrcInfo<metadata::Type> Type;
  static constexpr auto Fields() {
    return std::tuple{Field{"description", &ArgumentInfo::Description}, Field{"type", &ArgumentInfo::Type}};
  }
  bool operator==(const ArgumentInfo&) const = default;
};

// The constraint's name is its key in CollectionInfo::UniquenessConstraints. A constraint over
// several columns is one record with several names in the list, not one record per column.
struct UniquenessConstraint {
  SrcInfo<List<std::string>> UniqueColumns;
  static constexpr auto Fields() { return std::tuple{Field{"unique_columns", &UniquenessConstraint::UniqueColumns}}; }
  bool operator==(const UniquenessConstraint&) const = default;
};

// A key over several columns is one record with several pairs in ColumnMapping. {"author_id":
// "id"} with foreign_collection "authors" gives a map of one entry and the text "authors"; the
// record does not check that the columns or the collection exist.
struct ForeignKeyConstraint {
  SrcInfo<Map<std::string>> ColumnMapping;
  SrcInfo<std::string> ForeignCollection;
  static constexpr auto Fields() {
    return std::tuple{Field{"column_mapping", &ForeignKeyConstraint::ColumnMapping},
                      Field{"foreign_collection", &ForeignKeyConstraint::ForeignCollection}};
  }
  bool operator==(const ForeignKeyConstraint&) const = default;
};

// Type is a bare string here, whereas functions and procedures hold a whole nested metadata::Type
// as their result. The three maps are required keys, so a collection without arguments or
// constraints carries them empty.
struct CollectionInfo {
  SrcInfo<std::string> Name;
  Opt<std::string> Description;
  SrcInfo<Map<ArgumentInfo>> Arguments;
  SrcInfo<std::string> Type;
  SrcInfo<Map<UniquenessConstraint>> UniquenessConstraints;
  SrcInfo<Map<ForeignKeyConstraint>> ForeignKeys;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &CollectionInfo::Name},
                      Field{"description", &CollectionInfo::Description},
                      Field{"arguments", &CollectionInfo::Arguments},
                      Field{"type", &CollectionInfo::Type},
                      Field{"uniqueness_constraints", &CollectionInfo::UniquenessConstraints},
                      Field{"foreign_keys", &CollectionInfo::ForeignKeys}};
  }
  bool operator==(const CollectionInfo&) const = default;
};

// Arguments is required even when the function takes none, in which case the map is empty.
struct FunctionInfo {
  SrcInfo<std::string> Name;
  Opt<std::string> Description;
  SrcInfo<Map<ArgumentInfo>> Arguments;
  SrcInfo<metadata::Type> ResultType;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &FunctionInfo::Name}, Field{"description", &FunctionInfo::Description},
                      Field{"arguments", &FunctionInfo::Arguments}, Field{"result_type", &FunctionInfo::ResultType}};
  }
  bool operator==(const FunctionInfo&) const = default;
};

// Has the same members and keys as FunctionInfo but is a separate type, so a key added to one has
// to be added to the other by hand if both are to carry it.
struct ProcedureInfo {
  SrcInfo<std::string> Name;
  Opt<std::string> Description;
  SrcInfo<Map<ArgumentInfo>> Arguments;
  SrcInfo<metadata::Type> ResultType;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &ProcedureInfo::Name}, Field{"description", &ProcedureInfo::Description},
                      Field{"arguments", &ProcedureInfo::Arguments}, Field{"result_type", &ProcedureInfo::ResultType}};
  }
  bool operator==(const ProcedureInfo&) const = default;
};

// Scalar and object types are maps, so their names are the keys and a name occurs once.
// Collections, functions and procedures are lists whose records carry their own Name: their order
// is kept, and two records of one name can stand side by side, so finding one by name means a
// search.
struct SchemaResponse {
  SrcInfo<Map<metadata::ScalarType>> ScalarTypes;
  SrcInfo<Map<metadata::ObjectType>> ObjectTypes;
  SrcInfo<List<CollectionInfo>> Collections;
  SrcInfo<List<FunctionInfo>> Functions;
  SrcInfo<List<ProcedureInfo>> Procedures;
  static constexpr auto Fields() {
    return std::tuple{Field{"scalar_types", &SchemaResponse::ScalarTypes},
                      Field{"object_types", &SchemaResponse::ObjectTypes},
                      Field{"collections", &SchemaResponse::Collections},
                      Field{"functions", &SchemaResponse::Functions},
                      Field{"procedures", &SchemaResponse::Procedures}};
  }
  bool operator==(const SchemaResponse&) const = default;
};

// Test whether a member is present, not whether its map has entries: {"explain": {}} announces
// explain with an empty map, while a missing key does not announce it.
struct QueryCapabilities {
  Opt<CapabilityObject> Aggregates;
  Opt<CapabilityObject> Variables;
  Opt<CapabilityObject> Explain;
  static constexpr auto Fields() {
    return std::tuple{Field{"aggregates", &QueryCapabilities::Aggregates},
                      Field{"variables", &QueryCapabilities::Variables}, Field{"explain", &QueryCapabilities::Explain}};
  }
  bool operator==(const QueryCapabilities&) const = default;
};

// Explain here is independent of the member of that name in QueryCapabilities; a connector can
// announce either without the other.
struct MutationCapabilities {
  Opt<CapabilityObject> Transactional;
  Opt<CapabilityObject> Explain;
  static constexpr auto Fields() {
    return std::tuple{Field{"transactional", &MutationCapabilities::Transactional},
                      Field{"explain", &MutationCapabilities::Explain}};
  }
  bool operator==(const MutationCapabilities&) const = default;
};

struct RelationshipCapabilities {
  Opt<CapabilityObject> RelationComparisons;
  Opt<CapabilityObject> OrderByAggregate;
  static constexpr auto Fields() {
    return std::tuple{Field{"relation_comparisons", &RelationshipCapabilities::RelationComparisons},
                      Field{"order_by_aggregate", &RelationshipCapabilities::OrderByAggregate}};
  }
  bool operator==(const RelationshipCapabilities&) const = default;
};

// Query and Mutation are required objects, so their optional members can be tested at once.
// Relationships may itself be absent and has to be tested before anything inside it is read.
struct Capabilities {
  SrcInfo<QueryCapabilities> Query;
  SrcInfo<MutationCapabilities> Mutation;
  Opt<RelationshipCapabilities> Relationships;
  static constexpr auto Fields() {
    return std::tuple{Field{"query", &Capabilities::Query}, Field{"mutation", &Capabilities::Mutation},
                      Field{"relationships", &Capabilities::Relationships}};
  }
  bool operator==(const Capabilities&) const = default;
};

// Version is the text from the connector's own answer and is distinct from
// SchemaAndCapabilitiesV01::Version, which belongs to the snapshot format.
struct CapabilitiesResponse {
  SrcInfo<std::string> Version;
  SrcInfo<metadata::Capabilities> Capabilities;
  static constexpr auto Fields() {
    return std::tuple{Field{"version", &CapabilitiesResponse::Version},
                      Field{"capabilities", &CapabilitiesResponse::Capabilities}};
  }
  bool operator==(const CapabilitiesResponse&) const = default;
};

// The snapshot format the tool writes.
inline constexpr const char kSchemaAndCapabilitiesVersion[] = "v0.1";

// The key "capabilities" occurs twice on the way down, since this record wraps the connector's
// whole answer: query explain lies at capabilities.capabilities.query.explain, and the connector's
// version at capabilities.version. The version at the top is held as plain text and is not
// compared with kSchemaAndCapabilitiesVersion by the record.
struct SchemaAndCapabilitiesV01 {
  SrcInfo<std::string> Version;
  SrcInfo<SchemaResponse> Schema;
  SrcInfo<CapabilitiesResponse> Capabilities;
  static constexpr auto Fields() {
    return std::tuple{Field{"version", &SchemaAndCapabilitiesV01::Version},
                      Field{"schema", &SchemaAndCapabilitiesV01::Schema},
                      Field{"capabilities", &SchemaAndCapabilitiesV01::Capabilities}};
  }
  bool operator==(const SchemaAndCapabilitiesV01&) const = default;
};

// An empty snapshot of version "v0.1": every required key written with an empty value.
SchemaAndCapabilitiesV01 NewEmptySchemaAndCapabilities();

}  // namespace vyx::common::metadata
