#include "commands/resource/connectorbuild/get.h"

#include <fmt/format.h>

#include "commands/root.h"
#include "common/interror/interror.h"
#include "common/maybe_codec.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "gql/client.h"
#include "gql/generated/connectors.h"
#include "platform/json/writer.h"
#include "util/printer.h"
#include "util/timefmt.h"
#include "util/util.h"

namespace vyx::commands::resource::connectorbuild {

namespace gen = gql::generated;
using pkg::context::ExecutionContext;

namespace {

const platform::term::CellColor kBold = {1};
const char* const kLabels[] = {"Creation Time", "ConnectorBuild ID", "ConnectorManifest", "Read URL",
                               "Write URL",     "Status",            "Connector"};

Error InvalidSession() { return common::New(util::InvalidPat()); }

struct ResourceIDs {
  platform::uuid::UUID project, subgraph, environment;
};

Result<ResourceIDs> getResourceNameToID(ExecutionContext& ec, const getConnectorBuildParams& p) {
  auto [resp, err] = gen::GetResourceIds(ec.Context, *ec.QuarnClient, p.ProjectName, common::SomeOrNone(p.Subgraph),
                                         common::SomeOrNone(p.Environment));
  if (err) {
    if (gql::IsInvalidToken(err)) return InvalidSession();
    return common::Errorf("unable to fetch identifiers {}", err);
  }
  const auto& nodes = resp.vyx_projects_aggregate.nodes;
  if (nodes.empty() || nodes[0].environments.empty() || nodes[0].subgraphs.empty()) {
    return common::New("unable to fetch resources with given identifiers");
  }
  return ResourceIDs{nodes[0].id, nodes[0].subgraphs[0].id, nodes[0].environments[0].id};
}

template <class Record>
listBuildResponse Response(const Record& r) {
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

std::vector<std::string> Cells(const listBuildResponse& r) {
  auto text = [](const common::Maybe<std::string>& m) { return m.OrElse(""); };
  return {r.CreationTime, r.ConnectorBuildID, r.ConnectorManifest, text(r.ReadURL), text(r.WriteURL), r.Status,
          r.Connector};
}

template <class T>
Error PrintEncoded(ExecutionContext& ec, util::OutputFormat f, const T& v) {
  if (f == util::OutputFormat::JSON) {
    if (Error err = util::PrintJSON(*ec.Stdout, v, 2)) return common::Errorf("unable to render json output: {}", err);
    return nullptr;
  }
  if (Error err = util::PrintYAML(*ec.Stdout, v)) return common::Errorf("unable to render yaml output: {}", err);
  return nullptr;
}

Error renderTableToStdout(ExecutionContext& ec, const std::vector<listBuildResponse>& list) {
  auto f = util::ChooseOutput(ec, "Invalid output format, defaulting to table");
  if (f != util::OutputFormat::Table) return PrintEncoded(ec, f, list);
  auto t = util::NewTableWriter(*ec.Stdout);
  t.SetHeader(std::vector<std::string>(std::begin(kLabels), std::end(kLabels)));
  for (const auto& r : list) t.Append(Cells(r));
  t.Render();
  return nullptr;
}

Error renderListToStdout(ExecutionContext& ec, const listBuildResponse& r) {
  auto f = util::ChooseOutput(ec, "Invalid output format, defaulting to table");
  if (f != util::OutputFormat::Table) return PrintEncoded(ec, f, r);
  auto t = util::NewTableWriter(*ec.Stdout);
  auto cells = Cells(r);
  for (size_t i = 0; i < cells.size(); i++) t.Rich({kLabels[i], cells[i]}, {kBold, {}});
  t.Render();
  return nullptr;
}

Error parseAndRenderJSONSchema(ExecutionContext& ec, const common::Maybe<nlohmann::json>& schema) {
  platform::json::Writer w(1);
  auto [value, present] = schema.Unwrap();
  if (Error err = w.Value(present ? value : nlohmann::json())) return common::Errorf("unable to parse schema to json {}", err);
  *ec.Stdout << w.str() << "\n";
  ec.Stdout->flush();
  return nullptr;
}

Error QueryError(const Error& err, bool byId) {
  if (gql::IsInvalidToken(err)) return InvalidSession();
  if (byId) return common::Errorf("could not fetch connector deployment build details: {}", err);
  return common::Errorf("Unable to fetch ConnectorBuild details: {}.", err);
}

Error NoneFound() { return common::New("No ConnectorBuilds found with specified parameters."); }

template <class Records>
Result<std::vector<listBuildResponse>> Responses(const Records& records) {
  if (records.empty()) return NoneFound();
  std::vector<listBuildResponse> out;
  for (const auto& r : records) out.push_back(Response(r));
  return out;
}

}  // namespace

std::pair<common::Maybe<std::string>, common::Maybe<std::string>> getSingleOrReadWriteURL(
    const common::Maybe<nlohmann::json>& urls, const common::Maybe<std::string>& url) {
  auto [obj, hasUrls] = urls.Unwrap();
  if (hasUrls && obj.is_object()) {
    auto entry = [&](const char* key) {
      auto it = obj.find(key);
      return it != obj.end() && it->is_string() ? common::Some(it->get<std::string>()) : common::Maybe<std::string>();
    };
    return {entry("read"), entry("write")};
  }
  return {url, url};
}

Error RunGetConnectorBuild(ExecutionContext& ec, getConnectorBuildParams& p) {
  ec.Spinner->Start();
  struct StopSpinner {
    ExecutionContext& ec;
    ~StopSpinner() { ec.Spinner->Stop(); }
  } stop{ec};
  p.Environment = "default";
  auto ids = getResourceNameToID(ec, p);
  if (!ids) return ids.error();
  if (!p.ConnectorBuildID) {
    Result<std::vector<listBuildResponse>> list = NoneFound();
    if (p.ConnectorName.empty()) {
      auto [resp, err] =
          gen::GetConnectorBuildsDetailsByProject(ec.Context, *ec.QuarnClient, ids->project, ids->subgraph, ids->environment);
      if (err) return QueryError(err, false);
      list = Responses(resp.connector_deployment);
    } else {
      auto [resp, err] = gen::GetConnectorBuildDetailsByConnectorManifest(
          ec.Context, *ec.QuarnClient, ids->project, ids->subgraph, ids->environment, p.ConnectorName);
      if (err) return QueryError(err, false);
      list = Responses(resp.connector_deployment);
    }
    if (!list) return list.error();
    ec.Spinner->Stop();
    return renderTableToStdout(ec, *list);
  }
  auto [resp, err] = gen::GetConnectorBuildDetailsByBuildId(ec.Context, *ec.QuarnClient, *p.ConnectorBuildID);
  if (err) return QueryError(err, true);
  auto [rec, present] = resp.connector_deployment_by_pk.Unwrap();
  if (!present) return NoneFound();
  if (p.ShowSchema) return parseAndRenderJSONSchema(ec, rec.schema);  // the spinner stops afterwards
  ec.Spinner->Stop();
  return renderListToStdout(ec, Response(rec));
}

std::shared_ptr<platform::cli::Command> GetCmd(ExecutionContext* ec,
                                               std::function<Error(ExecutionContext&, getConnectorBuildParams&)> run) {
  using common::interror::E;
  using platform::cli::ArgList;
  using platform::cli::Command;
  auto p = std::make_shared<getConnectorBuildParams>();
  auto c = std::make_shared<Command>();
  c->Use = "connector-build [id]";
  c->Aliases = {"cb", "ConnectorBuild"};
  c->Short = "Get details of a ConnectorBuild";
  c->Args = platform::cli::MaximumNArgs(1);
  c->Flags().StringVar(&p->Subgraph, "subgraph", "s", "", "Subgraph to show the ConnectorBuild information of");
  c->Flags().StringVar(&p->ConnectorName, "connector-manifest", "", "", "ConnectorManifest to show the information of");
  c->Flags().BoolVar(&p->ShowSchema, "schema", "", false, "Show JVQ schema");
  c->PersistentPreRun = [ec, p](Command& cmd, const ArgList& args) -> Error {
    commands::rootPersistentPreRun(ec, cmd, args);
    auto name = ec->GetProjectName();
    if (!name) return E(util::GenOpName(cmd, "PersistentPreRunE"), name.error());
    p->ProjectName = *name;
    return nullptr;
  };
  c->PreRun = [ec, p](Command& cmd, const ArgList& args) -> Error {
    const std::string op = util::GenOpName(cmd, "PreRunE");
    if (args.size() == 1) {
      auto id = platform::uuid::UUID::Parse(args[0]);
      if (!id) return E(op, common::Errorf("Invalid ID: {}", id.error()));
      p->ConnectorBuildID = *id;
    }
    if (p->ShowSchema && !p->ConnectorBuildID) return E(op, common::New("Specify ConnectorBuild ID to get the schema for"));
    auto only = pkg::metadata::entrypoint::GetIfOneSubgraph(*ec);
    if (!only && p->Subgraph.empty()) return E(op, common::New("Specify subgraph with --subgraph"));
    if (p->Subgraph.empty()) p->Subgraph = *only;
    if (p->ConnectorBuildID && !p->ConnectorName.empty()) {
      return E(op, common::New("Either use ConnectorBuild ID or ConnectorManifest to get the ConnectorBuild information"));
    }
    return nullptr;
  };
  c->Run = [ec, p, run](Command& cmd, const ArgList&) -> Error {
    Error err = run ? run(*ec, *p) : RunGetConnectorBuild(*ec, *p);
    if (err) return E(util::GenOpName(cmd, "RunE"), err);
    return nullptr;
  };
  return c;
}

}  // namespace vyx::commands::resource::connectorbuild
