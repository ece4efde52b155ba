#include "commands/resource/connectormanifest/connector_build.h"

#include <cctype>

#include <fmt/format.h>

#include "commands/resource/connectormanifest/build_context.h"
#include "commands/resource/connectormanifest/build_logs.h"
#include "common/metadata/cli_manifest/env.h"
#include "common/base/quote.h"
#include "gql/client.h"
#include "gql/generated/connectors.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/types/types.h"
#include "pkg/yaml/yaml.h"
#include "util/duration.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

std::atomic<int64_t> PollIntervalMillis{5000};

namespace {

namespace gen = gql::generated;
namespace md = common::metadata;
namespace entrypoint = pkg::metadata::entrypoint;
using md::sourcemap::ConnectorManifestDetails;
using md::sourcemap::SourceMappedSupergraphManifest;

Error InvalidSession() { return common::New(util::InvalidPat()); }

Error RunFailed(const Error& err) { return common::Errorf("Failed to run ConnectorBuild : {}.", err); }

// The address without its query and fragment: a pre-signed upload address's query is a credential.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

md::EnvironmentValue Value(std::string v) {
  md::EnvironmentValue e;
  e.Value.Set(std::move(v));
  return e;
}

Error uploadTarball(const std::string& archive, const std::string& upload_url, ExecutionContext& ec) {
  ec.Logger.Debug().Msgf("uploading tarball to: {}", WithoutQuery(upload_url));
  platform::http::Request req("PUT", upload_url);
  req.body = archive;
  req.ctx = ec.Context;
  auto resp = ec.NoAuthHTTPClient.Do(std::move(req));
  if (!resp) return common::Errorf("unable to perform tar upload: {}", resp.error());
  if (resp->status != 200) return common::New(fmt::format("upload not successful- status: {}", resp->status_line));
  return nullptr;
}

// The subgraph's env-file variables with `envs` laid over them.
Result<md::cli_manifest::SubgraphEnv> SubgraphVariables(ExecutionContext& ec, const std::string& subgraph,
                                                         const std::vector<std::string>& envs) {
  auto env = entrypoint::GetEnvVars(ec);
  if (!env) return env.error();
  md::cli_manifest::OptEnv sub;
  if (env->Subgraphs) {
    if (auto it = env->Subgraphs->find(subgraph); it != env->Subgraphs->end()) sub = it->second;
  }
  return md::cli_manifest::MergeSubgraphEnvVars(std::move(sub), envs);
}

Result<platform::uuid::UUID> deployConnector(const std::string& subgraph, const std::vector<std::string>& envs,
                                             ExecutionContext& ec, const platform::uuid::UUID& file_id,
                                             const md::ConnectorManifest& manifest) {
  auto vars = SubgraphVariables(ec, subgraph, envs);
  if (!vars) return vars.error();
  gql::JSONObject variables = gql::JSONObject::object();
  gql::JSONObject names = gql::JSONObject::array();
  for (const auto& [k, v] : *vars) {
    variables[k] = v;
    names.push_back(k);
  }
  auto text = manifest.ToJSONText();
  if (!text) return common::Errorf("invalid ConnectorManifest: {}", text.error());
  // The record's JSON form, its fields in their order.
  auto manifestObj = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (manifestObj.is_discarded() || !manifestObj.is_object()) {
    return common::Errorf("invalid ConnectorManifest: {}", common::New("not a JSON object"));
  }
  ec.Logger.Debug()
      .Str("project_name", ec.ProjectName)
      .Str("environment_name", "default")
      .Str("subgraph_name", subgraph)
      .Str("file_id", file_id.String())
      .Json("env_vars", names)
      .Msg("deploying connector");
  auto [resp, err] = gen::DeployConnector(ec.Context, *ec.QuarnClient, ec.ProjectName, "default", subgraph, file_id,
                                          manifestObj, common::Some(variables));
  if (err) {
    if (gql::IsInvalidToken(err)) return InvalidSession();
    return common::Errorf("unable to do a ConnectorBuild: {}", err);
  }
  const std::string& id = resp.connector_deploy.deployment_id;
  auto uuid = platform::uuid::UUID::Parse(id);
  if (!uuid) return common::Errorf("unable to do a ConnectorBuild: {}",
                                   common::Errorf("invalid deployment id {}: {}", common::Quote(id), uuid.error()));
  return *uuid;
}

struct Deployed {
  std::string read, write;
  std::optional<gql::Instant> created_at;
  Error err;
};

// A text entry of the deployment's "urls" object.
Result<std::string> UrlEntry(const gql::JSONObject& urls, const char* key, const std::string& id) {
  auto it = urls.find(key);
  if (it == urls.end() || !it->is_string()) {
    return common::New(fmt::format("ConnectorBuild with ID {} did not return a Connector {} URL", common::Quote(id), key));
  }
  return it->get<std::string>();
}

Deployed waitForDeployment(ExecutionContext& ec, const platform::uuid::UUID& deployment_id) {
  const std::string id = deployment_id.String();
  ec.Logger.Info().Msgf("Creating ConnectorBuild with ID {}...", common::Quote(id));
  const auto interval = std::chrono::milliseconds(PollIntervalMillis.load());
  while (true) {
    auto [resp, err] = gen::GetConnectorDeployment(ec.Context, *ec.QuarnClient, deployment_id);
    if (err) {
      if (gql::IsInvalidToken(err)) return {"", "", std::nullopt, InvalidSession()};
      return {"", "", std::nullopt, common::Errorf("Error checking ConnectorBuild status with ID {}: {}.", id, err)};
    }
    auto [rec, present] = resp.connector_deployment_by_pk.Unwrap();
    if (!present) return {"", "", std::nullopt, common::New(fmt::format("No ConnectorBuild associated with ID {}.", id))};
    ec.Logger.Debug().Msgf("ConnectorBuild status is {}. checking again in {}.", rec.status,
                           util::DurationString(interval));
    if (rec.status == "deploy_failed") {
      std::string text = fmt::format("ConnectorBuild with ID {} failed", common::Quote(id));
      if (auto [msg, has] = rec.message.Unwrap(); has) text = fmt::format("{} : {}", text, msg);
      return {"", "", rec.created_at, common::New(text)};
    }
    if (rec.status == "deploy_success") {
      if (auto [urls, has] = rec.urls.Unwrap(); has && !urls.is_null()) {
        auto r = UrlEntry(urls, "read", id);
        if (!r) return {"", "", std::nullopt, r.error()};
        auto w = UrlEntry(urls, "write", id);
        if (!w) return {"", "", std::nullopt, w.error()};
        return {*r, *w, rec.created_at, nullptr};
      }
      if (auto [url, has] = rec.url.Unwrap(); has) return {url, url, rec.created_at, nullptr};
      return {"", "", std::nullopt, common::New("ConnectorBuild did not return a Connector URL")};
    }
    // An interrupt ends the wait at once, as the next request would have failed.
    if (ec.Context && ec.Context->WaitFor(interval)) {
      return {"", "", std::nullopt,
              common::Errorf("Error checking ConnectorBuild status with ID {}: {}.", id, ec.Context->Err())};
    }
  }
}

// The printed form of a result: keys "build_id" and "build_url", each left out when absent.
struct BuildResultRecord {
  pkg::types::Opt<std::string> BuildID;
  pkg::types::Opt<md::DataConnectorURLV1> BuildURL;
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"build_id", &BuildResultRecord::BuildID},
                      pkg::types::Field{"build_url", &BuildResultRecord::BuildURL}};
  }
  bool operator==(const BuildResultRecord&) const = default;
};

void writeToTableCreate(const BuildResult& r, ExecutionContext& ec) {
  auto t = util::NewTableWriter(*ec.Stdout);
  const platform::term::CellColor bold = {1};
  auto row = [&](const char* label, const std::string& value) { t.Rich({label, value}, {bold, {}}); };
  if (r.BuildID) row("ConnectorBuild Id", r.BuildID->String());
  if (r.BuildURL) {
    const auto& u = *r.BuildURL;
    if (u.SingleURL && u.SingleURL->Val.Value) row("ConnectorBuild URL", u.SingleURL->Val.Value->Val);
    else if (u.SingleURL) row("ConnectorBuild URL", "");
    if (u.ReadWriteUrls) {
      const auto& rw = u.ReadWriteUrls->Val;
      if (rw.Read.Val.Value) row("ConnectorBuild Read URL", rw.Read.Val.Value->Val);
      if (rw.Write.Val.Value) row("ConnectorBuild Write URL", rw.Write.Val.Value->Val);
    }
  }
  t.Render();
}

}  // namespace

BuildOutcome ExecuteBuild(const std::string& name, const std::string& subgraph, const std::vector<std::string>& envs,
                          ExecutionContext& ec) {
  auto manifest = ec.SourceMappedSupergraphManifest.load();
  if (!manifest) {
    auto loaded = entrypoint::RefreshSourceMappedSupergraphManifest(ec);
    if (!loaded) return {{}, common::Errorf("Failed to read associated SupergraphManifest : {}.", loaded.error())};
    manifest = *loaded;
  }
  auto details = entrypoint::GetConnectorManifestByName(ec, name, subgraph);
  if (!details) return {{}, common::Errorf("Failed to read associated ConnectorManifest : {}.", details.error())};
  const std::string& type = details->ConnectorManifest.Definition.Val.Type.Val;
  if (type == md::kDefinitionTypeCloud) return DoCloudBuild(ec, name, subgraph, envs, manifest, *details);
  if (type == md::kDefinitionTypeEndpoints) return DoEndpointsBuild(ec, name, subgraph, envs, *details);
  return {{}, common::New(fmt::format("ConnectorManifest {} has invalid type {}", common::Quote(details->ManifestAbsPath),
                                      common::Quote(type)))};
}

BuildOutcome DoCloudBuild(ExecutionContext& ec, const std::string& name, const std::string& subgraph,
                          const std::vector<std::string>& envs,
                          const std::shared_ptr<SourceMappedSupergraphManifest>& manifest,
                          const ConnectorManifestDetails& details) {
  (void)name;
  (void)manifest;
  auto archive = MakeTar(details.ConnectorBuildContextPath, ec, details);
  if (!archive) return {{}, RunFailed(archive.error())};
  auto [slot, err] = gen::GetFileUploadURL(ec.Context, *ec.QuarnClient);
  if (err) return {{}, gql::IsInvalidToken(err) ? InvalidSession() : RunFailed(err)};
  const auto& upload = slot.connector_getFileUploadURL;
  if (Error e = uploadTarball(archive->Data, upload.upload_url, ec)) return {{}, RunFailed(e)};
  auto deployment = deployConnector(subgraph, envs, ec, upload.file_id, details.ConnectorManifest);
  if (!deployment) return {{}, deployment.error()};
  BuildOutcome out;
  out.Result.BuildID = *deployment;
  Deployed d = waitForDeployment(ec, *deployment);
  out.Result.BuildCreationTime = d.created_at;
  if (d.err) {
    out.Err = d.err;
    return out;
  }
  md::DataConnectorURLV1 url;
  auto& rw = url.ReadWriteUrls.emplace().Val;
  rw.Read.Val = Value(d.read);
  rw.Write.Val = Value(d.write);
  out.Result.BuildURL = std::move(url);
  return out;
}

BuildOutcome DoEndpointsBuild(ExecutionContext& ec, const std::string& name, const std::string& subgraph,
                              const std::vector<std::string>& envs, const ConnectorManifestDetails& details) {
  (void)name;
  const auto& def = details.ConnectorManifest.Definition.Val;
  const std::string& manifestName = def.Name.Val;
  const auto& deployments = def.Deployments.Val;
  if (!deployments || deployments->size() != 1) {
    return {{}, common::New(fmt::format("only one endpoint deployment supported for connector manifest {}", manifestName))};
  }
  const auto& endpoint = deployments->front().Endpoint;
  if (!endpoint) return {{}, common::New(fmt::format("endpoint deployment is empty in connector manifest {}", manifestName))};
  std::string url;
  if (endpoint->Val.Value) {
    url = endpoint->Val.Value->Val;
  } else if (!endpoint->Val.ValueFromEnv) {
    return {{}, common::New(fmt::format("endpoint URL not provided for connector manifest {}", manifestName))};
  } else {
    auto vars = SubgraphVariables(ec, subgraph, envs);
    if (!vars) return {{}, vars.error()};
    const std::string& key = endpoint->Val.ValueFromEnv->Val;
    auto it = vars->find(key);
    if (it == vars->end()) {
      return {{}, common::New(fmt::format("endpoint URL from Env {} not provided for connector manifest {}", key,
                                          manifestName))};
    }
    url = it->second;
  }
  BuildOutcome out;
  md::DataConnectorURLV1 result;
  result.SingleURL.emplace().Val = Value(url);
  out.Result.BuildURL = std::move(result);
  return out;
}

Error PrintBuildOutput(ExecutionContext& ec, const BuildResult& result) {
  ec.Spinner->Stop();
  struct Restart {
    ExecutionContext& ec;
    ~Restart() { ec.Spinner->Start(); }
  } restart{ec};
  std::string format = ec.OutPutFormat;
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  BuildResultRecord rec;
  if (result.BuildID) rec.BuildID.Set(result.BuildID->String());
  if (result.BuildURL) rec.BuildURL.Set(*result.BuildURL);
  if (format == "json") {
    auto text = pkg::types::ToJSON(rec, 2);
    if (!text) return common::Errorf("Failed to render JSON output: {}", text.error());
    *ec.Stdout << *text << "\n";
    ec.Stdout->flush();
    return nullptr;
  }
  if (format == "yaml") {
    auto text = pkg::yaml::Marshal(rec);
    if (!text) return common::Errorf("Failed to render yaml output: {}", text.error());
    *ec.Stdout << *text << "\n";
    ec.Stdout->flush();
    return nullptr;
  }
  if (format != "table") ec.Logger.Warn().Msg("Invalid output format, defaulting to table");
  writeToTableCreate(result, ec);
  return nullptr;
}

Error ExecuteBuildAndPrintOutput(const std::string& name, const std::string& subgraph,
                                 const std::vector<std::string>& envs, ExecutionContext& ec) {
  auto [result, err] = ExecuteBuild(name, subgraph, envs, ec);
  outputBuildLogs(ec, result.BuildID, result.BuildCreationTime);
  if (err) return err;
  return PrintBuildOutput(ec, result);
}

}  // namespace vyx::commands::resource::connectormanifest
