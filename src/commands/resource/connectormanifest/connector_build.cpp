/*
 * Turns a connector manifest into the address of a usable connector and prints it. Build loads the
 * manifests and picks a way by type: a cloud build packs the context, uploads it, deploys it and
 * polls for a final status, while an endpoints build just works out a configured address. Result
 * and error travel together in BuildOutcome, so a failed deployment can still hand over its id and
 * creation time. BuildAndPrintOutput uses these to show the log before it returns the error or
 * prints the result. Outside access goes through BuildServices, whose functions can be replaced.
 */
#include "commands/resource/connectormanifest/connector_build.h"

#include <fmt/format.h>

#include "commands/resource/connectormanifest/build_context.h"
#include "commands/resource/connectormanifest/build_logs.h"
#include "common/base/quote.h"
#include "gql/client.h"
#include "gql/generated/connectors.h"
#include "pkg/connector/connector.h"
#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/types/types.h"
#include "util/duration.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

namespace {

namespace gen = gql::generated;
namespace md = common::metadata;
namespace entrypoint = pkg::metadata::entrypoint;
using md::sourcemap::ConnectorManifestDetails;
using pkg::build::BuildOutcome;
using pkg::build::BuildResult;

// Common wrapper for failures up to and including the upload. A refused session is returned
// without it.
Error RunFailed(const Error& err) { return common::Errorf("Failed to run ConnectorBuild : {}.", err); }

// The address without its query and fragment: a pre-signed upload address's query is a credential.
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Sets the literal value and leaves the reference to an environment variable unset.
md::EnvironmentValue Value(std::string v) {
  md::EnvironmentValue e;
  e.Value.Set(std::move(v));
  return e;
}

// Starts the deployment of an uploaded archive and returns its id without waiting for it.
// Variables and manifest are prepared first, so an error in either is reported before the request
// is sent.
Result<platform::uuid::UUID> deployConnector(const BuildServices& s, const std::string& subgraph,
                                             const std::vector<std::string>& envs, const platform::uuid::UUID& file_id,
                                             const md::ConnectorManifest& manifest) {
  auto vars = SubgraphVariables(*s.Project, subgraph, envs);
  if (!vars) return vars.error();
  gql::JSONObject variables = gql::JSONObject::object();
  gql::JSONObject names = gql::JSONObject::array();
  for (const auto& [k, v] : *vars) {
    variables[k] = v;
    // The names are gathered apart from the values because the debug line below logs them; the
    // values go into the request alone.
    names.push_back(k);
  }
  auto text = manifest.ToJSONText();
  if (!text) return common::Errorf("invalid ConnectorManifest: {}", text.error());
  // The record's JSON form, its fields in their order.
  auto manifestObj = nlohmann::ordered_json::parse(*text, nullptr, false);
  // The parser was called with exceptions turned off, so broken text shows up as a discarded value
  // and must be tested for here.
  if (manifestObj.is_discarded() || !manifestObj.is_object()) {
    return common::Errorf("invalid ConnectorManifest: {}", common::New("not a JSON object"));
  }
  s.Log.Debug()
      .Str("project_name", s.ProjectName)
      .Str("environment_name", "default")
      .Str("subgraph_name", subgraph)
      .Str("file_id", file_id.String())
      .Json("env_vars", names)
      .Msg("deploying connector");
  auto [resp, err] = s.API.Call("", gen::DeployConnector, s.ProjectName, "default", subgraph, file_id, manifestObj,
                                common::Some(variables));
  // A refused session goes back as it came, without the prefix, so that callers can recognise it
  // and show its own text.
  if (common::Is(err, util::ErrInvalidSession)) return err;
  if (err) return common::Errorf("unable to do a ConnectorBuild: {}", err);
  const std::string& id = resp.connector_deploy.deployment_id;
  // Polling takes a UUID, so the id is parsed here. If that fails, the outcome carries no build id
  // and no log is fetched.
  auto uuid = platform::uuid::UUID::Parse(id);
  if (!uuid) return common::Errorf("unable to do a ConnectorBuild: {}",
                                   common::Errorf("invalid deployment id {}: {}", common::Quote(id), uuid.error()));
  return *uuid;
}

// The addresses count only when err is null. created_at is set for a successful deployment and for
// one that reports failure; the other errors leave it empty, which also means that no log page is
// requested for them.
struct Deployed {
  std::string read, write;
  std::optional<gql::Instant> created_at;
  Error err;
};

// A text entry of the deployment's "urls" object.
Result<std::string> UrlEntry(const gql::JSONObject& urls, const char* key, const std::string& id) {
  auto it = urls.find(key);
  // A missing key, a null and any other value that is not text give the same error.
  if (it == urls.end() || !it->is_string()) {
    return common::New(fmt::format("ConnectorBuild with ID {} did not return a Connector {} URL", common::Quote(id), key));
  }
  return it->get<std::string>();
}

// Asks for the status at once and then after each interval, until it is final, a request fails,
// the record is missing or the run is interrupted. There is no limit on the number of rounds: a
// status other than "deploy_failed" and "deploy_success" means waiting again.
Deployed waitForDeployment(const BuildServices& s, const platform::uuid::UUID& deployment_id) {
  const std::string id = deployment_id.String();
  s.Log.Info().Msgf("Creating ConnectorBuild with ID {}...", common::Quote(id));
  const auto interval = s.PollInterval;
  while (true) {
    auto [resp, err] = s.API.Call("", gen::GetConnectorDeployment, deployment_id);
    if (common::Is(err, util::ErrInvalidSession)) return {"", "", std::nullopt, err};
    if (err) return {"", "", std::nullopt, common::Errorf("Error checking ConnectorBuild status with ID {}: {}.", id, err)};
    auto [rec, present] = resp.connector_deployment_by_pk.Unwrap();
    if (!present) return {"", "", std::nullopt, common::New(fmt::format("No ConnectorBuild associated with ID {}.", id))};
    s.Log.Debug().Msgf("ConnectorBuild status is {}. checking again in {}.", rec.status,
                           util::DurationString(interval));
    if (rec.status == "deploy_failed") {
      std::string text = fmt::format("ConnectorBuild with ID {} failed", common::Quote(id));
      // With the message "bad image" the error ends in "failed : bad image"; without a message it
      // ends in "failed".
      if (auto [msg, has] = rec.message.Unwrap(); has) text = fmt::format("{} : {}", text, msg);
      // The creation time goes along with the error, so that the log of the failed build can be
      // shown.
      return {"", "", rec.created_at, common::New(text)};
    }
    if (rec.status == "deploy_success") {
      // The "urls" object takes precedence over the single "url". Once it is present both entries
      // must be text: a missing "write" is an error and does not fall back to "url".
      if (auto [urls, has] = rec.urls.Unwrap(); has && !urls.is_null()) {
        auto r = UrlEntry(urls, "read", id);
        if (!r) return {"", "", std::nullopt, r.error()};
        auto w = UrlEntry(urls, "write", id);
        if (!w) return {"", "", std::nullopt, w.error()};
        return {*r, *w, rec.created_at, nullptr};
      }
      // A single address serves for both reading and writing.
      if (auto [url, has] = rec.url.Unwrap(); has) return {url, url, rec.created_at, nullptr};
      return {"", "", std::nullopt, common::New("ConnectorBuild did not return a Connector URL")};
    }
    // An interrupt ends the wait at once, as the next request would have failed.
    if (s.API.Context && s.API.Context->WaitFor(interval)) {
      return {"", "", std::nullopt,
              common::Errorf("Error checking ConnectorBuild status with ID {}: {}.", id, s.API.Context->Err())};
    }
  }
}

// The printed form of a result: keys "build_id" and "build_url", each left out when absent.
struct BuildResultRecord {
  pkg::types::Opt<std::string> BuildID;
  pkg::types::Opt<md::DataConnectorURLV1> BuildURL;
  // Pairs the printed keys with their members; in the output "build_id" comes before "build_url".
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"build_id", &BuildResultRecord::BuildID},
                      pkg::types::Field{"build_url", &BuildResultRecord::BuildURL}};
  }
  bool operator==(const BuildResultRecord&) const = default;
};

// Adds rows for what the result holds: a cloud build gives an id, a read and a write row, an
// endpoints build a single address row.
void FillBuildTable(platform::term::Table& t, const BuildResult& r) {
  if (r.BuildID) util::LabelledRow(t, "ConnectorBuild Id", r.BuildID->String());
  if (r.BuildURL) {
    const auto& u = *r.BuildURL;
    if (u.SingleURL && u.SingleURL->Val.Value) util::LabelledRow(t, "ConnectorBuild URL", u.SingleURL->Val.Value->Val);
    else if (u.SingleURL) util::LabelledRow(t, "ConnectorBuild URL", "");
    if (u.ReadWriteUrls) {
      const auto& rw = u.ReadWriteUrls->Val;
      if (rw.Read.Val.Value) util::LabelledRow(t, "ConnectorBuild Read URL", rw.Read.Val.Value->Val);
      if (rw.Write.Val.Value) util::LabelledRow(t, "ConnectorBuild Write URL", rw.Write.Val.Value->Val);
    }
  }
}

}  // namespace

Result<common::metadata::cli_manifest::SubgraphEnv> SubgraphVariables(pkg::metadata::entrypoint::ProjectLoader& project,
                                                                      const std::string& subgraph,
                                                                      const std::vector<std::string>& envs) {
  auto env = project.EnvVars();
  if (!env) return env.error();
  common::metadata::cli_manifest::OptEnv sub;
  if (env->Subgraphs) {
    if (auto it = env->Subgraphs->find(subgraph); it != env->Subgraphs->end()) sub = it->second;
  }
  return common::metadata::cli_manifest::MergeSubgraphEnvVars(std::move(sub), envs);
}

// BuildIgnore keeps a plain pointer to the context and reads its config directory at the time of
// the call, so the context must outlive these services and every copy of them. Upload holds its
// own copies of the client and the run context.
BuildServices BuildServicesOf(pkg::context::ExecutionContext& ec) {
  auto* c = &ec;
  return BuildServices{
      .API = util::ControlPlane{ec.Context, ec.QuarnClient, nullptr},
      .ProjectName = ec.ProjectName,
      .Project = entrypoint::LoaderOf(ec),
      .BuildIgnore = [c](const std::string& reference) {
        return pkg::connector::GetDockerIgnore(c->GlobalConfigDir, reference);
      },
      .Upload = [http = ec.NoAuthHTTPClient, run = ec.Context](const std::string& url, const std::string& body) -> Error {
        platform::http::Request req("PUT", url);
        req.body = body;
        req.ctx = run;
        auto resp = http.Do(std::move(req));
        if (!resp) return common::Errorf("unable to perform tar upload: {}", resp.error());
        // Nothing but status 200 counts as success; a 201 or 204 is reported as a failed upload.
        if (resp->status != 200) return common::New(fmt::format("upload not successful- status: {}", resp->status_line));
        return nullptr;
      },
      .Log = ec.Logger,
  };
}

// Common entry for both kinds of build. An unknown type is an error that names the manifest's
// path.
BuildOutcome Build(const BuildServices& s, const std::string& name, const std::string& subgraph,
                   const std::vector<std::string>& envs) {
  // A build needs the supergraph manifest loaded, even where it reads nothing of it.
  if (auto manifest = s.Project->SupergraphManifest(); !manifest) {
    return {{}, common::Errorf("Failed to read associated SupergraphManifest : {}.", manifest.error())};
  }
  auto details = s.Project->ConnectorManifestByName(name, subgraph);
  if (!details) return {{}, common::Errorf("Failed to read associated ConnectorManifest : {}.", details.error())};
  const std::string& type = details->ConnectorManifest.Definition.Val.Type.Val;
  if (type == md::kDefinitionTypeCloud) return DoCloudBuild(s, subgraph, envs, *details);
  if (type == md::kDefinitionTypeEndpoints) return DoEndpointsBuild(s, subgraph, envs, *details);
  return {{}, common::New(fmt::format("ConnectorManifest {} has invalid type {}", common::Quote(details->ManifestAbsPath),
                                      common::Quote(type)))};
}

pkg::build::ConnectorBuilder ConnectorBuilderOf(BuildServices s) {
  // The services are moved into the function object, which therefore owns them and can be called
  // many times, long after the caller's copy is gone.
  return [s = std::move(s)](const std::string& name, const std::string& subgraph, const std::vector<std::string>& envs) {
    return Build(s, name, subgraph, envs);
  };
}

// The order is fixed by what each step needs: the upload needs the archive and an address, the
// deployment needs the file id of the uploaded archive, and the wait needs the deployment id.
// Packing comes first, so a context that cannot be packed costs no request.
BuildOutcome DoCloudBuild(const BuildServices& s, const std::string& subgraph, const std::vector<std::string>& envs,
                          const ConnectorManifestDetails& details) {
  auto archive = MakeTar(details.ConnectorBuildContextPath, s.BuildIgnore, details, s.Log);
  if (!archive) return {{}, RunFailed(archive.error())};
  auto [slot, err] = s.API.Call("", gen::GetFileUploadURL);
  if (common::Is(err, util::ErrInvalidSession)) return {{}, err};
  if (err) return {{}, RunFailed(err)};
  const auto& upload = slot.connector_getFileUploadURL;
  s.Log.Debug().Msgf("uploading tarball to: {}", WithoutQuery(upload.upload_url));
  if (Error e = s.Upload(upload.upload_url, archive->Data)) return {{}, RunFailed(e)};
  auto deployment = deployConnector(s, subgraph, envs, upload.file_id, details.ConnectorManifest);
  if (!deployment) return {{}, deployment.error()};
  BuildOutcome out;
  // The id is stored before the wait, and the creation time before the error is looked at, so a
  // failed deployment still returns both.
  out.Result.BuildID = *deployment;
  Deployed d = waitForDeployment(s, *deployment);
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

// Sends no request itself and sets neither build id nor creation time, which is how later steps
// know that there is no log to fetch.
BuildOutcome DoEndpointsBuild(const BuildServices& s, const std::string& subgraph, const std::vector<std::string>& envs,
                              const ConnectorManifestDetails& details) {
  const auto& def = details.ConnectorManifest.Definition.Val;
  const std::string& manifestName = def.Name.Val;
  const auto& deployments = def.Deployments.Val;
  // Both an absent list and an empty one are refused here, as are two or more deployments, so
  // front() below has an element.
  if (!deployments || deployments->size() != 1) {
    return {{}, common::New(fmt::format("only one endpoint deployment supported for connector manifest {}", manifestName))};
  }
  const auto& endpoint = deployments->front().Endpoint;
  if (!endpoint) return {{}, common::New(fmt::format("endpoint deployment is empty in connector manifest {}", manifestName))};
  std::string url;
  // A literal address wins over a variable name when both are set, and the env file is then not
  // read at all.
  if (endpoint->Val.Value) {
    url = endpoint->Val.Value->Val;
  } else if (!endpoint->Val.ValueFromEnv) {
    return {{}, common::New(fmt::format("endpoint URL not provided for connector manifest {}", manifestName))};
  } else {
    auto vars = SubgraphVariables(*s.Project, subgraph, envs);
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

// Halts the spinner while the result is written and starts it again even when printing failed, so
// the caller has to stop it in the end.
Error PrintBuildOutput(const util::Printer& out, platform::term::Spinner* spinner, const BuildResult& result) {
  if (spinner) spinner->Stop();
  BuildResultRecord rec;
  if (result.BuildID) rec.BuildID.Set(result.BuildID->String());
  if (result.BuildURL) rec.BuildURL.Set(*result.BuildURL);
  const util::OutputStyle style{
      .Fallback = util::kDefaultingToTableNoPeriod,
      .JSONIndent = 2,
      .OnEncodeError = [](util::OutputFormat f, const Error& err) {
        if (f == util::OutputFormat::JSON) return common::Errorf("Failed to render JSON output: {}", err);
        return common::Errorf("Failed to render yaml output: {}", err);
      },
      .FallbackLevel = common::Level::Warn,
  };
  // The record feeds the JSON and YAML forms, while the table is filled from the result itself. An
  // unknown format falls back to the table with a warning.
  Error err = out.Print(rec, style, [&result](platform::term::Table& t) { FillBuildTable(t, result); });
  if (spinner) spinner->Start();
  return err;
}

Error BuildAndPrintOutput(const BuildServices& s, const util::Printer& out, platform::term::Spinner* spinner,
                          const std::string& name, const std::string& subgraph, const std::vector<std::string>& envs) {
  auto [result, err] = Build(s, name, subgraph, envs);
  // The log comes before the error check, so a failed deployment shows its log and then returns
  // its error, with no result printed. If the build stopped before it had an id or creation time,
  // this call does nothing.
  outputBuildLogs(s.API, out, spinner, result.BuildID, result.BuildCreationTime);
  if (err) return err;
  return PrintBuildOutput(out, spinner, result);
}

}  // namespace vyx::commands::resource::connectormanifest
