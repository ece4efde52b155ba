// The merged definition record of every subgraph-level document, whatever its kind, and the
// records its keys reach. Every key is optional and none is tied to a kind.
#pragma once

#include <string>
#include <tuple>

#include "common/metadata/connector_manifest.h"
#include "common/metadata/link.h"
#include "common/metadata/permissions.h"
#include "common/metadata/relationships.h"

namespace vyx::common::metadata {

// Wrapped in Opt, as its users hold it, this record separates three states: not given, given
// without a reason, and given with one. Test the presence of the record, not of the reason, to
// learn whether something is deprecated.
struct Deprecated {
  Opt<std::string> Reason;
  // The tuple ties each key as written in a document to its member. A new member needs an entry
  // here too, whereas the defaulted comparison picks it up by itself.
  static constexpr auto Fields() { return std::tuple{Field{"reason", &Deprecated::Reason}}; }
  bool operator==(const Deprecated&) const = default;
};

struct ObjectFieldDefinition {
  SrcInfo<std::string> Name;
  SrcInfo<std::string> Type;
  Opt<std::string> Description;
  // The type is written with its namespace because the member bears the same name; inside the
  // struct the plain name would mean the member.
  Opt<metadata::Deprecated> Deprecated;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &ObjectFieldDefinition::Name}, Field{"type", &ObjectFieldDefinition::Type},
                      Field{"description", &ObjectFieldDefinition::Description},
                      Field{"deprecated", &ObjectFieldDefinition::Deprecated}};
  }
  bool operator==(const ObjectFieldDefinition&) const = default;
};

// Holds a single text, yet stays a record because the document nests it: a mapping entry reads
// `id: {column: {name: user_id}}`, with the column's name two levels below the field's.
struct ColumnFieldMapping {
  SrcInfo<std::string> Name;
  static constexpr auto Fields() { return std::tuple{Field{"name", &ColumnFieldMapping::Name}}; }
  bool operator==(const ColumnFieldMapping&) const = default;
};

struct FieldMappingValue {
  SrcInfo<ColumnFieldMapping> Column;
  static constexpr auto Fields() { return std::tuple{Field{"column", &FieldMappingValue::Column}}; }
  bool operator==(const FieldMappingValue&) const = default;
};

// Links one connector's object type to the type whose definition holds this record. The connector
// and its object type go together: the same object type name may occur under another connector.
struct DataConnectorTypeMapping {
  SrcInfo<std::string> DataConnectorName;
  SrcInfo<std::string> DataConnectorObjectType;
  // Optional as a whole, so a mapping that was left out stays distinct from one given without
  // entries.
  Opt<Map<FieldMappingValue>> FieldMapping;
  static constexpr auto Fields() {
    return std::tuple{Field{"dataConnectorName", &DataConnectorTypeMapping::DataConnectorName},
                      Field{"dataConnectorObjectType", &DataConnectorTypeMapping::DataConnectorObjectType},
                      Field{"fieldMapping", &DataConnectorTypeMapping::FieldMapping}};
  }
  bool operator==(const DataConnectorTypeMapping&) const = default;
};

// Both keys are optional and independent in the type, so code that reads it must be ready for
// neither or both. The flag itself has three states: not given, false and true.
struct EnableAllOrSpecific {
  Opt<bool> EnableAll;
  Opt<List<std::string>> EnableSpecific;
  static constexpr auto Fields() {
    return std::tuple{Field{"enableAll", &EnableAllOrSpecific::EnableAll},
                      Field{"enableSpecific", &EnableAllOrSpecific::EnableSpecific}};
  }
  bool operator==(const EnableAllOrSpecific&) const = default;
};

// Same keys as EnableAllOrSpecific; its specific list holds order-by directions.
struct EnableAllOrSpecific1 {
  // Being a type of its own, this can't be assigned from EnableAllOrSpecific although the members
  // match, which keeps operators and directions from being mixed up.
  Opt<bool> EnableAll;
  Opt<List<std::string>> EnableSpecific;
  static constexpr auto Fields() {
    return std::tuple{Field{"enableAll", &EnableAllOrSpecific1::EnableAll},
                      Field{"enableSpecific", &EnableAllOrSpecific1::EnableSpecific}};
  }
  bool operator==(const EnableAllOrSpecific1&) const = default;
};

// Pairs one field with the operators it allows; the list of these in DefinitionClass is what
// `comparableFields` holds.
struct ComparableField {
  SrcInfo<std::string> FieldName;
  SrcInfo<EnableAllOrSpecific> Operators;
  static constexpr auto Fields() {
    return std::tuple{Field{"fieldName", &ComparableField::FieldName}, Field{"operators", &ComparableField::Operators}};
  }
  bool operator==(const ComparableField&) const = default;
};

struct OrderableField {
  SrcInfo<std::string> FieldName;
  // Uses the variant for directions, not the one ComparableField uses for operators.
  SrcInfo<EnableAllOrSpecific1> OrderByDirections;
  static constexpr auto Fields() {
    return std::tuple{Field{"fieldName", &OrderableField::FieldName},
                      Field{"orderByDirections", &OrderableField::OrderByDirections}};
  }
  bool operator==(const OrderableField&) const = default;
};

// Has the same first three keys as ObjectFieldDefinition but no `deprecated`, so the two records
// are not interchangeable.
struct ArgumentDefinition {
  SrcInfo<std::string> Name;
  SrcInfo<std::string> Type;
  Opt<std::string> Description;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &ArgumentDefinition::Name}, Field{"type", &ArgumentDefinition::Type},
                      Field{"description", &ArgumentDefinition::Description}};
  }
  bool operator==(const ArgumentDefinition&) const = default;
};

// Names a function or a procedure by separate keys, so the key that is set tells which sort of
// command is meant. The type itself lets both or neither be set.
struct DataConnectorCommand {
  Opt<std::string> Function;
  Opt<std::string> Procedure;
  static constexpr auto Fields() {
    return std::tuple{Field{"function", &DataConnectorCommand::Function},
                      Field{"procedure", &DataConnectorCommand::Procedure}};
  }
  bool operator==(const DataConnectorCommand&) const = default;
};

// Only the connector's name is declared without Opt. A collection and a command are separate
// optional keys, so a reader has to test which one is present before using it.
struct Source {
  SrcInfo<std::string> DataConnectorName;
  Opt<std::string> Collection;
  // Maps text to text, unlike DataConnectorTypeMapping::FieldMapping, whose entries are nested
  // records.
  Opt<Map<std::string>> ArgumentMapping;
  Opt<metadata::DataConnectorCommand> DataConnectorCommand;
  static constexpr auto Fields() {
    return std::tuple{Field{"dataConnectorName", &Source::DataConnectorName}, Field{"collection", &Source::Collection},
                      Field{"argumentMapping", &Source::ArgumentMapping},
                      Field{"dataConnectorCommand", &Source::DataConnectorCommand}};
  }
  bool operator==(const Source&) const = default;
};

// The value of `source`: a text or a Source record. After reading, at most one is set.
struct SourceUnion {
  // `source: orders` sets String, while `source: {dataConnectorName: db, collection: orders}` sets
  // this member. There is no Fields() tuple because a text has no keys to list; the Codec
  // specialization below does the reading and writing instead.
  Box<metadata::Source> Source;
  Box<std::string> String;
  bool operator==(const SourceUnion&) const = default;
};

struct ApolloFederationObjectKey {
  // The underscore keeps the member apart from the static function Fields(), since a class can't
  // use one name for both. The document's key has no underscore.
  SrcInfo<List<std::string>> Fields_;  // "fields"
  static constexpr auto Fields() { return std::tuple{Field{"fields", &ApolloFederationObjectKey::Fields_}}; }
  bool operator==(const ApolloFederationObjectKey&) const = default;
};

struct ObjectApolloFederationConfigClass {
  // Each element is one key that may span several fields: `[{fields: [id]}, {fields: [org,
  // name]}]` gives two keys, the second made of two fields.
  Opt<List<ApolloFederationObjectKey>> Keys;
  // Not given and false are distinct states; test for presence before reading the flag.
  Opt<bool> EntitySource;
  static constexpr auto Fields() {
    return std::tuple{Field{"keys", &ObjectApolloFederationConfigClass::Keys},
                      Field{"entitySource", &ObjectApolloFederationConfigClass::EntitySource}};
  }
  bool operator==(const ObjectApolloFederationConfigClass&) const = default;
};

struct SelectUniqueGraphQlDefinition {
  SrcInfo<std::string> QueryRootField;
  // A list, so an identifier may consist of more than one field. This is the one key that
  // SelectManyGraphQlDefinition lacks.
  SrcInfo<List<std::string>> UniqueIdentifier;
  Opt<std::string> Description;
  Opt<metadata::Deprecated> Deprecated;
  static constexpr auto Fields() {
    return std::tuple{Field{"queryRootField", &SelectUniqueGraphQlDefinition::QueryRootField},
                      Field{"uniqueIdentifier", &SelectUniqueGraphQlDefinition::UniqueIdentifier},
                      Field{"description", &SelectUniqueGraphQlDefinition::Description},
                      Field{"deprecated", &SelectUniqueGraphQlDefinition::Deprecated}};
  }
  bool operator==(const SelectUniqueGraphQlDefinition&) const = default;
};

// Tion holds at most one of these, but a whole list of SelectUniqueGraphQlDefinition.
struct SelectManyGraphQlDefinition {
  SrcInfo<std::string> QueryRootField;
  Opt<std::string> Description;
  Opt<metadata::Deprecated> Deprecated;
  static constexpr auto Fields() {
    return std::tuple{Field{"queryRootField", &SelectManyGraphQlDefinition::QueryRootField},
                      Field{"description", &SelectManyGraphQlDefinition::Description},
                      Field{"deprecated", &SelectManyGraphQlDefinition::Deprecated}};
  }
  bool operator==(const SelectManyGraphQlDefinition&) const = default;
};

// The value of `graphql`.
struct Tion {
  // All the members are optional and none depends on another here, so one record can serve
  // definitions of different kinds. A reader must pick the keys that suit the kind at hand. This
  // `typeName` is separate from the key of the same name directly in DefinitionClass.
  Opt<std::string> TypeName;
  Opt<std::string> InputTypeName;
  Opt<ObjectApolloFederationConfigClass> ApolloFederation;
  Opt<std::string> ComparisonExpressionTypeName;
  Opt<List<SelectUniqueGraphQlDefinition>> SelectUniques;
  Opt<SelectManyGraphQlDefinition> SelectMany;
  Opt<std::string> ArgumentsInputType;
  Opt<std::string> OrderByExpressionType;
  Opt<std::string> RootFieldName;
  Opt<std::string> RootFieldKind;
  Opt<metadata::Deprecated> Deprecated;
  static constexpr auto Fields() {
    return std::tuple{Field{"typeName", &Tion::TypeName},
                      Field{"inputTypeName", &Tion::InputTypeName},
                      Field{"apolloFederation", &Tion::ApolloFederation},
                      Field{"comparisonExpressionTypeName", &Tion::ComparisonExpressionTypeName},
                      Field{"selectUniques", &Tion::SelectUniques},
                      Field{"selectMany", &Tion::SelectMany},
                      Field{"argumentsInputType", &Tion::ArgumentsInputType},
                      Field{"orderByExpressionType", &Tion::OrderByExpressionType},
                      Field{"rootFieldName", &Tion::RootFieldName},
                      Field{"rootFieldKind", &Tion::RootFieldKind},
                      Field{"deprecated", &Tion::Deprecated}};
  }
  bool operator==(const Tion&) const = default;
};

}  // namespace vyx::common::metadata

namespace vyx::pkg::types {

// The source union reads a text from a string scalar and a Source record from a mapping.
template <>
struct Codec<common::metadata::SourceUnion> {
  // Problems are gathered in `errs` instead of being returned, so the caller has to look there
  // before relying on `out`. The other functions report failure through their return value.
  static void FromYAML(const yaml::Node& n, common::metadata::SourceUnion& out, TypeErrors& errs);
  static Result<yaml::NodePtr> ToYAML(const common::metadata::SourceUnion& v);
  static Error FromJSON(const Any& j, common::metadata::SourceUnion& out);
  static Error ToJSON(platform::json::Writer& w, const common::metadata::SourceUnion& v);
  // Finding a position can fail, so it comes in a Result that must be tested before use.
  static Result<Position> Walk(const common::metadata::SourceUnion& v, Path p, size_t i);
};

}  // namespace vyx::pkg::types

namespace vyx::common::metadata {

// This struct stands in a second block of the namespace because the codec specialization above
// belongs to another one and has to be declared before any use that would instantiate the general
// template for SourceUnion. Keep that order when moving either.
struct DefinitionClass {
  Opt<std::string> Name;
  Opt<DataConnectorURLRef> URL;
  Opt<Map<EnvironmentValue>> Headers;
  Opt<SchemaAndCapabilitiesV01> Schema;
  // Named with an underscore for the same reason as in ApolloFederationObjectKey: Fields() is
  // already taken.
  Opt<List<ObjectFieldDefinition>> Fields_;  // "fields"
  Opt<List<std::string>> GlobalIDFields;
  Opt<Tion> Graphql;
  Opt<std::string> Description;
  // The plain name is the member's, so the element type needs its namespace. Each element covers
  // one connector's object type, which lets a type be mapped to several.
  Opt<List<metadata::DataConnectorTypeMapping>> DataConnectorTypeMapping;
  Opt<std::string> ObjectType;
  Opt<std::string> DataConnectorName;
  Opt<std::string> DataConnectorObjectType;
  Opt<List<ComparableField>> ComparableFields;
  Opt<std::string> DataConnectorScalarType;
  Opt<std::string> Representation;
  Opt<bool> GlobalIDSource;
  Opt<List<ArgumentDefinition>> Arguments;
  // Holds the union, not the Source record: a reader must find out whether the text or the record
  // is set before using either.
  Opt<SourceUnion> Source;
  Opt<std::string> FilterExpressionType;
  Opt<List<OrderableField>> OrderableFields;
  Opt<std::string> OutputType;
  Opt<RelationshipTarget> Target;
  Opt<List<RelationshipMapping>> Mapping;
  Opt<metadata::Deprecated> Deprecated;
  Opt<std::string> TypeName;
  Opt<List<Permission>> Permissions;
  Opt<std::string> ModelName;
  Opt<std::string> CommandName;
  // With the two members after it, this carries the part of a connector manifest that other
  // definitions lack. It is plain text here and is not checked against "cloud" or "endpoints".
  Opt<std::string> Type;
  Opt<ConnectorType> Connector;
  // Uses the record with all keys optional, which has room for both `context` and `endpoint`, so
  // either form of connector manifest fits. Its values can hold secrets, so don't log a definition
  // as a whole.
  Opt<List<Deployment>> Deployments;
  static constexpr auto Fields() {
    using D = DefinitionClass;
    // The key is not always the member's name with a small first letter: URL is `url`,
    // GlobalIDFields is `globalIdFields` and Fields_ is `fields`. Copy the spelling from here, not
    // from the member.
    return std::tuple{Field{"name", &D::Name},
                      Field{"url", &D::URL},
                      Field{"headers", &D::Headers},
                      Field{"schema", &D::Schema},
                      Field{"fields", &D::Fields_},
                      Field{"globalIdFields", &D::GlobalIDFields},
                      Field{"graphql", &D::Graphql},
                      Field{"description", &D::Description},
                      Field{"dataConnectorTypeMapping", &D::DataConnectorTypeMapping},
                      Field{"objectType", &D::ObjectType},
                      Field{"dataConnectorName", &D::DataConnectorName},
                      Field{"dataConnectorObjectType", &D::DataConnectorObjectType},
                      Field{"comparableFields", &D::ComparableFields},
                      Field{"dataConnectorScalarType", &D::DataConnectorScalarType},
                      Field{"representation", &D::Representation},
                      Field{"globalIdSource", &D::GlobalIDSource},
                      Field{"arguments", &D::Arguments},
                      Field{"source", &D::Source},
                      Field{"filterExpressionType", &D::FilterExpressionType},
                      Field{"orderableFields", &D::OrderableFields},
                      Field{"outputType", &D::OutputType},
                      Field{"target", &D::Target},
                      Field{"mapping", &D::Mapping},
                      Field{"deprecated", &D::Deprecated},
                      Field{"typeName", &D::TypeName},
                      Field{"permissions", &D::Permissions},
                      Field{"modelName", &D::ModelName},
                      Field{"commandName", &D::CommandName},
                      Field{"type", &D::Type},
                      Field{"connector", &D::Connector},
                      Field{"deployments", &D::Deployments}};
  }
  bool operator==(const DefinitionClass&) const = default;
};

}  // namespace vyx::common::metadata
