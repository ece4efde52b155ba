// The generic envelopes of metadata documents (subgraph-level and supergraph-level), the kinds
// they may hold, and the conversions between envelopes and typed documents. Every conversion goes
// through the JSON form, so its result carries no positions and no comments.
#pragma once

#include <fmt/format.h>

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/metadata/auth_config.h"
#include "common/metadata/connector_manifest.h"
#include "common/metadata/definition.h"
#include "common/metadata/graphql_config.h"
#include "common/metadata/link.h"

namespace vyx::common::metadata {

// The merged definition of the supergraph-level kinds.
struct ConfigV1 {
  Opt<std::string> AllowRoleEmulationBy;
  Opt<AuthModeConfig> Mode;
  Opt<QueryGraphqlConfig> Query;
  Opt<MutationGraphqlConfig> Mutation;
  Opt<GraphqlApolloFederationConfig> ApolloFederation;
  static constexpr auto Fields() {
    return std::tuple{Field{"allowRoleEmulationBy", &ConfigV1::AllowRoleEmulationBy}, Field{"mode", &ConfigV1::Mode},
                      Field{"query", &ConfigV1::Query}, Field{"mutation", &ConfigV1::Mutation},
                      Field{"apolloFederation", &ConfigV1::ApolloFederation}};
  }
  bool operator==(const ConfigV1&) const = default;
};

// The envelope of every document in a subgraph directory.
struct SubgraphObject {
  SrcInfo<std::string> Kind;
  SrcInfo<std::string> Version;
  SrcInfo<DefinitionClass> Definition;
  Opt<ConnectorManifestSpec> Spec;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &SubgraphObject::Kind}, Field{"version", &SubgraphObject::Version},
                      Field{"definition", &SubgraphObject::Definition}, Field{"spec", &SubgraphObject::Spec}};
  }
  bool operator==(const SubgraphObject&) const = default;
};

// The envelope of the supergraph-level configuration documents.
struct SupergraphObject {
  SrcInfo<std::string> Kind;
  Opt<std::string> Date;
  Opt<std::string> Version;
  Opt<ConfigV1> Definition;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &SupergraphObject::Kind}, Field{"date", &SupergraphObject::Date},
                      Field{"version", &SupergraphObject::Version}, Field{"definition", &SupergraphObject::Definition}};
  }
  bool operator==(const SupergraphObject&) const = default;
};

// The twelve kinds a subgraph directory may hold.
const std::vector<std::string>& SubgraphObjectKinds();
// The supergraph-level kinds, in the order the loader keeps them.
const std::vector<std::string>& SupergraphObjectKinds();
// The kind of a supergraph manifest document (it belongs to neither envelope).
inline constexpr const char kSupergraphManifestKind[] = "SupergraphManifest";
bool IsSubgraphObjectKind(std::string_view kind);
bool IsSupergraphObjectKind(std::string_view kind);

// From a subgraph-level kind to the name of the typed record that holds it (11 entries;
// "ObjectBooleanExpressionType" has none).
const std::map<std::string, std::string>& SubgraphObjectKindTypeNames();

namespace detail {
// Writes `from` as JSON and reads that JSON into `to`; errors are the writer's or the reader's.
template <class From, class To>
Error ConvertThroughJSON(const From& from, To& to) {
  auto text = pkg::types::ToJSON(from);
  if (!text.ok()) return text.error();
  return pkg::types::FromJSON(*text, to);
}
}  // namespace detail

// A typed document as the generic envelope.
template <class T>
Result<SubgraphObject> CastToSubgraphObject(const T& doc) {
  SubgraphObject obj;
  if (Error err = detail::ConvertThroughJSON(doc, obj)) {
    return common::Errorf("failed to convert to Subgraph object. Error: {}", err);
  }
  return obj;
}

// The generic envelope as a typed document, when its kind allows that record type.
template <class T>
Result<T> CastSubgraphObjectToType(const SubgraphObject& obj) {
  std::string_view qualified = T::kQualifiedName;
  const auto& names = SubgraphObjectKindTypeNames();
  auto it = names.find(obj.Kind.Val);
  std::string_view want = it == names.end() ? std::string_view() : std::string_view(it->second);
  if (!(qualified.size() >= want.size() && qualified.substr(qualified.size() - want.size()) == want)) {
    return common::New(fmt::format("cannot convert Subgraph object {} to {}", obj.Kind.Val, qualified));
  }
  T out;
  if (Error err = detail::ConvertThroughJSON(obj, out)) {
    return common::Errorf("failed to read subGraph object. Error: {}", err);
  }
  return out;
}

// A cloud or endpoint construction variant as the general connector definition.
template <class T>
Result<ConnectorManifestDefinition> CastToConnectorDefinition(const T& def) {
  ConnectorManifestDefinition out;
  if (Error err = detail::ConvertThroughJSON(def, out)) {
    return common::Errorf("error converting to ConnectorManifest Definition: {}", err);
  }
  return out;
}

}  // namespace vyx::common::metadata
