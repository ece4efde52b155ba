#include "commands/resource/subgraph/subgraph.h"

#include "common/interror/interror.h"
#include "common/quote.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "platform/cli/command.h"
#include "util/printer.h"
#include "util/timefmt.h"
#include "util/util.h"

namespace vyx::commands::resource::subgraph {

using common::interror::E;
namespace gen = gql::generated;

namespace {

const platform::term::CellColor kBold = {1};

Error request_error(const std::string& op, const Error& err) {
  if (gql::IsInvalidToken(err)) return E(op, util::InvalidPat());
  return err;
}

pkg::types::Opt<std::string> optional_text(const Maybe<std::string>& m) {
  pkg::types::Opt<std::string> out;
  std::string v = m.OrElse("");
  if (!v.empty()) out.Set(v);
  return out;
}

std::string text_of(const pkg::types::Opt<std::string>& o) { return o ? o->Val : std::string(); }

std::string table_time(const std::string& rfc3339) {
  auto at = gql::Instant::Parse(rfc3339);
  return at.ok() ? util::FormatRFC1123(*at) : rfc3339;
}

void renderCreateSubgraphTable(const std::string& name, ExecutionContext* ec) {
  auto t = util::NewTableWriter(*ec->Stdout);
  t.Rich({"Name", name}, {kBold, {}});
  t.Render();
}

void listSubgraphTable(const std::vector<ListSubgraph>& rows, ExecutionContext* ec) {
  auto t = util::NewTableWriter(*ec->Stdout);
  t.SetHeader({"Name", "Description", "Created At"});
  for (const auto& r : rows) t.Append({r.Name, text_of(r.Description), table_time(r.CreatedAt)});
  t.Render();
}

void renderDescribeSubgraphTable(const DescribeSubgraph& d, ExecutionContext* ec) {
  auto t = util::NewTableWriter(*ec->Stdout);
  t.Rich({"Created At", table_time(d.CreatedAt)}, {kBold, {}});
  t.Rich({"Description", text_of(d.Description)}, {kBold, {}});
  t.Rich({"Name", d.Name}, {kBold, {}});
  t.Render();
}

}  // namespace

Error PrintCreated(ExecutionContext* ec, const std::string& name) {
  switch (util::ParseOutputFormat(ec->OutPutFormat, &ec->Logger, "")) {
    case util::OutputFormat::JSON:
      return util::PrintJSON(*ec->Stdout, CreateSubgraph{name}, 1);
    case util::OutputFormat::YAML:
      return util::PrintYAML(*ec->Stdout, CreateSubgraph{name});
    case util::OutputFormat::Table:
      break;
  }
  renderCreateSubgraphTable(name, ec);
  return nullptr;
}

Error listSubgraphs(ExecutionContext* ec, const std::string& op) {
  ec->Spinner->Start();
  auto [resp, err] = gen::ListSubgraph(ec->Context, *ec->QuarnClient, ec->ProjectName);
  ec->Spinner->Stop();
  if (err) return request_error(op, err);
  std::vector<ListSubgraph> rows;
  for (const auto& s : resp.vyx_subgraph) {
    rows.push_back(ListSubgraph{s.name, optional_text(s.description), util::InLocalZone(s.created_at).String()});
  }
  switch (util::ParseOutputFormat(ec->OutPutFormat, &ec->Logger, "")) {
    case util::OutputFormat::JSON:
      return util::PrintJSON(*ec->Stdout, rows, 2);
    case util::OutputFormat::YAML:
      return util::PrintYAML(*ec->Stdout, rows);
    case util::OutputFormat::Table:
      break;
  }
  listSubgraphTable(rows, ec);
  return nullptr;
}

Error getSubgraph(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& name) {
  const std::string op = util::GenOpName(cmd, "RunE");
  ec->Spinner->Start();
  auto [resp, err] = gen::DescribeSubgraph(ec->Context, *ec->QuarnClient, ec->ProjectName, name);
  ec->Spinner->Stop();
  if (err) return request_error(op, err);
  if (resp.vyx_subgraph.empty()) {
    return E(op, "Subgraph " + common::Quote(name) + " not found in Project " + common::Quote(ec->ProjectName));
  }
  const auto& s = resp.vyx_subgraph.front();
  DescribeSubgraph d{util::InLocalZone(s.created_at).String(), optional_text(s.description), s.name};
  switch (util::ParseOutputFormat(ec->OutPutFormat, &ec->Logger, "")) {
    case util::OutputFormat::JSON:
      if (Error e = util::PrintJSON(*ec->Stdout, d, 1)) {
        return E(op, common::Wrap("Unable to parse subgraph to json " + common::TextOf(e), e));
      }
      return nullptr;
    case util::OutputFormat::YAML:
      if (Error e = util::PrintYAML(*ec->Stdout, d)) {
        return E(op, common::Wrap("Unable to parse subgraph to yaml " + common::TextOf(e), e));
      }
      return nullptr;
    case util::OutputFormat::Table:
      break;
  }
  renderDescribeSubgraphTable(d, ec);
  return nullptr;
}

}  // namespace vyx::commands::resource::subgraph
