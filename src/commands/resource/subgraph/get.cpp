/*
 * Builds the `get subgraph` command, whose optional argument decides between listing the project's
 * subgraphs and describing one. Both paths query the control plane, turn the answer into printable
 * records with local times and optional descriptions, and hand them to the printer with a function
 * that draws the table form.
 */
#include "commands/resource/subgraph/get.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/links.h"
#include "commands/resource/subgraph/subgraph.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "util/timefmt.h"

namespace vyx::commands::resource::subgraph {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
namespace gen = gql::generated;

std::shared_ptr<Command> NewGetCmd(pkg::context::ExecutionContext* ec, std::function<Error(const GetOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "subgraph [name]";
  c->Aliases = {"Subgraph", "s"};
  c->Short = "List Subgraph or get details of a specific one";
  c->Long = std::string("See docs here: ") + kDocsSubgraphs;
  c->Example =
      " # View details of a Subgraph 'app'\n"
      "   vyx get subgraph app\n"
      "   \n"
      " # List Subgraphs for a Project\n"
      "   vyx get subgraph\n";
  c->Args = platform::cli::MaximumNArgs(1);
  // A missing argument becomes an empty Name, which is how RunGet recognises a listing. The
  // context is read at execution time and must outlive the command.
  c->Run = [ec, run = std::move(run)](Command& cmd, const ArgList& args) {
    GetOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                 .Name = cmdutil::FirstArg(args),
                 .Out = cmdutil::PrinterOf(*ec),
                 .API = cmdutil::ControlPlaneOf(*ec),
                 .LoggedIn = ec->IsLoggedIn(),
                 .ProjectName = ec->ProjectName};
    return run ? run(o) : RunGet(o);
  };
  return c;
}

namespace {

// A null and an empty description both come out as absent, so the encoded forms leave the key out
// instead of writing an empty string.
pkg::types::Opt<std::string> optional_text(const Maybe<std::string>& m) {
  pkg::types::Opt<std::string> out;
  std::string v = m.OrElse("");
  if (!v.empty()) out.Set(v);
  return out;
}

std::string text_of(const pkg::types::Opt<std::string>& o) { return o ? o->Val : std::string(); }

// Turns the record's RFC 3339 text into the longer table form, such as `Thu, 02 Jan 2025 03:04:05
// UTC`. Text that does not parse is shown as it stands, so one odd time does not fail the whole
// table.
std::string table_time(const std::string& rfc3339) {
  auto at = gql::Instant::Parse(rfc3339);
  return at.ok() ? util::FormatRFC1123(*at) : rfc3339;
}

Error listSubgraphs(const GetOptions& o) {
  auto [resp, err] = o.API.Call(o.Op, gen::ListSubgraph, o.ProjectName);
  if (err) return err;
  std::vector<ListSubgraph> rows;
  for (const auto& s : resp.vyx_subgraph) {
    // The time is moved to the local zone before it becomes text: with the zone at UTC,
    // `2024-03-05T10:00:00.5+05:30` is stored as `2024-03-05T04:30:00.5Z`.
    rows.push_back(ListSubgraph{s.name, optional_text(s.description), pkg::types::Timestamp{util::InLocalZone(s.created_at).String()}});
  }
  return o.Out.Print(rows, util::OutputStyle{"", 2, nullptr}, [&rows](platform::term::Table& t) {
    t.SetHeader({"Name", "Description", "Created At"});
    for (const auto& r : rows) t.Append({r.Name, text_of(r.Description), table_time(r.CreatedAt.Text)});
  });
}

Error getSubgraph(const GetOptions& o) {
  auto [resp, err] = o.API.Call(o.Op, gen::DescribeSubgraph, o.ProjectName, o.Name);
  if (err) return err;
  // The query answers an unknown name with an empty list and no error, so this check is what turns
  // it into one, and it must come before `front()`.
  if (resp.vyx_subgraph.empty()) {
    return E(o.Op, "Subgraph " + common::Quote(o.Name) + " not found in Project " + common::Quote(o.ProjectName));
  }
  const auto& s = resp.vyx_subgraph.front();
  DescribeSubgraph d{pkg::types::Timestamp{util::InLocalZone(s.created_at).String()}, optional_text(s.description), s.name};
  const util::OutputStyle style{"", 1, [](util::OutputFormat f, const Error& e) {
                                  const char* to = f == util::OutputFormat::JSON ? "json " : "yaml ";
                                  // The inner parentheses matter: `to` is a character pointer and
                                  // has to join a std::string first, since two character pointers
                                  // cannot be added.
                                  return common::Wrap("Unable to parse subgraph to " + (to + common::TextOf(e)), e);
                                }};
  Error e = o.Out.Print(d, style, [&d](platform::term::Table& t) {
    util::LabelledRow(t, "Created At", table_time(d.CreatedAt.Text));
    util::LabelledRow(t, "Description", text_of(d.Description));
    util::LabelledRow(t, "Name", d.Name);
  });
  // A printing failure gets the run's op here; the listing returns the printer's error as it is.
  return e ? E(o.Op, e) : nullptr;
}

}  // namespace

Error RunGet(const GetOptions& o) {
  if (Error e = CheckLoggedInWithProject(o.Op, o.LoggedIn, o.ProjectName)) return e;
  return o.Name.empty() ? listSubgraphs(o) : getSubgraph(o);
}

}  // namespace vyx::commands::resource::subgraph
