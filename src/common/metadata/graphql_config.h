// The GraphQL configuration (kind "GraphqlConfig") and compatibility configuration (kind
// "CompatibilityConfig") documents. Written when scaffolding, otherwise passed on uninterpreted.
#pragma once

#include <string>
#include <tuple>

#include "common/metadata/schema.h"

namespace vyx::common::metadata {

// Plain records describe the two documents, and generic codecs read and write them through each
// record's static Fields(), which pairs a document key with a member pointer. The order of the
// tuple is the order in which keys are written. A SrcInfo member is written even if it was never
// set, as an empty string, false or a nested record, while an unset Opt member is left out.
// GraphqlConfig nests its settings under a definition, whereas CompatibilityConfig keeps its one
// setting at the top level. The functions declared last build filled-in records for a new project.
inline constexpr const char kGraphqlConfigKind[] = "GraphqlConfig";
inline constexpr const char kCompatibilityConfigKind[] = "CompatibilityConfig";

struct ArgumentsInputGraphqlConfig {
  SrcInfo<std::string> FieldName;
  // The key text stands apart from the member's name, so renaming the C++ member leaves documents
  // as they are, while changing the string changes what is read and written. A member missing from
  // this tuple would be neither read nor written.
  static constexpr auto Fields() { return std::tuple{Field{"fieldName", &ArgumentsInputGraphqlConfig::FieldName}}; }
  // Compares member by member, and SrcInfo counts source positions too. A record read from YAML
  // can therefore differ from one built in code with the same text.
  bool operator==(const ArgumentsInputGraphqlConfig&) const = default;
};

struct LimitInputGraphqlConfig {
  SrcInfo<std::string> FieldName;
  static constexpr auto Fields() { return std::tuple{Field{"fieldName", &LimitInputGraphqlConfig::FieldName}}; }
  bool operator==(const LimitInputGraphqlConfig&) const = default;
};

struct OffsetInputGraphqlConfig {
  SrcInfo<std::string> FieldName;
  static constexpr auto Fields() { return std::tuple{Field{"fieldName", &OffsetInputGraphqlConfig::FieldName}}; }
  bool operator==(const OffsetInputGraphqlConfig&) const = default;
};

// The four names are required members, so a filter input given without operatorNames is still
// written with all four keys, each holding an empty string.
struct FilterInputOperatorNames {
  SrcInfo<std::string> And;
  SrcInfo<std::string> Or;
  SrcInfo<std::string> Not;
  SrcInfo<std::string> IsNull;
  static constexpr auto Fields() {
    return std::tuple{Field{"and", &FilterInputOperatorNames::And}, Field{"or", &FilterInputOperatorNames::Or},
                      Field{"not", &FilterInputOperatorNames::Not}, Field{"isNull", &FilterInputOperatorNames::IsNull}};
  }
  bool operator==(const FilterInputOperatorNames&) const = default;
};

struct FilterInputGraphqlConfig {
  SrcInfo<std::string> FieldName;
  SrcInfo<FilterInputOperatorNames> OperatorNames;
  static constexpr auto Fields() {
    return std::tuple{Field{"fieldName", &FilterInputGraphqlConfig::FieldName},
                      Field{"operatorNames", &FilterInputGraphqlConfig::OperatorNames}};
  }
  bool operator==(const FilterInputGraphqlConfig&) const = default;
};

struct OrderByDirectionValues {
  SrcInfo<std::string> Asc;
  SrcInfo<std::string> Desc;
  static constexpr auto Fields() {
    return std::tuple{Field{"asc", &OrderByDirectionValues::Asc}, Field{"desc", &OrderByDirectionValues::Desc}};
  }
  bool operator==(const OrderByDirectionValues&) const = default;
};

struct OrderByEnumTypeName {
  // The list knows whether it was set. A list never set is null in JSON, while one set to no
  // elements is [].
  SrcInfo<List<std::string>> Directions;
  SrcInfo<std::string> TypeName;
  static constexpr auto Fields() {
    return std::tuple{Field{"directions", &OrderByEnumTypeName::Directions},
                      Field{"typeName", &OrderByEnumTypeName::TypeName}};
  }
  bool operator==(const OrderByEnumTypeName&) const = default;
};

struct OrderByInputGraphqlConfig {
  SrcInfo<std::string> FieldName;
  SrcInfo<OrderByDirectionValues> EnumDirectionValues;
  SrcInfo<List<OrderByEnumTypeName>> EnumTypeNames;
  static constexpr auto Fields() {
    return std::tuple{Field{"fieldName", &OrderByInputGraphqlConfig::FieldName},
                      Field{"enumDirectionValues", &OrderByInputGraphqlConfig::EnumDirectionValues},
                      Field{"enumTypeNames", &OrderByInputGraphqlConfig::EnumTypeNames}};
  }
  bool operator==(const OrderByInputGraphqlConfig&) const = default;
};

// Only the root type name is required. The input settings are independent of each other, and an
// unset one leaves no key behind, so reading and rewriting a document adds no inputs to it.
struct QueryGraphqlConfig {
  SrcInfo<std::string> RootOperationTypeName;
  Opt<ArgumentsInputGraphqlConfig> ArgumentsInput;
  Opt<LimitInputGraphqlConfig> LimitInput;
  Opt<OffsetInputGraphqlConfig> OffsetInput;
  Opt<FilterInputGraphqlConfig> FilterInput;
  Opt<OrderByInputGraphqlConfig> OrderByInput;
  static constexpr auto Fields() {
    return std::tuple{Field{"rootOperationTypeName", &QueryGraphqlConfig::RootOperationTypeName},
                      Field{"argumentsInput", &QueryGraphqlConfig::ArgumentsInput},
                      Field{"limitInput", &QueryGraphqlConfig::LimitInput},
                      Field{"offsetInput", &QueryGraphqlConfig::OffsetInput},
                      Field{"filterInput", &QueryGraphqlConfig::FilterInput},
                      Field{"orderByInput", &QueryGraphqlConfig::OrderByInput}};
  }
  bool operator==(const QueryGraphqlConfig&) const = default;
};

struct MutationGraphqlConfig {
  SrcInfo<std::string> RootOperationTypeName;
  static constexpr auto Fields() {
    return std::tuple{Field{"rootOperationTypeName", &MutationGraphqlConfig::RootOperationTypeName}};
  }
  bool operator==(const MutationGraphqlConfig&) const = default;
};

struct GraphqlApolloFederationConfig {
  // As a plain bool in SrcInfo it has no unset state of its own. "apolloFederation: {}" is written
  // back with enableRootFields false, and to leave the setting out the whole ApolloFederation
  // member must stay unset.
  SrcInfo<bool> EnableRootFields;
  static constexpr auto Fields() {
    return std::tuple{Field{"enableRootFields", &GraphqlApolloFederationConfig::EnableRootFields}};
  }
  bool operator==(const GraphqlApolloFederationConfig&) const = default;
};

struct GraphqlConfigV1 {
  SrcInfo<QueryGraphqlConfig> Query;
  SrcInfo<MutationGraphqlConfig> Mutation;
  Opt<GraphqlApolloFederationConfig> ApolloFederation;
  static constexpr auto Fields() {
    return std::tuple{Field{"query", &GraphqlConfigV1::Query}, Field{"mutation", &GraphqlConfigV1::Mutation},
                      Field{"apolloFederation", &GraphqlConfigV1::ApolloFederation}};
  }
  bool operator==(const GraphqlConfigV1&) const = default;
};

struct GraphqlConfig {
  // Nothing fills in the kind by default. A record built in code writes an empty kind until
  // kGraphqlConfigKind is assigned, as NewScaffoldGraphqlConfig does.
  SrcInfo<std::string> Kind;
  SrcInfo<std::string> Version;
  SrcInfo<GraphqlConfigV1> Definition;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &GraphqlConfig::Kind}, Field{"version", &GraphqlConfig::Version},
                      Field{"definition", &GraphqlConfig::Definition}};
  }
  bool operator==(const GraphqlConfig&) const = default;
};

// There is no version member here, so a version cannot be held by this typed record. The
// supergraph envelope does keep a version key that a document of this kind carries.
struct CompatibilityConfig {
  SrcInfo<std::string> Kind;
  SrcInfo<std::string> Date;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &CompatibilityConfig::Kind}, Field{"date", &CompatibilityConfig::Date}};
  }
  bool operator==(const CompatibilityConfig&) const = default;
};

// The GraphQL configuration a new project gets.
GraphqlConfig NewScaffoldGraphqlConfig();

// The compatibility configuration a new project gets, dated `date` ("YYYY-MM-DD").
CompatibilityConfig NewScaffoldCompatibilityConfig(const std::string& date);

// Today's date in UTC as "YYYY-MM-DD".
std::string TodayUTC();

}  // namespace vyx::common::metadata
