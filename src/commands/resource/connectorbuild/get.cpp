/*
 * Fetches connector builds from the control plane and prints them. The hooks fill one shared
 * options record in turn: the persistent pre-run sets the project name, the pre-run checks the id
 * and picks the subgraph, and the run copies the record and adds the printer and the API. The run
 * first turns names into ids, then lists builds or looks one up, and converts each record into a
 * listBuildResponse for rendering. Errors travel up without an operation name until RunGet adds it
 * once.
 */
#include "commands/resource/connectorbuild/get.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "commands/cmdutil/cmdutil.h"
#include "common/interror/interror.h"
#include "gql/generated/connectors.h"
#include "pkg/context/context.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "platform/json/writer.h"
#include "util/spinner.h"
#include "util/timefmt.h"
#include "util/util.h"

namespace vyx::commands::resource::connectorbuild {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
namespace gen = gql::generated;

std::shared_ptr<Command> GetCmd(pkg::context::ExecutionContext* ec, platform::cli::Hook root_pre_run,
                                   std::function<Error(const getConnectorBuildParams&)> run) {
  // Shared by the flag parser and the three hooks, which run after this function has returned. It
  // belongs to the command, so values set in one execution are still there in the next.
  auto o = std::make_shared<getConnectorBuildParams>();
  auto c = std::make_shared<Command>();
  c->Use = "connector-build [id]";
  c->Aliases = {"cb", "ConnectorBuild"};
  c->Short = "Get details of a ConnectorBuild";
  c->Args = platform::cli::MaximumNArgs(1);
  auto& f = c->Flags();
  f.StringVar(&o->Subgraph, "subgraph", "s", "", "Subgraph to show the ConnectorBuild information of");
  f.StringVar(&o->ConnectorName, "connector-manifest", "", "", "ConnectorManifest to show the information of");
  f.BoolVar(&o->ShowSchema, "schema", "", false, "Show JVQ schema");
  c->PersistentPreRun = [ec, o, root_pre_run = std::move(root_pre_run)](Command& cmd, const ArgList& args) -> Error {
    const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::PersistentPreRun);
    // The root hook goes first, so whatever it sets up in the context is in place before the
    // project name is read.
    if (root_pre_run) {
      if (Error err = root_pre_run(cmd, args)) return E(op, err);
    }
    auto name = ec->GetProjectName();
    if (!name.ok()) return E(op, name.error());
    o->ProjectName = *name;
    return nullptr;
  };
  c->PreRun = [ec, o](Command& cmd, const ArgList& args) -> Error {
    const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::PreRun);
    // Clears an id left by an earlier execution of the same command, which would otherwise turn a
    // call without an argument into a lookup by id.
    o->ConnectorBuildID.reset();
    if (args.size() == 1) {
      auto id = platform::uuid::UUID::Parse(args[0]);
      if (!id.ok()) return E(op, common::Errorf("Invalid ID: {}", id.error()));
      o->ConnectorBuildID = *id;
    }
    if (o->ShowSchema && !o->ConnectorBuildID) return E(op, "Specify ConnectorBuild ID to get the schema for");
    // A failure here matters only when --subgraph is absent. The check below returns in that case,
    // so the dereference after it is reached with a valid result.
    auto only = pkg::metadata::entrypoint::GetIfOneSubgraph(*ec);
    if (!only.ok() && o->Subgraph.empty()) return E(op, "Specify subgraph with --subgraph");
    if (o->Subgraph.empty()) o->Subgraph = *only;
    if (o->ConnectorBuildID && !o->ConnectorName.empty()) {
      return E(op, "Either use ConnectorBuild ID or ConnectorManifest to get the ConnectorBuild information");
    }
    return nullptr;
  };
  // The captured run is the override and hides the file's own run function, which is reached
  // through RunGet.
  c->Run = [ec, o, run = std::move(run)](Command& cmd, const ArgList&) {
    getConnectorBuildParams filled{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                      .Environment = o->Environment,
                      .Subgraph = o->Subgraph,
                      .ConnectorName = o->ConnectorName,
                      .ProjectName = o->ProjectName,
                      .ConnectorBuildID = o->ConnectorBuildID,
                      .ShowSchema = o->ShowSchema,
                      .Out = cmdutil::PrinterOf(*ec),
                      .API = cmdutil::ControlPlaneOf(*ec)};
    return run ? run(filled) : RunGet(filled);
  };
  return c;
}

namespace {

// Table headings and row labels, matched to the values of cells() by position. A new column needs
// an entry at the same place in both.
const char* const kLabels[] = {"Creation Time", "ConnectorBuild ID", "ConnectorManifest", "Read URL",
                               "Write URL",     "Status",            "Connector"};

// Supplies the error text for output that cannot be rendered; a format other than JSON is named
// yaml in it.
const util::OutputStyle kStyle{util::kDefaultingToTableNoPeriod, 2, [](util::OutputFormat f, const Error& err) {
                                 const char* what = f == util::OutputFormat::JSON ? "json" : "yaml";
                                 return common::Errorf("unable to render {} output: {}", what, err);
                               }};

struct ResourceIDs {
  platform::uuid::UUID project, subgraph, environment;
};

// Turns the three names into ids. A result counts as found only with a project, an environment and
// a subgraph in it, and the first of each is taken.
Result<ResourceIDs> getResourceNameToID(const util::ControlPlane& api, const getConnectorBuildParams& o) {
  auto [resp, err] = api.Call("", gen::GetResourceIds, o.ProjectName, common::SomeOrNone(o.Subgraph),
                              common::SomeOrNone(o.Environment));
  // An invalid session is returned as it is, without the prefix that other failures get.
  if (common::Is(err, util::ErrInvalidSession)) return err;
  if (err) return common::Errorf("unable to fetch identifiers {}", err);
  const auto& nodes = resp.vyx_projects_aggregate.nodes;
  if (nodes.empty() || nodes[0].environments.empty() || nodes[0].subgraphs.empty()) {
    return common::New("unable to fetch resources with given identifiers");
  }
  return ResourceIDs{nodes[0].id, nodes[0].subgraphs[0].id, nodes[0].environments[0].id};
}

// A template because the list queries and the lookup by id each have their own generated record
// type; a record needs just the members read here.
template <class Record>
listBuildResponse to_response(const Record& r) {
  listBuildResponse out;
  out.CreationTime = util::FormatRFC822(util::InLocalZone(r.created_at));
  out.ConnectorBuildID = r.id.String();
  out.ConnectorManifest = r.name;
  std::tie(out.ReadURL, out.WriteURL) = getSingleOrReadWriteURL(r.urls, r.url);
  out.Status = r.status;
  out.Connector =
      fmt::format("{}/{}:{}", r.connector_version.namespace_, r.connector_version.name, r.connector_version.version);
  return out;
}

// Values in the order of kLabels. An absent URL becomes an empty cell here, while JSON and YAML
// render the response itself and show null.
std::vector<std::string> cells(const listBuildResponse& r) {
  return {r.CreationTime,          r.ConnectorBuildID, r.ConnectorManifest, r.ReadURL.OrElse(""),
          r.WriteURL.OrElse(""), r.Status,           r.Connector};
}

// Words a failed build query by the kind of lookup, but leaves an invalid session untouched, as
// getResourceNameToID does.
Error query_failure(const Error& err, bool by_id) {
  if (common::Is(err, util::ErrInvalidSession)) return err;
  if (by_id) return common::Errorf("could not fetch connector deployment build details: {}", err);
  return common::Errorf("Unable to fetch ConnectorBuild details: {}.", err);
}

Error none_found() { return common::New("No ConnectorBuilds found with specified parameters."); }

template <class Records>
Result<std::vector<listBuildResponse>> responses(const Records& records) {
  if (records.empty()) return none_found();
  std::vector<listBuildResponse> out;
  for (const auto& r : records) out.push_back(to_response(r));
  return out;
}

// Chooses the query by whether a manifest name was given; both are limited to the resolved
// project, subgraph and environment.
Result<std::vector<listBuildResponse>> list(const util::ControlPlane& api, const getConnectorBuildParams& o, const ResourceIDs& ids) {
  if (o.ConnectorName.empty()) {
    auto [resp, err] = api.Call("", gen::GetConnectorBuildsDetailsByProject, ids.project, ids.subgraph, ids.environment);
    if (err) return query_failure(err, false);
    return responses(resp.connector_deployment);
  }
  auto [resp, err] = api.Call("", gen::GetConnectorBuildDetailsByConnectorManifest, ids.project, ids.subgraph,
                              ids.environment, o.ConnectorName);
  if (err) return query_failure(err, false);
  return responses(resp.connector_deployment);
}

Error renderTableToStdout(const util::Printer& out, const std::vector<listBuildResponse>& builds) {
  // The callback fills the table, while the builds passed beside it are the data for the other
  // formats.
  return out.Print(builds, kStyle, [&builds](platform::term::Table& t) {
    t.SetHeader(std::vector<std::string>(std::begin(kLabels), std::end(kLabels)));
    for (const auto& r : builds) t.Append(cells(r));
  });
}

Error renderListToStdout(const util::Printer& out, const listBuildResponse& build) {
  return out.Print(build, kStyle, [&build](platform::term::Table& t) {
    auto values = cells(build);
    for (size_t i = 0; i < values.size(); i++) util::LabelledRow(t, kLabels[i], values[i]);
  });
}

// Writes straight to the stream and ignores the chosen output format. An absent schema is written
// as a JSON null.
Error parseAndRenderJSONSchema(const util::Printer& out, const common::Maybe<nlohmann::json>& schema) {
  platform::json::Writer w(1);
  auto [value, present] = schema.Unwrap();
  if (Error err = w.Value(present ? value : nlohmann::json())) {
    return common::Errorf("unable to parse schema to json {}", err);
  }
  *out.Out << w.str() << "\n";
  out.Out->flush();
  return nullptr;
}

Error run(const getConnectorBuildParams& o) {
  // The spinner runs from the start until the result is printed (the schema: until afterwards).
  util::SpinnerShown spinning(o.API.Spinner.get());
  // The copy has no spinner, so the calls made through it cannot drive one, and the spinner
  // started above spans both queries.
  util::ControlPlane api = o.API;
  api.Spinner = nullptr;
  // The names are resolved for a lookup by id as well, so an unknown subgraph fails that lookup
  // too.
  auto ids = getResourceNameToID(api, o);
  if (!ids.ok()) return ids.error();
  if (!o.ConnectorBuildID) {
    auto builds = list(api, o, *ids);
    if (!builds.ok()) return builds.error();
    spinning.Stop();
    return renderTableToStdout(o.Out, *builds);
  }
  auto [resp, err] = api.Call("", gen::GetConnectorBuildDetailsByBuildId, *o.ConnectorBuildID);
  if (err) return query_failure(err, true);
  auto [rec, present] = resp.connector_deployment_by_pk.Unwrap();
  if (!present) return none_found();
  if (o.ShowSchema) return parseAndRenderJSONSchema(o.Out, rec.schema);
  spinning.Stop();
  return renderListToStdout(o.Out, to_response(rec));
}

}  // namespace

std::pair<common::Maybe<std::string>, common::Maybe<std::string>> getSingleOrReadWriteURL(
    const common::Maybe<nlohmann::json>& urls, const common::Maybe<std::string>& url) {
  // An object in urls decides both results and url is then ignored: {"write": "w"} with url "u"
  // gives no read URL and "w" for writing. If urls is null or not an object, "u" is returned
  // twice.
  auto [value, has_urls] = urls.Unwrap();
  const nlohmann::json& obj = value;  // a lambda may not capture a structured binding (clang 14)
  if (has_urls && obj.is_object()) {
    auto entry = [&obj](const char* key) {
      auto it = obj.find(key);
      return it != obj.end() && it->is_string() ? common::Some(it->get<std::string>()) : common::Maybe<std::string>();
    };
    return {entry("read"), entry("write")};
  }
  return {url, url};
}

Error RunGet(const getConnectorBuildParams& o) {
  Error err = run(o);
  return err ? E(o.Op, err) : nullptr;
}

}  // namespace vyx::commands::resource::connectorbuild
