// The connector manifest document: how one data connector of a subgraph is provided, built by the
// platform from a build context ("cloud") or already running at a given address ("endpoints").
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "common/metadata/interface.h"
#include "common/metadata/schema.h"

namespace vyx::common::metadata {

inline constexpr const char kConnectorManifestKind[] = "ConnectorManifest";
inline constexpr const char kDefinitionTypeCloud[] = "cloud";
inline constexpr const char kDefinitionTypeEndpoints[] = "endpoints";
inline constexpr const char kConnectorTypeHub[] = "hub";
inline constexpr const char kConnectorTypeInline[] = "inline";

struct ConnectorManifestSpec {
  SrcInfo<List<std::string>> SupergraphManifests;
  static constexpr auto Fields() {
    return std::tuple{Field{"supergraphManifests", &ConnectorManifestSpec::SupergraphManifests}};
  }
  bool operator==(const ConnectorManifestSpec&) const = default;
};

// A value given directly or by the name of an env variable (same keys as EnvironmentValue, a type
// of its own). Never log it: it can hold a secret.
struct ValueOrFromEnv1 {
  Opt<std::string> Value;
  Opt<std::string> ValueFromEnv;
  static constexpr auto Fields() {
    return std::tuple{Field{"value", &ValueOrFromEnv1::Value}, Field{"valueFromEnv", &ValueOrFromEnv1::ValueFromEnv}};
  }
  bool operator==(const ValueOrFromEnv1&) const = default;
};

struct ConnectorType {
  SrcInfo<std::string> Type;
  Opt<std::string> Name;
  static constexpr auto Fields() {
    return std::tuple{Field{"type", &ConnectorType::Type}, Field{"name", &ConnectorType::Name}};
  }
  bool operator==(const ConnectorType&) const = default;
};

struct Deployment {
  Opt<std::string> Context;
  Opt<Map<ValueOrFromEnv1>> Env;
  Opt<std::string> Region;
  Opt<std::string> Mode;
  Opt<ValueOrFromEnv1> Endpoint;
  static constexpr auto Fields() {
    return std::tuple{Field{"context", &Deployment::Context}, Field{"env", &Deployment::Env},
                      Field{"region", &Deployment::Region}, Field{"mode", &Deployment::Mode},
                      Field{"endpoint", &Deployment::Endpoint}};
  }
  bool operator==(const Deployment&) const = default;
};

struct ConnectorManifestDefinition {
  SrcInfo<std::string> Name;
  SrcInfo<std::string> Type;
  Opt<ConnectorType> Connector;
  SrcInfo<List<Deployment>> Deployments;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &ConnectorManifestDefinition::Name},
                      Field{"type", &ConnectorManifestDefinition::Type},
                      Field{"connector", &ConnectorManifestDefinition::Connector},
                      Field{"deployments", &ConnectorManifestDefinition::Deployments}};
  }
  bool operator==(const ConnectorManifestDefinition&) const = default;
};

// The typed document of kind "ConnectorManifest".
struct ConnectorManifest : SubgraphObjectInterface {
  static constexpr std::string_view kQualifiedName = "metadata.ConnectorManifest";

  SrcInfo<std::string> Kind;
  SrcInfo<std::string> Version;
  Opt<ConnectorManifestSpec> Spec;
  SrcInfo<ConnectorManifestDefinition> Definition;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &ConnectorManifest::Kind}, Field{"version", &ConnectorManifest::Version},
                      Field{"spec", &ConnectorManifest::Spec}, Field{"definition", &ConnectorManifest::Definition}};
  }
  bool operator==(const ConnectorManifest& o) const {
    return Kind == o.Kind && Version == o.Version && Spec == o.Spec && Definition == o.Definition;
  }

  std::string_view QualifiedName() const override { return kQualifiedName; }
  std::string GetKind() const override { return Kind.Val; }
  std::string GetVersion() const override { return Version.Val; }
  Result<SubgraphObject> ToSubGraphObject() const override;
  Error From(const SubgraphObjectInterface& other) override;
  Result<std::string> ToJSONText() const override;
  Error FromJSONText(std::string_view text) override;
};

// Construction variants: the same keys with stricter presence, used only to build new manifests
// and turned into a ConnectorManifestDefinition by CastToConnectorDefinition.
struct DeploymentElement {
  SrcInfo<std::string> Context;
  SrcInfo<Map<ValueOrFromEnv1>> Env;
  Opt<std::string> Region;
  Opt<std::string> Mode;
  static constexpr auto Fields() {
    return std::tuple{Field{"context", &DeploymentElement::Context}, Field{"env", &DeploymentElement::Env},
                      Field{"region", &DeploymentElement::Region}, Field{"mode", &DeploymentElement::Mode}};
  }
  bool operator==(const DeploymentElement&) const = default;
};

struct CloudConnectorManifestDefinition {
  static constexpr std::string_view kQualifiedName = "metadata.CloudConnectorManifestDefinition";
  SrcInfo<std::string> Name;
  SrcInfo<std::string> Type;
  SrcInfo<ConnectorType> Connector;
  SrcInfo<List<DeploymentElement>> Deployments;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &CloudConnectorManifestDefinition::Name},
                      Field{"type", &CloudConnectorManifestDefinition::Type},
                      Field{"connector", &CloudConnectorManifestDefinition::Connector},
                      Field{"deployments", &CloudConnectorManifestDefinition::Deployments}};
  }
  bool operator==(const CloudConnectorManifestDefinition&) const = default;
};

struct EndpointDeployment {
  SrcInfo<ValueOrFromEnv1> Endpoint;
  static constexpr auto Fields() { return std::tuple{Field{"endpoint", &EndpointDeployment::Endpoint}}; }
  bool operator==(const EndpointDeployment&) const = default;
};

struct EndpointConnectorManifestDefinition {
  static constexpr std::string_view kQualifiedName = "metadata.EndpointConnectorManifestDefinition";
  SrcInfo<std::string> Name;
  SrcInfo<std::string> Type;
  SrcInfo<List<EndpointDeployment>> Deployments;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &EndpointConnectorManifestDefinition::Name},
                      Field{"type", &EndpointConnectorManifestDefinition::Type},
                      Field{"deployments", &EndpointConnectorManifestDefinition::Deployments}};
  }
  bool operator==(const EndpointConnectorManifestDefinition&) const = default;
};

// A new "cloud" manifest as the add command first writes it: spec naming `supergraph_manifest`,
// a "hub" connector named `hub_reference` as typed, and one deployment with context "." and one
// `value` entry per declared environment variable.
Result<ConnectorManifest> NewCloudConnectorManifest(const std::string& name, const std::string& hub_reference,
                                                    const std::map<std::string, std::string>& env,
                                                    const std::string& supergraph_manifest);

// A new "endpoints" manifest: spec naming `supergraph_manifest`, one deployment whose endpoint has
// an empty `value` for the developer to fill in.
Result<ConnectorManifest> NewEndpointConnectorManifest(const std::string& name,
                                                       const std::string& supergraph_manifest);

}  // namespace vyx::common::metadata
