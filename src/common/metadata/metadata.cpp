/*
 * Implements the parts of the metadata documents that the generic field codecs do not cover. The
 * SourceUnion codec reads and writes a value that is either text or a Source record. The typed
 * documents convert to and from each other and the generic envelope through JSON text, which
 * carries values but no positions or comments. The kind lists and the type-name table classify
 * documents, and the remaining functions build the documents as first written, with connector
 * manifests going from a variant record to the general definition by a cast that can fail.
 */
#include <ctime>
#include <set>

#include "common/metadata/cli_manifest/supergraph_manifest.h"
#include "common/metadata/objects.h"

namespace vyx::pkg::types {

using common::metadata::SourceUnion;

void Codec<SourceUnion>::FromYAML(const yaml::Node& n, SourceUnion& out, TypeErrors& errs) {
  // Both forms are cleared first, so a reused output never keeps an old form beside the new one
  // and is empty after a failed read.
  out.Source.reset();
  out.String.reset();
  if (n.kind == yaml::Kind::Scalar) {
    // The resolved tag decides, not the look of the text: "42" in quotes and !!str 7 are strings,
    // while a bare 42, 0x1F or true is reported as an error.
    if (yaml::ScalarTag(n) == yaml::kStrTag) {
      out.String.emplace(n.value);
      return;
    }
    errs.Add(n, fmt::format("unmarshaling source union: {} cannot be unmarshalled into a string", n.value));
    return;
  }
  common::metadata::Source s;
  // A separate list shows whether this read failed. The caller's list can already hold errors from
  // sibling keys, so testing that one would reject a good source.
  TypeErrors local;
  Codec<common::metadata::Source>::FromYAML(n, s, local);
  if (!local.empty()) {
    errs.Append(std::move(local));
    return;
  }
  out.Source.emplace(std::move(s));
}

Result<yaml::NodePtr> Codec<SourceUnion>::ToYAML(const SourceUnion& v) {
  // The text form wins when both forms are set. ToJSON and Walk test in the same order, so the
  // outputs and position lookups agree on which form counts.
  if (v.String) return yaml::NewScalar(*v.String);
  if (v.Source) return Codec<common::metadata::Source>::ToYAML(*v.Source);
  return yaml::NewNull();
}

// Stops at the first error and returns it without a position, unlike the YAML reader, which
// collects errors by node. A null is accepted and leaves both forms unset.
Error Codec<SourceUnion>::FromJSON(const Any& j, SourceUnion& out) {
  out.Source.reset();
  out.String.reset();
  switch (j.type()) {
    case Any::value_t::null:
      return nullptr;
    case Any::value_t::string:
      out.String.emplace(j.get<std::string>());
      return nullptr;
    case Any::value_t::object: {
      common::metadata::Source s;
      if (Error err = Codec<common::metadata::Source>::FromJSON(j, s)) return err;
      out.Source.emplace(std::move(s));
      return nullptr;
    }
    case Any::value_t::array:
      return common::New("Union does not contain array");
    case Any::value_t::boolean:
      return common::New("Union does not contain bool");
    // The JSON library has separate types for signed, unsigned and floating-point numbers, and
    // they all end up here.
    default:
      return common::New("Union does not contain number");
  }
}

Error Codec<SourceUnion>::ToJSON(platform::json::Writer& w, const SourceUnion& v) {
  if (v.String) {
    w.String(*v.String);
    return nullptr;
  }
  if (v.Source) return Codec<common::metadata::Source>::ToJSON(w, *v.Source);
  w.Null();
  return nullptr;
}

Result<Position> Codec<SourceUnion>::Walk(const SourceUnion& v, Path p, size_t i) {
  if (v.String) return ScalarWalk<std::string>::Walk(*v.String, p, i);
  if (v.Source) return Codec<common::metadata::Source>::Walk(*v.Source, p, i);
  // The end of the path must be tested before p[i] is used, since i equal to p.size() has no step
  // to name.
  if (i == p.size()) return detail::walk_end_error("an empty value");
  return detail::walk_step_error(p[i], "an empty value");
}

}  // namespace vyx::pkg::types

namespace vyx::common::metadata {

namespace {

// Replaces `self` with the contents of `other` through the JSON form. The read goes into a copy,
// so a failed read leaves the receiver as it was.
template <class R>
Error FromThroughJSON(R& self, const SubgraphObjectInterface& other) {
  // Readers drop keys they do not know, so the JSON of a different record could be read with its
  // contents quietly lost. Comparing the qualified names stops that before any conversion.
  if (other.QualifiedName() != self.QualifiedName()) {
    return common::New(fmt::format("cannot convert to {} from {}", self.QualifiedName(), other.QualifiedName()));
  }
  auto text = other.ToJSONText();
  if (!text.ok()) return common::Errorf("cannot read from metadata kind {}: Error: {}", other.GetKind(), text.error());
  R next = self;
  if (Error err = pkg::types::FromJSON(*text, next)) {
    return common::Errorf("cannot write to metadata kind {}: Error: {}", next.GetKind(), err);
  }
  // Reached only after a full read. The text was already a separate string by then, so passing the
  // same document as both sides works too.
  self = std::move(next);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Kinds

const std::vector<std::string>& SubgraphObjectKinds() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and does not depend on the order of static initialization across source files.
  static const std::vector<std::string> kinds = {
      "Model",           "Command",           "ObjectType",        "ScalarType",
      "Relationship",    "TypePermissions",   "ModelPermissions",  "CommandPermissions",
      "ConnectorManifest", "DataConnectorLink", "DataConnectorScalarRepresentation", "ObjectBooleanExpressionType"};
  return kinds;
}

const std::vector<std::string>& SupergraphObjectKinds() {
  static const std::vector<std::string> kinds = {kAuthConfigKind, kCompatibilityConfigKind, kGraphqlConfigKind};
  return kinds;
}

namespace {
// Exact, case-sensitive comparison: "Model" is found and "model" is not.
bool contains(const std::vector<std::string>& v, std::string_view s) {
  for (const auto& e : v) {
    if (e == s) return true;
  }
  return false;
}
}  // namespace

bool IsSubgraphObjectKind(std::string_view kind) { return contains(SubgraphObjectKinds(), kind); }
bool IsSupergraphObjectKind(std::string_view kind) { return contains(SupergraphObjectKinds(), kind); }

const std::map<std::string, std::string>& SubgraphObjectKindTypeNames() {
  // Maps a kind to the record type name that casts compare with. ObjectType and ScalarType map to
  // names ending in 1, and ObjectBooleanExpressionType has no entry although it is a listed kind,
  // so a cast from it goes unchecked.
  static const std::map<std::string, std::string> names = {
      {"Command", "Command"},
      {"DataConnectorScalarRepresentation", "DataConnectorScalarRepresentation"},
      {"DataConnectorLink", "DataConnectorLink"},
      {"ConnectorManifest", "ConnectorManifest"},
      {"Model", "Model"},
      {"CommandPermissions", "CommandPermissions"},
      {"ModelPermissions", "ModelPermissions"},
      {"ObjectType", "ObjectType1"},
      {"Relationship", "Relationship"},
      {"ScalarType", "ScalarType1"},
      {"TypePermissions", "TypePermissions"},
  };
  return names;
}

// ---------------------------------------------------------------------------------------------
// Typed documents

Result<SubgraphObject> DataConnectorLink::ToSubGraphObject() const { return CastToSubgraphObject(*this); }
Error DataConnectorLink::From(const SubgraphObjectInterface& other) { return FromThroughJSON(*this, other); }
// The codec is chosen by the static type of *this, so each record needs its own definition. The
// base class has no Fields() to work from.
Result<std::string> DataConnectorLink::ToJSONText() const { return pkg::types::ToJSON(*this); }
// Reads straight into this document, without the working copy that From uses.
Error DataConnectorLink::FromJSONText(std::string_view text) { return pkg::types::FromJSON(text, *this); }

Result<SubgraphObject> ConnectorManifest::ToSubGraphObject() const { return CastToSubgraphObject(*this); }
Error ConnectorManifest::From(const SubgraphObjectInterface& other) { return FromThroughJSON(*this, other); }
Result<std::string> ConnectorManifest::ToJSONText() const { return pkg::types::ToJSON(*this); }
Error ConnectorManifest::FromJSONText(std::string_view text) { return pkg::types::FromJSON(text, *this); }

// ---------------------------------------------------------------------------------------------
// Documents as first written

SchemaAndCapabilitiesV01 NewEmptySchemaAndCapabilities() {
  // Only the version is set. The maps and lists stay never set, which gives null in JSON but {}
  // and [] in YAML.
  SchemaAndCapabilitiesV01 s;
  s.Version.Val = kSchemaAndCapabilitiesVersion;
  return s;
}

DataConnectorLink NewDataConnectorLinkForManifest(const std::string& manifest_name) {
  DataConnectorLink link;
  link.Kind.Val = kDataConnectorLinkKind;
  link.Version.Val = kSubgraphObjectVersion;
  link.Definition.Val.Name.Val = manifest_name;
  // One name serves as both the link's name and the manifest reference. The other two URL keys
  // stay unset and so are not written.
  link.Definition.Val.URL.Val.FnManifestRef.Set(manifest_name);
  link.Definition.Val.Schema.Val = NewEmptySchemaAndCapabilities();
  return link;
}

namespace {
ConnectorManifest new_manifest_shell(const std::string& supergraph_manifest) {
  ConnectorManifest m;
  m.Kind.Val = kConnectorManifestKind;
  m.Version.Val = kSubgraphObjectVersion;
  // Spec is optional, so it must be set before it can be filled. Set returns the stored value,
  // which lets the chain write into it in place.
  m.Spec.Set(ConnectorManifestSpec{}).Val.SupergraphManifests.Val = std::vector<std::string>{supergraph_manifest};
  return m;
}
}  // namespace

Result<ConnectorManifest> NewCloudConnectorManifest(const std::string& name, const std::string& hub_reference,
                                                    const std::map<std::string, std::string>& env,
                                                    const std::string& supergraph_manifest) {
  CloudConnectorManifestDefinition def;
  def.Name.Val = name;
  def.Type.Val = kDefinitionTypeCloud;
  def.Connector.Val.Type.Val = kConnectorTypeHub;
  def.Connector.Val.Name.Set(hub_reference);
  DeploymentElement dep;
  dep.Context.Val = ".";
  std::map<std::string, ValueOrFromEnv1> vars;
  // The map sorts the variables by name, so URI and A_FIRST are written with A_FIRST first. An
  // empty value is still set and appears as value: "".
  for (const auto& [k, v] : env) vars[k].Value.Set(v);
  // Assigned even when env is empty, because a map never set would be absent from the general
  // definition after the cast.
  dep.Env.Val = std::move(vars);
  def.Deployments.Val = std::vector<DeploymentElement>{std::move(dep)};
  auto general = CastToConnectorDefinition(def);
  if (!general.ok()) return general.error();
  ConnectorManifest m = new_manifest_shell(supergraph_manifest);
  m.Definition.Val = std::move(*general);
  return m;
}

Result<ConnectorManifest> NewEndpointConnectorManifest(const std::string& name,
                                                       const std::string& supergraph_manifest) {
  EndpointConnectorManifestDefinition def;
  def.Name.Val = name;
  def.Type.Val = kDefinitionTypeEndpoints;
  EndpointDeployment dep;
  // Setting the empty string makes the value key appear in the file; an unset value would be left
  // out.
  dep.Endpoint.Val.Value.Set("");
  def.Deployments.Val = std::vector<EndpointDeployment>{std::move(dep)};
  auto general = CastToConnectorDefinition(def);
  if (!general.ok()) return general.error();
  ConnectorManifest m = new_manifest_shell(supergraph_manifest);
  m.Definition.Val = std::move(*general);
  return m;
}

AuthConfig NewScaffoldAuthConfig(const std::string& webhook_url) {
  AuthConfig a;
  a.Kind.Val = kAuthConfigKind;
  a.Version.Val = kSubgraphObjectVersion;
  a.Definition.Val.AllowRoleEmulationBy.Set("admin");
  AuthHookConfig hook;
  hook.URL.Val = webhook_url;
  hook.Method.Val = "Post";
  a.Definition.Val.Mode.Val.Webhook.Set(std::move(hook));
  return a;
}

GraphqlConfig NewScaffoldGraphqlConfig() {
  GraphqlConfig g;
  g.Kind.Val = kGraphqlConfigKind;
  g.Version.Val = kSubgraphObjectVersion;
  // The references q, f and o point into g, which is not replaced before the return. Filling one
  // optional input does not move the others.
  QueryGraphqlConfig& q = g.Definition.Val.Query.Val;
  q.RootOperationTypeName.Val = "Query";
  q.ArgumentsInput.Set({}).Val.FieldName.Val = "args";
  q.LimitInput.Set({}).Val.FieldName.Val = "limit";
  q.OffsetInput.Set({}).Val.FieldName.Val = "offset";
  FilterInputGraphqlConfig& f = q.FilterInput.Set({}).Val;
  f.FieldName.Val = "where";
  f.OperatorNames.Val.And.Val = "_and";
  f.OperatorNames.Val.Or.Val = "_or";
  f.OperatorNames.Val.Not.Val = "_not";
  f.OperatorNames.Val.IsNull.Val = "_is_null";
  OrderByInputGraphqlConfig& o = q.OrderByInput.Set({}).Val;
  o.FieldName.Val = "order_by";
  o.EnumDirectionValues.Val.Asc.Val = "Asc";
  o.EnumDirectionValues.Val.Desc.Val = "Desc";
  OrderByEnumTypeName e;
  // These strings repeat the Asc and Desc direction values set above, so a change to one place
  // needs the same change in the other.
  e.Directions.Val = std::vector<std::string>{"Asc", "Desc"};
  e.TypeName.Val = "OrderBy";
  o.EnumTypeNames.Val = std::vector<OrderByEnumTypeName>{std::move(e)};
  g.Definition.Val.Mutation.Val.RootOperationTypeName.Val = "Mutation";
  return g;
}

CompatibilityConfig NewScaffoldCompatibilityConfig(const std::string& date) {
  CompatibilityConfig c;
  c.Kind.Val = kCompatibilityConfigKind;
  // The date is stored as given, with no check of its form.
  c.Date.Val = date;
  return c;
}

std::string TodayUTC() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Converts without regard to the local time zone and writes into the caller's tm, so no shared
  // static buffer is involved.
  gmtime_r(&now, &tm);
  // A date such as 2024-06-01 takes 10 characters and a terminating null, 11 in all, so it fits in
  // 16.
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

namespace cli_manifest {
SupergraphManifest NewSupergraphManifest(const std::string& name, const std::string& envfile) {
  SupergraphManifest m;
  m.Kind.Val = kSupergraphManifestKind;
  m.Version.Val = "v1";
  m.Definition.Val.Name.Val = name;
  m.Definition.Val.Envfile.Set(envfile);
  return m;
}
}  // namespace cli_manifest

}  // namespace vyx::common::metadata
