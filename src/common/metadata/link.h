// The data connector link document: ties a subgraph to one data connector (its URL, headers, and
// the last fetched schema and capabilities).
#pragma once

#include <string>
#include <tuple>

#include "common/metadata/schema.h"
#include "common/metadata/interface.h"

namespace vyx::common::metadata {

inline constexpr const char kDataConnectorLinkKind[] = "DataConnectorLink";
inline constexpr const char kSubgraphObjectVersion[] = "v1";

// A value given directly (`value`) or by the name of an env variable (`valueFromEnv`). Never log
// it: it can hold a secret.
struct EnvironmentValue {
  Opt<std::string> Value;
  Opt<std::string> ValueFromEnv;
  static constexpr auto Fields() {
    return std::tuple{Field{"value", &EnvironmentValue::Value}, Field{"valueFromEnv", &EnvironmentValue::ValueFromEnv}};
  }
  bool operator==(const EnvironmentValue&) const = default;
};

struct ReadWriteUrls {
  SrcInfo<EnvironmentValue> Read;
  SrcInfo<EnvironmentValue> Write;
  static constexpr auto Fields() {
    return std::tuple{Field{"read", &ReadWriteUrls::Read}, Field{"write", &ReadWriteUrls::Write}};
  }
  bool operator==(const ReadWriteUrls&) const = default;
};

// The URL as written in a link: three independent optional keys, not a union.
struct DataConnectorURLRef {
  Opt<EnvironmentValue> SingleURL;
  Opt<metadata::ReadWriteUrls> ReadWriteUrls;
  Opt<std::string> FnManifestRef;
  static constexpr auto Fields() {
    return std::tuple{Field{"singleUrl", &DataConnectorURLRef::SingleURL},
                      Field{"readWriteUrls", &DataConnectorURLRef::ReadWriteUrls},
                      Field{"Fn::ManifestRef", &DataConnectorURLRef::FnManifestRef}};
  }
  bool operator==(const DataConnectorURLRef&) const = default;
};

// A connector's resolved address, as a connector build gives it.
struct DataConnectorURLV1 {
  Opt<EnvironmentValue> SingleURL;
  Opt<metadata::ReadWriteUrls> ReadWriteUrls;
  static constexpr auto Fields() {
    return std::tuple{Field{"singleUrl", &DataConnectorURLV1::SingleURL},
                      Field{"readWriteUrls", &DataConnectorURLV1::ReadWriteUrls}};
  }
  bool operator==(const DataConnectorURLV1&) const = default;
};

struct DataConnectorLinkV1 {
  SrcInfo<std::string> Name;
  SrcInfo<DataConnectorURLRef> URL;
  Opt<Map<EnvironmentValue>> Headers;
  SrcInfo<SchemaAndCapabilitiesV01> Schema;
  static constexpr auto Fields() {
    return std::tuple{Field{"name", &DataConnectorLinkV1::Name}, Field{"url", &DataConnectorLinkV1::URL},
                      Field{"headers", &DataConnectorLinkV1::Headers}, Field{"schema", &DataConnectorLinkV1::Schema}};
  }
  bool operator==(const DataConnectorLinkV1&) const = default;
};

// The typed document of kind "DataConnectorLink".
struct DataConnectorLink : SubgraphObjectInterface {
  static constexpr std::string_view kQualifiedName = "metadata.DataConnectorLink";

  SrcInfo<std::string> Kind;
  SrcInfo<std::string> Version;
  SrcInfo<DataConnectorLinkV1> Definition;
  static constexpr auto Fields() {
    return std::tuple{Field{"kind", &DataConnectorLink::Kind}, Field{"version", &DataConnectorLink::Version},
                      Field{"definition", &DataConnectorLink::Definition}};
  }
  bool operator==(const DataConnectorLink& o) const {
    return Kind == o.Kind && Version == o.Version && Definition == o.Definition;
  }

  std::string_view QualifiedName() const override { return kQualifiedName; }
  std::string GetKind() const override { return Kind.Val; }
  std::string GetVersion() const override { return Version.Val; }
  Result<SubgraphObject> ToSubGraphObject() const override;
  Error From(const SubgraphObjectInterface& other) override;
  Result<std::string> ToJSONText() const override;
  Error FromJSONText(std::string_view text) override;
};

// The link written together with a new connector manifest: its URL names the manifest under
// "Fn::ManifestRef", no headers, and an empty "v0.1" schema for the first update to fill.
DataConnectorLink NewDataConnectorLinkForManifest(const std::string& manifest_name);

}  // namespace vyx::common::metadata
