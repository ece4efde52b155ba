#include "commands/resource/connectorlink/link_update.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include "common/metadata/cli_manifest/env.h"
#include "common/base/quote.h"
#include "gql/generated/connectors.h"
#include "pkg/iteration/iteration.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/types/types.h"
#include "platform/fs/fs.h"
#include "platform/fs/transaction.h"
#include "platform/yaml/bounds.h"
#include "platform/yaml/edit.h"
#include "util/control_plane.h"

namespace vyx::commands::resource::connectorlink {

namespace md = common::metadata;
namespace entrypoint = pkg::metadata::entrypoint;
namespace gen = gql::generated;
using common::Errorf;
using common::Quote;

namespace {

constexpr const char kStatusSuccess[] = "deploy_success";
constexpr const char kStatusFailed[] = "deploy_failed";

bool HasUnsafeHeaderByte(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsHTTPURL(std::string_view url) {
  auto starts = [&](std::string_view p) {
    if (url.size() < p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// The headers of a connector request: Content-Type first, then the link's own headers under their
// canonical names (a link header may replace Content-Type).
Result<platform::http::Headers> RequestHeaders(const md::DataConnectorLink& link, const EnvMap& env) {
  platform::http::Headers h;
  h.Set("Content-Type", "application/json");
  const auto& headers = link.Definition.Val.Headers;
  if (!headers || !headers->Val) return h;
  for (const auto& [name, value] : *headers->Val) {
    auto resolved = ResolveValue(value, env);
    if (!resolved.ok()) {
      return Errorf("Header {} does not have a value: {}", Quote(name), common::TextOf(resolved.error()));
    }
    h.Set(name, *resolved);
  }
  return h;
}

// A request can't be made of an address with a control character in it.
Error CheckURL(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return common::New("invalid control character in URL");
  }
  return nullptr;
}

// Checks what libcurl would otherwise send as written: header names must be tokens, values must
// not break the header block, and only http and https addresses are asked. A request that fails
// here can't be sent: the failure is the sending's ("Error fetching ...").
Error CheckRequest(const std::string& url, const EnvMap& env, const md::DataConnectorLink& link) {
  if (!IsHTTPURL(url)) return Errorf("unsupported protocol scheme in {}", Quote(url));
  const auto& headers = link.Definition.Val.Headers;
  if (!headers || !headers->Val) return nullptr;
  for (const auto& [name, value] : *headers->Val) {
    if (!IsHTTPToken(name)) return Errorf("invalid header field name {}", Quote(name));
    auto resolved = ResolveValue(value, env);
    if (resolved.ok() && HasUnsafeHeaderByte(*resolved)) {
      return Errorf("invalid header field value for {}", Quote(name));
    }
  }
  return nullptr;
}

struct Endpoint {
  const char* path;          // "/schema"
  const char* create_err;    // "Error creating schema request: {}"
  const char* fetch_err;     // "Error fetching schema: {}"
  const char* read_err;      // "Error reading schema resp body: {}"
  const char* status_err;    // "Failed to fetch schema: {}"
  const char* parse_err;     // "Error parsing fetched schema: {}"
};

constexpr Endpoint kSchemaEndpoint{"/schema", "Error creating schema request: {}", "Error fetching schema: {}",
                                   "Error reading schema resp body: {}", "Failed to fetch schema: {}",
                                   "Error parsing fetched schema: {}"};
constexpr Endpoint kCapabilitiesEndpoint{"/capabilities", "Error creating capabilities request: {}",
                                         "Error fetching capabilities: {}",
                                         "Error reading capabilities resp body: {}",
                                         "Fetching capabilities failed: {}",
                                         "Error parsing fetched capabilities: {}"};

template <class T>
Result<T> FetchJSON(const Endpoint& ep, const std::string& base, const EnvMap& env, const md::DataConnectorLink& link,
                    const platform::http::Client& http, const platform::runctx::Ctx& run) {
  const std::string url = base + ep.path;
  if (Error bad = CheckURL(url)) return Errorf(fmt::runtime(ep.create_err), bad);
  Error bad = CheckRequest(url, env, link);
  auto headers = RequestHeaders(link, env);
  if (!headers.ok()) return headers.error();
  if (bad) return Errorf(fmt::runtime(ep.fetch_err), bad);
  platform::http::Request req("GET", url);
  req.headers = std::move(*headers);
  req.ctx = run;
  auto resp = http.Do(std::move(req));
  if (!resp.ok()) return common::Wrap(fmt::format(fmt::runtime(ep.fetch_err), common::TextOf(resp.error())), resp.error());
  if (resp->status != 200) return common::New(fmt::format(fmt::runtime(ep.status_err), resp->body));
  T out;
  if (Error err = pkg::types::FromJSON(resp->body, out)) {
    return common::Wrap(fmt::format(fmt::runtime(ep.parse_err), common::TextOf(err)), err);
  }
  return out;
}

Result<EnvMap> GetMergedEnvVars(const LinkServices& s, const UpdateConnectorLinkParams& p) {
  auto vars = s.Project->EnvVars();
  if (!vars.ok()) return vars.error();
  md::cli_manifest::OptEnv section;
  if (vars->Subgraphs) {
    auto it = vars->Subgraphs->find(p.Subgraph);
    if (it != vars->Subgraphs->end()) section = it->second;
  }
  auto merged = md::cli_manifest::MergeSubgraphEnvVars(section, p.Envs);
  if (!merged.ok()) return merged.error();
  return EnvMap(merged->begin(), merged->end());
}

// Compares the stored value with the new one; on a difference the copy takes the new value.
bool Differs(md::DataConnectorLink& copy, md::SchemaAndCapabilitiesV01 fresh) {
  if (copy.Definition.Val.Schema.Val == fresh) return false;
  copy.Definition.Val.Schema.Val = std::move(fresh);
  return true;
}

// The value from the platform's record of a connector build, or from the URL the build gave.
Result<bool> UpdateLinkWithBuildResult(const LinkServices& s, const UpdateConnectorLinkParams& p,
                                       md::DataConnectorLink& copy, const std::string& path) {
  const auto& build = *p.BuildResult;
  if (!build.BuildID) {
    if (!build.BuildURL) return common::New("Invalid ConnectorBuild. Cannot update DataConnectorLink");
    auto env = GetMergedEnvVars(s, p);
    if (!env.ok()) return env.error();
    auto fresh = GetSchemaFromURL(copy, *env, path, s.HTTP, s.Context, build.BuildURL);
    if (!fresh.ok()) return fresh.error();
    return Differs(copy, std::move(*fresh));
  }
  const std::string id = build.BuildID->String();
  auto [resp, err] = s.Build.API.Call("", gen::GetConnectorDeployment, *build.BuildID);
  if (common::Is(err, util::ErrInvalidSession)) return err;
  if (err) return Errorf("Failed to fetch schema: {}.", err);
  auto [deployment, found] = resp.connector_deployment_by_pk.Unwrap();
  if (!found) return Errorf("ConnectorBuild {} is invalid.", Quote(id));
  if (deployment.status == kStatusFailed) {
    return Errorf("ConnectorBuild {} not successful. Unable to update DataConnectorLink.", Quote(id));
  }
  if (deployment.status != kStatusSuccess) {
    return Errorf("ConnectorBuild {} in progress. Please try again after some time. status: {}.", Quote(id),
                  Quote(deployment.status));
  }
  s.Log.Debug().Msgf("ConnectorBuild {} successful. Updating schema.", Quote(id));
  auto [schema, has_schema] = deployment.schema.Unwrap();
  if (!has_schema || schema.is_null()) return Errorf("ConnectorBuild {} returned an empty schema.", Quote(id));
  md::SchemaAndCapabilitiesV01 fresh;
  if (pkg::types::FromJSON(schema.dump(), fresh)) return Errorf("ConnectorBuild {} returned an invalid schema.", Quote(id));
  return Differs(copy, std::move(fresh));
}

void TrackEntitiesStep(const LinkServices& s, const UpdateConnectorLinkParams& p) {
  s.Log.Info().Msgf("Adding all {} based on the updated DataConnectorLink schema...", kEntitiesPhrase);
  if (s.Spinner) s.Spinner->Stop();
  Error err = pkg::iteration::TrackAllEntities(*s.Project, s.Tool, s.ProjectDir, p.Subgraph, p.ConnectorLinkName);
  if (s.Spinner) s.Spinner->Start();
  if (err) {
    s.Log.Warn().Err(err).Msgf("Could not add {}", kEntitiesPhrase);
    return;
  }
  std::string phrase = kEntitiesPhrase;
  phrase[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(phrase[0])));
  s.Log.Info().Msgf("{} added to the local metadata successfully.", phrase);
}

// The node a path leads to from `root`, or null.
const platform::yaml::Node* NodeAt(const platform::yaml::Node* root, const std::vector<platform::yaml::PathStep>& path,
                                   size_t steps) {
  const platform::yaml::Node* n = platform::yaml::Resolve(root);
  for (size_t i = 0; i < steps && n; ++i) {
    if (path[i].index) {
      if (n->kind != platform::yaml::Kind::Sequence || *path[i].index >= n->content.size()) return nullptr;
      n = platform::yaml::Resolve(n->content[*path[i].index].get());
    } else {
      if (n->kind != platform::yaml::Kind::Mapping) return nullptr;
      n = platform::yaml::Resolve(platform::yaml::MappingValue(*n, path[i].key).get());
    }
  }
  return n;
}

// What part of the connector's schema a place in a link document lies in, for messages: "the
// connector's object type "T" (field "f")", "the connector's function "f" (result type)", "the
// connector's capability "query.aggregates"", else "the connector's schema".
std::string SchemaPlace(const platform::yaml::Node* doc, const std::vector<platform::yaml::PathStep>& path) {
  auto key = [&](size_t i) -> std::string_view {
    return i < path.size() && !path[i].index ? std::string_view(path[i].key) : std::string_view();
  };
  if (key(0) != "definition" || key(1) != "schema") return "the connector's schema";
  if (key(2) == "capabilities" && path.size() > 4) {
    // Named by its place in the capabilities answer: "query.aggregates".
    const auto to = static_cast<std::ptrdiff_t>(std::min<size_t>(6, path.size()));
    std::vector<platform::yaml::PathStep> rest(path.begin() + 4, path.begin() + to);
    return fmt::format("the connector's capability {}", Quote(platform::yaml::PathText(rest)));
  }
  static const std::map<std::string_view, std::string_view> kGroups = {
      {"scalar_types", "scalar type"}, {"object_types", "object type"}, {"collections", "collection"},
      {"functions", "function"},       {"procedures", "procedure"}};
  auto group = kGroups.find(key(3));
  if (key(2) != "schema" || group == kGroups.end() || path.size() < 5) return "the connector's schema";
  std::string name = path[4].key;
  if (path[4].index) {
    // A list entry by its name.
    const platform::yaml::Node* entry = NodeAt(doc, path, 5);
    auto n = entry && entry->kind == platform::yaml::Kind::Mapping ? platform::yaml::MappingValue(*entry, "name")
                                                                    : nullptr;
    const platform::yaml::Node* scalar = platform::yaml::Resolve(n.get());
    name = scalar && scalar->kind == platform::yaml::Kind::Scalar ? scalar->value
                                                                  : fmt::format("#{}", *path[4].index);
  }
  std::string out = fmt::format("the connector's {} {}", group->second, Quote(name));
  static const std::map<std::string_view, std::string_view> kParts = {
      {"fields", "field"},
      {"arguments", "argument"},
      {"aggregate_functions", "aggregate function"},
      {"comparison_operators", "comparison operator"}};
  if (auto part = kParts.find(key(5)); part != kParts.end() && !key(6).empty()) {
    out += fmt::format(" ({} {})", part->second, Quote(std::string(key(6))));
  } else if (key(5) == "result_type") {
    out += " (result type)";
  }
  return out;
}

// Nothing is stored that the project could not load again: the trees the text is written from
// must nest within the YAML reader's bound (a schema nested too deep is refused naming where it is).
// The text itself is read back once the trees are let go (CheckReadsBack).
Error CheckLinkNesting(const std::string& path, const platform::yaml::Editor& editor) {
  Error err = platform::yaml::CheckNesting(editor.documents());
  if (!err) return nullptr;
  if (const auto* deep = common::As<platform::yaml::DepthError>(err)) {
    const platform::yaml::Node* doc = editor.documents()[deep->document()].get();
    return Errorf("Error writing zqm config for {}: {} is nested too deep to be stored: {}", path,
                  SchemaPlace(doc, deep->path()), err);
  }
  return Errorf("Error writing zqm config for {}: {}", path, err);
}

// The `definition` mapping of every DataConnectorLink document named `link_name`.
std::vector<platform::yaml::NodePtr> LinkDefinitions(const platform::yaml::Editor& editor,
                                                     const std::string& link_name) {
  std::vector<platform::yaml::NodePtr> out;
  for (const auto& doc : editor.documents()) {
    const platform::yaml::Node* root = platform::yaml::Resolve(doc.get());
    if (!root || root->kind != platform::yaml::Kind::Mapping) continue;
    auto kind = platform::yaml::MappingValue(*root, "kind");
    if (!kind || platform::yaml::Resolve(kind.get())->value != md::kDataConnectorLinkKind) continue;
    auto def = platform::yaml::MappingValue(*root, "definition");
    const platform::yaml::Node* def_node = platform::yaml::Resolve(def.get());
    if (!def_node || def_node->kind != platform::yaml::Kind::Mapping) continue;
    auto name = platform::yaml::MappingValue(*def_node, "name");
    if (!name || platform::yaml::Resolve(name.get())->value != link_name) continue;
    out.push_back(def);
  }
  return out;
}

}  // namespace

bool IsHTTPToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

Result<std::string> ResolveValue(const md::EnvironmentValue& v, const EnvMap& env) {
  if (v.Value) return v.Value->Val;
  if (v.ValueFromEnv) {
    auto it = env.find(v.ValueFromEnv->Val);
    if (it == env.end()) return Errorf("No env var provided for key {}", Quote(v.ValueFromEnv->Val));
    return it->second;
  }
  return common::New("One of \"value\" or \"valueFromEnv\" must be specified in ConnectorManifest");
}

Result<md::SchemaAndCapabilitiesV01> GetSchemaFromURL(const md::DataConnectorLink& link, const EnvMap& env,
                                                      const std::string& path, const platform::http::Client& http,
                                                      const platform::runctx::Ctx& run,
                                                      const std::optional<md::DataConnectorURLV1>& url) {
  std::optional<md::EnvironmentValue> single;
  std::optional<md::ReadWriteUrls> read_write;
  if (url) {
    if (url->SingleURL) single = url->SingleURL->Val;
    if (url->ReadWriteUrls) read_write = url->ReadWriteUrls->Val;
  } else {
    const auto& ref = link.Definition.Val.URL.Val;
    if (ref.SingleURL) single = ref.SingleURL->Val;
    if (ref.ReadWriteUrls) read_write = ref.ReadWriteUrls->Val;
  }
  Result<std::string> base = common::New("");
  if (single) {
    base = ResolveValue(*single, env);
  } else if (read_write) {
    base = ResolveValue(read_write->Write.Val, env);
  } else {
    return Errorf("No URL specified in the DataConnectorLink {}.", Quote(path));
  }
  if (!base.ok()) return base.error();

  auto schema = FetchJSON<md::SchemaResponse>(kSchemaEndpoint, *base, env, link, http, run);
  if (!schema.ok()) return schema.error();
  auto capabilities = FetchJSON<md::CapabilitiesResponse>(kCapabilitiesEndpoint, *base, env, link, http, run);
  if (!capabilities.ok()) return capabilities.error();
  md::SchemaAndCapabilitiesV01 out;
  out.Version.Val = md::kSchemaAndCapabilitiesVersion;
  out.Schema.Val = std::move(*schema);
  out.Capabilities.Val = std::move(*capabilities);
  return out;
}

Error RewriteLinkSchema(const std::string& project_dir, const std::string& subgraph_dir, const std::string& path,
                        const std::string& link_name, md::SchemaAndCapabilitiesV01 schema, const common::Logger* log) {
  // Read and rewritten under the lock of the project's metadata: refreshes of links kept in one
  // file, from this process or another, and the editing tool's runs all land.
  const auto wait = platform::fs::FileLock::kDefaultWait;
  auto lock = platform::fs::TreeLock::Acquire(project_dir, subgraph_dir, wait, [&](const std::string& holder) {
    if (log) log->Info().Msg(platform::fs::WaitingNote(platform::fs::Clean(project_dir), holder, wait));
  });
  if (!lock.ok()) return Errorf("Error writing zqm config for {}: {}", path, lock.error());
  if (log && !lock->recovered().empty()) log->Warn().Msg(lock->recovered());

  auto text = platform::fs::ReadFile(path);
  if (!text.ok()) return Errorf("Unable to read DataConnectorLink file {}: {}", Quote(path), text.error());
  // A schema's tree is many times the size of its text. So that no two are held at once, the old
  // value goes first (an empty mapping in its place), the text is read again without it, and the
  // new value's tree is let go before the new text is read back.
  std::optional<platform::yaml::Editor> editor;
  for (int pass = 0; pass < 2; ++pass) {
    auto read = platform::yaml::Editor::Read(std::move(*text));
    if (!read.ok()) return Errorf("Unable to decode file {}: {}", Quote(path), read.error());
    editor.emplace(std::move(*read));
    const auto defs = LinkDefinitions(*editor, link_name);
    for (size_t i = 0; i < defs.size(); ++i) {
      const auto& def = defs[i];
      // Each matching document gets a tree of its own.
      platform::yaml::NodePtr value = platform::yaml::NewMapping();
      if (pass == 1) {
        auto fresh = pkg::types::ToYAML(schema);
        if (!fresh.ok()) return Errorf("Error writing zqm config for {}: {}", path, fresh.error());
        value = std::move(*fresh);
        if (i + 1 == defs.size()) schema = {};
      }
      // In block style, whatever the old value's (a new link holds "{}" and "[]"), so that a refresh
      // reads as a diff; inside a flow "definition" it stays flow.
      Error err =
          editor->Set(def, "schema", std::move(value), platform::yaml::Editor::kAtEnd, platform::yaml::Layout::kBlock);
      if (err) return Errorf("Error writing zqm config for {}: {}", path, err);
    }
    text = editor->Write();
    if (!text.ok()) return Errorf("Error writing zqm config for {}: {}", path, text.error());
  }
  if (Error err = CheckLinkNesting(path, *editor)) return err;
  // What the text must read back as, kept as a digest: the trees go before the text is read.
  const std::string meant = platform::yaml::ContentDigest(editor->documents());
  editor.reset();
  const std::string& out = *text;
  if (Error err = platform::yaml::CheckReadsBackTo(out, meant)) {
    return Errorf("Error writing zqm config for {}: {}; the file is left as it was", path, err);
  }

  // The file keeps its mode (Transaction::Put).
  auto tx = lock->Begin();
  if (!tx.ok()) return Errorf("Error writing zqm config for {}: {}", path, tx.error());
  if (Error err = tx->Put(path, out)) return Errorf("Error writing zqm config for {}: {}", path, err);
  if (Error err = tx->Commit()) return Errorf("Error writing zqm config for {}: {}", path, err);
  if (log && !tx->warning().empty()) log->Warn().Msg(tx->warning());
  return nullptr;
}

LinkServices LinkServicesOf(ExecutionContext& ec) {
  return LinkServices{.Project = entrypoint::LoaderOf(ec),
                      .HTTP = ec.NoAuthHTTPClient,
                      .Build = connectormanifest::BuildServicesOf(ec),
                      .Tool = pkg::iteration::RunnerOf(ec),
                      .ProjectDir = ec.ProjectDir,
                      .Spinner = ec.Spinner,
                      .Context = ec.Context,
                      .Log = ec.Logger};
}

Error UpdateConnectorLinkParams::Run(const LinkServices& s) {
  s.Log.Info().Msgf("Updating DataConnectorLink {} in Subgraph {}", Quote(ConnectorLinkName), Quote(Subgraph));
  auto found = s.Project->DataConnectorLinkByName(ConnectorLinkName, Subgraph);
  if (!found.ok()) return found.error();
  md::DataConnectorLink copy = std::move(found->Link);
  const std::string& path = found->AbsFilePath;
  // The loaded subgraph holds the old schema once more: let go before the new one is fetched.
  s.Project->ForgetSubgraphs();

  Result<bool> changed = false;
  if (BuildResult) {
    changed = UpdateLinkWithBuildResult(s, *this, copy, path);
  } else {
    auto env = GetMergedEnvVars(s, *this);
    if (!env.ok()) return env.error();
    const auto& url = copy.Definition.Val.URL.Val;
    if (url.SingleURL || url.ReadWriteUrls) {
      auto fresh = GetSchemaFromURL(copy, *env, path, s.HTTP, s.Context);
      if (!fresh.ok()) return fresh.error();
      changed = Differs(copy, std::move(*fresh));
    } else if (url.FnManifestRef) {
      const std::string manifest = url.FnManifestRef->Val;
      s.Log.Info().Msgf(
          "DataConnectorLink {} depends on ConnectorManifest {}. Creating ConnectorBuild from ConnectorManifest {}...",
          Quote(ConnectorLinkName), Quote(manifest), Quote(manifest));
      auto [result, err] = connectormanifest::Build(s.Build, manifest, Subgraph, Envs);
      if (err) return Errorf("Failed to create ConnectorBuild: {}.", err);
      s.Log.Info().Msgf("ConnectorBuild created successfully from ConnectorManifest {}. Updating DataConnectorLink...",
                            Quote(manifest));
      BuildResult = result;
      changed = UpdateLinkWithBuildResult(s, *this, copy, path);
      if (changed.ok()) BuildResult.reset();
    } else {
      return Errorf("Invalid URL for DataConnectorLink {}.", Quote(ConnectorLinkName));
    }
  }
  if (!changed.ok()) return changed.error();
  if (*changed) {
    std::string subgraph = Subgraph;
    if (subgraph.empty()) {
      auto only = s.Project->OnlySubgraph();
      if (!only.ok()) return only.error();
      subgraph = *only;
    }
    auto dir = s.Project->SubgraphDir(subgraph);
    if (!dir.ok()) return dir.error();
    if (Error err = RewriteLinkSchema(s.Project->ProjectDir(), *dir, path, ConnectorLinkName,
                                      std::move(copy.Definition.Val.Schema.Val), &s.Log)) {
      return err;
    }
  }
  s.Log.Info().Msgf("DataConnectorLink {} in Subgraph {} updated successfully.", Quote(ConnectorLinkName),
                        Quote(Subgraph));
  if (TrackEntities) TrackEntitiesStep(s, *this);
  return nullptr;
}

}  // namespace vyx::commands::resource::connectorlink
