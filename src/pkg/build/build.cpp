/*
 * Carries out one supergraph build. Run merges the env values first and then takes one of two
 * paths: a ready metadata file, whose text is used unchanged, or the loaded project, whose payload
 * first has its connector references turned into URLs. A dry run leaves either path with the
 * payload; otherwise both meet in send, which makes the mutation and shapes the answer. Each path
 * hands send its own failure callback, because only the project path still holds a payload that a
 * rejection can be traced through.
 */
#include "pkg/build/build.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "gql/generated/builds.h"
#include "pkg/build/build_error.h"
#include "pkg/context/alert.h"
#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/fs/fs.h"
#include "util/control_plane.h"
#include "util/util.h"

namespace vyx::pkg::build {

namespace cli_manifest = common::metadata::cli_manifest;
namespace md = common::metadata;
namespace gen = gql::generated;
using common::Quote;
using common::interror::E;

namespace {

constexpr const char* kOp = "commands.build.create.run";

// Starting from object() makes an env without entries a JSON object with no members.
gql::JSONObject env_object(const cli_manifest::SubgraphEnv& env) {
  gql::JSONObject out = gql::JSONObject::object();
  for (const auto& [k, v] : env) out[k] = v;
  return out;
}

gen::EnvironmentVariablesV3 env_input(const BuildEnv& env) {
  return gen::EnvironmentVariablesV3{env.SubgraphList, env.Supergraph};
}

// The result from the mutation's answer: the build's own fields, then the project, environment
// and console address of its `build` object (all empty without one).
CreateBuildResp assemble(const BuildServices& s, const gen::CreateBuildVyxCreateBuildVyxCreateBuildOutput& out) {
  CreateBuildResp r;
  r.BuildVersion = out.build_version;
  r.BuildId = out.build_id;
  r.BuildUrl = out.graphql_api_endpoint;
  auto [build, has_build] = out.build.Unwrap();
  if (has_build) {
    r.ProjectId = build.project.id.String();
    r.ProjectName = build.project.name;
    r.Fqdn = build.fqdn;
    auto [environment, has_environment] = build.environment.Unwrap();
    if (has_environment) r.Environment = environment.name;
    r.Description = build.description.OrElse("");
  }
  // The address is built from the project name, so it stays empty when the answer has no build
  // object. The environment may still be empty here.
  if (!r.ProjectName.empty()) r.ConsoleUrl = context::ConsoleURLBuild(s.ConsoleHost, r.ProjectName, r.Environment, r.BuildVersion);
  return r;
}

// Sends the mutation; `patch_on_build` is absent when empty. The answer without its result object
// is `empty_text`.
Result<CreateBuildResp> send(const BuildServices& s, const CreateBuild& p, const BuildEnv& env,
                             const std::string& metadata_json, const std::string& patch_on_build,
                             const char* empty_text, const std::function<Error(const Error&)>& on_failure) {
  auto [resp, err] = s.API.Call(kOp, gen::CreateBuild, s.ProjectName, "default", common::SomeOrNone(p.Description),
                                metadata_json, common::SomeOrNone(patch_on_build), common::Maybe<gen::PatchOnEnv>(),
                                common::Some(false), common::Some(env_input(env)));
  if (err) {
    // An invalid session is returned as it came, past on_failure, so it is neither worded nor
    // reported as a failed build.
    if (common::Is(err, util::ErrInvalidSession)) return err;
    return on_failure(err);
  }
  auto [out, has_out] = resp.vyxCreateBuild.Unwrap();
  // The call succeeded but its result object is absent; this is an error of its own and does not
  // go through on_failure.
  if (!has_out) return E(kOp, empty_text);
  return assemble(s, out);
}

Result<CreateBuildResp> run_from_file(const CreateBuild& p, const BuildServices& s, const BuildEnv& env) {
  // Checked before the file is touched, and so required for a dry run too.
  if (s.ProjectName.empty()) return E(kOp, "Required flag --project not provided");
  // The error_code overload reports a failure here instead of throwing. Making the path absolute
  // does not check that the file exists; a missing file surfaces in ReadFile.
  std::error_code ec_path;
  std::filesystem::path abs = std::filesystem::absolute(p.MetadataFromFile, ec_path);
  if (ec_path) {
    return E(kOp, common::New(fmt::format("Unable to find metadata JSON file: {}", ec_path.message())));
  }
  auto text = platform::fs::ReadFile(abs.string());
  if (!text.ok()) return E(kOp, common::Errorf("Error reading metadata JSON file: {}", text.error()));
  // A dry run sends nothing: the payload is the file's text.
  if (p.DryRun) {
    CreateBuildResp r;
    r.Metadata = std::move(*text);
    return r;
  }
  return send(s, p, env, *text, p.PatchOnBuild, "Empty SupergraphBuild response", [](const Error& err) -> Error {
    return E(kOp, common::Errorf("SupergraphBuild without SupergraphManifest failed: {}", err));
  });
}

// An optional text that is present and holds a non-empty value.
const std::string* text_of(const types::Opt<std::string>& o) {
  // Absent, JSON null and empty text all become nullptr, so callers need one test. The pointer
  // leads into `o` and is good only as long as that value is.
  if (!o || o.ValueIsNull() || o->Val.empty()) return nullptr;
  return &o->Val;
}

// Gives every link of the payload that names a connector manifest a real URL, from the table of
// ready URLs or from a connector build. The payload's pointer to such a link is replaced by a
// changed copy; the loaded document stays as it was.
Error resolve_references(const CreateBuild& p, const BuildServices& s, const BuildEnv& env,
                         const std::string& manifest_name, sourcemap::MbsMetadata& payload) {
  if (!payload.Subgraphs) return nullptr;
  // Keeps the heading about dependent connectors to one log line per run, and to none when no
  // connector is built.
  bool announced = false;
  for (auto& sg : payload.Subgraphs->Val) {
    for (auto& obj : sg.Objects) {
      if (!obj || obj->Object.Kind.Val != md::kDataConnectorLinkKind) continue;
      const md::DefinitionClass& def = obj->Object.Definition.Val;
      const std::string* link_name = text_of(def.Name);
      const std::string shown_name = link_name ? *link_name : "";
      const auto& url = def.URL;
      // Any one of three forms will do: a single URL, a read/write pair or a non-empty manifest
      // reference. An empty reference alone counts as no URL.
      const bool has_url = url && !url.ValueIsNull() &&
                           ((url->Val.SingleURL && !url->Val.SingleURL.ValueIsNull()) ||
                            (url->Val.ReadWriteUrls && !url->Val.ReadWriteUrls.ValueIsNull()) ||
                            text_of(url->Val.FnManifestRef));
      if (!has_url) {
        return E(kOp, fmt::format("DataConnectorLink {} in Subgraph {} has no url (file {})", Quote(shown_name),
                                  Quote(sg.Name), Quote(obj->AbsFilePath.str())));
      }
      const std::string* ref = text_of(url->Val.FnManifestRef);
      // Links without a reference stay as they are. A link with both a reference and a URL goes
      // on, and its URL is overwritten below.
      if (!ref) continue;
      const std::string manifest = *ref;
      // The name is half of the table's key and appears in the messages, so a link that needs
      // resolving must have one. Links with a plain URL may go without.
      if (!link_name) {
        return E(kOp, fmt::format("DataConnectorLink in Subgraph {} names ConnectorManifest {} but has no name (file {})",
                                  Quote(sg.Name), Quote(manifest), Quote(obj->AbsFilePath.str())));
      }
      md::DataConnectorURLV1 resolved;
      if (p.ManifestRefReplacer) {
        auto it = p.ManifestRefReplacer->find(ConnLinkIdentifier{sg.Name, shown_name});
        if (it == p.ManifestRefReplacer->end()) {
          return E(kOp, fmt::format("Invalid ConnectorBuild URL provided for DataConnectorLink {} in Subgraph {}",
                                    Quote(shown_name), Quote(sg.Name)));
        }
        // Copied, not moved: the table belongs to the caller's const parameters and can serve
        // another run.
        resolved = it->second;
      } else {
        // A subgraph missing from the merged map passes on an absent env instead of failing.
        auto sub_env = env.MergedSubgraphs.find(sg.Name);
        std::vector<std::string> envs =
            cli_manifest::ConvertToEnvInput(sub_env == env.MergedSubgraphs.end() ? cli_manifest::OptEnv() : sub_env->second);
        if (!announced) {
          s.Log->Info().Msg(fmt::format("Building the ConnectorManifests that SupergraphManifest {} depends on...",
                                           Quote(manifest_name)));
          announced = true;
        }
        s.Log->Info().Msg(fmt::format("Building ConnectorManifest {}...", Quote(manifest)));
        if (!p.BuildConnector) return E(kOp, "ConnectorBuild error: connector builds are not available");
        // Runs once per link, one after another. Two links that name the same manifest cause two
        // builds, as no result is kept between them.
        auto [built, err] = p.BuildConnector(manifest, sg.Name, envs);
        // The error is tested before the URL, since a failed outcome may still carry a deployment
        // id.
        if (err) return E(kOp, common::Errorf("ConnectorBuild error: {}", err));
        if (!built.BuildURL) {
          return E(kOp, fmt::format("Invalid ConnectorBuild URL for ConnectorManifest {}", Quote(manifest)));
        }
        s.Log->Info().Msg(fmt::format("ConnectorBuild {} successful. Using the URL in DataConnectorLink {}",
                                         Quote(manifest), Quote(shown_name)));
        resolved = std::move(*built.BuildURL);
      }
      auto changed = std::make_shared<sourcemap::SourceMappedSubgraphObj>(*obj);
      md::DataConnectorURLRef& target = changed->Object.Definition.Val.URL->Val;
      // Both URL forms are assigned, so the one that `resolved` lacks also replaces an older
      // value. For a cloud build with a read/write pair, SingleURL ends up absent, ReadWriteUrls
      // is set and the reference is gone.
      target.SingleURL = std::move(resolved.SingleURL);
      target.ReadWriteUrls = std::move(resolved.ReadWriteUrls);
      target.FnManifestRef.reset();
      // Comes last because def, url and link_name all refer into the old object, which may be
      // freed once this pointer lets go of it.
      obj = std::move(changed);
    }
  }
  return nullptr;
}

Result<CreateBuildResp> run_project(const CreateBuild& p, const BuildServices& s, const BuildEnv& env) {
  auto loaded = s.Project->SupergraphManifest();
  if (!loaded.ok()) return E(kOp, loaded.error());
  const metadata::entrypoint::ManifestPtr manifest = *loaded;
  auto payload = s.Project->Payload();
  if (!payload.ok()) return E(kOp, payload.error());
  const std::string& manifest_name = manifest->SupergraphManifest.Definition.Val.Name.Val;
  s.Log->Info().Msg(fmt::format("Building SupergraphManifest {}...", Quote(manifest_name)));
  // Comes before the dry-run branches, so a dry run without a table of URLs still builds
  // connectors. On an error the payload may be partly resolved; it is dropped with the return.
  if (Error err = resolve_references(p, s, env, manifest_name, *payload)) return err;

  if (p.DryRun && p.DryRunTextLater) {
    // Must happen now, because WriteMetadata ignores the outcome of its writing. The cause goes to
    // the debug log and the user gets the short text.
    if (Error err = types::CheckJSON(*payload)) {
      s.Log->Debug().Err(err).Msg("error marshall indenting metadata");
      return E(kOp, "Error formatting metadata.");
    }
    CreateBuildResp r;
    r.Payload = std::make_shared<const sourcemap::MbsMetadata>(std::move(*payload));
    return r;
  }
  if (p.DryRun) {
    // Uses the same two-space indent as WriteMetadata, so both kinds of dry run have the same
    // layout.
    auto text = types::ToJSON(*payload, 2);
    if (!text.ok()) {
      s.Log->Debug().Err(text.error()).Msg("error marshall indenting metadata");
      return E(kOp, "Error formatting metadata.");
    }
    CreateBuildResp r;
    r.Metadata = std::move(*text);
    return r;
  }
  // What is sent is written without indentation. The payload itself stays alive beside its text,
  // as the failure callback below needs it.
  auto compact = types::ToJSON(*payload);
  if (!compact.ok()) {
    return E(kOp, common::New(fmt::format("Unable to format metadata: {}.", common::TextOf(compact.error()))));
  }
  return send(s, p, env, *compact, "", "Empty SupergraphBuild response.", [&](const Error& err) -> Error {
    // True means the rejection was recognised and reported, so a short error is enough; otherwise
    // the service's own error is passed on. Capturing by reference works because send calls this
    // before it returns.
    if (ReportBuildError(*s.Log, s.Alert, common::TextOf(err), *payload)) return common::New("SupergraphBuild failed.");
    return E(kOp, common::Errorf("SupergraphBuild failed: {}.", err));
  });
}

}  // namespace

Result<BuildEnv> getEnvVars(const CreateBuild& params, metadata::entrypoint::ProjectLoader* project) {
  // Both maps start present but empty, so the overrides have something to merge into when there is
  // no env file or when it lacks a part.
  cli_manifest::OptEnv supergraph = cli_manifest::SubgraphEnv();
  cli_manifest::OptSubgraphEnvs subgraphs = std::map<std::string, cli_manifest::OptEnv>();
  if (params.MetadataFromFile.empty()) {
    if (!project) return common::New("no project loader");
    auto file = project->EnvVars();
    if (!file.ok()) return file.error();
    if (file->Supergraph) supergraph = std::move(file->Supergraph);
    if (file->Subgraphs) subgraphs = std::move(file->Subgraphs);
  }
  auto merged = cli_manifest::MergeSupergraphEnvVars(std::move(supergraph), std::move(subgraphs), params.Envs);
  if (!merged.ok()) return merged.error();
  BuildEnv env;
  if (merged->Supergraph) env.MergedSupergraph = std::move(*merged->Supergraph);
  if (merged->Subgraphs) env.MergedSubgraphs = std::move(*merged->Subgraphs);
  env.Supergraph = env_object(env.MergedSupergraph);
  // The map's order makes the list sorted by subgraph name. A subgraph with an absent env is still
  // listed: {a: absent, b: {K: "1"}} gives a with {} and b with {"K": "1"}.
  for (const auto& [name, vars] : env.MergedSubgraphs) {
    gen::SubgraphEnvironmentVariable v;
    v.subgraph = name;
    v.environment_variables = env_object(vars ? *vars : cli_manifest::SubgraphEnv());
    env.SubgraphList.push_back(common::Some(std::move(v)));
  }
  return env;
}

// Log and the alert callback point into `ec`, so it must outlive the returned services.
BuildServices ServicesOf(ExecutionContext& ec) {
  return BuildServices{.API = {.Context = ec.Context, .Client = ec.QuarnClient, .Spinner = nullptr},
                       .ProjectName = ec.ProjectName,
                       .ConsoleHost = ec.ConsoleHost(),
                       .Log = &ec.Logger,
                       .Project = metadata::entrypoint::LoaderOf(ec),
                       .Alert = [&ec](const std::string& message, const std::string& stack_trace) {
                         context::SendAlertToSentry(&ec, message, stack_trace);
                       }};
}

Result<CreateBuildResp> CreateBuild::Run(const BuildServices& s) const {
  // Runs for both forms, so a malformed override ends the run before the metadata file is read or
  // a connector is built. The project pointer may be null for the metadata-file form.
  auto env = getEnvVars(*this, s.Project.get());
  if (!env.ok()) return env.error();
  if (!MetadataFromFile.empty()) return run_from_file(*this, s, *env);
  return run_project(*this, s, *env);
}

void CreateBuildResp::WriteMetadata(std::ostream& out) const {
  // Only a dry run with DryRunTextLater sets Payload. After a real build Metadata is empty as
  // well, and nothing is written.
  if (!Payload) {
    out << Metadata;
    return;
  }
  // Checked when the payload was kept: the writing cannot fail.
  (void)types::WriteJSON(out, *Payload, 2);
}

// Rows are added whatever their values, so an empty description still takes its line and the table
// keeps its shape.
void FillBuildCreateTable(platform::term::Table& t, const CreateBuildResp& resp) {
  const platform::term::CellColor bold = {1};
  t.Rich({"Build Version", resp.BuildVersion}, {bold, {}});
  t.Rich({"API URL", resp.BuildUrl}, {bold, {}});
  t.Rich({"Console URL", resp.ConsoleUrl}, {bold, {}});
  t.Rich({"Project Name", resp.ProjectName}, {bold, {}});
  t.Rich({"Description", resp.Description}, {bold, {}});
}

void RenderBuildCreateTable(platform::term::Spinner* spinner, std::ostream& out, const CreateBuildResp& resp) {
  // Stopped before the first write so that the spinner's redrawing does not mix with the table's
  // lines.
  if (spinner) spinner->Stop();
  auto t = util::NewTableWriter(out);
  FillBuildCreateTable(t, resp);
  t.Render();
  if (spinner) spinner->Start();
}

}  // namespace vyx::pkg::build
