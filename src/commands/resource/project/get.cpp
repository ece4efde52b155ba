/*
 * Lists projects or describes one, depending on whether a name was given. The command's closure
 * fills a GetOptions from the context, and RunGet picks the path. Both paths fetch through the
 * control plane, copy the response into display structs and give these to the printer, together
 * with a function that draws the table form. They share one output style, so an encoding failure
 * reads the same in either.
 */
#include "commands/resource/project/get.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/links.h"
#include "common/interror/interror.h"
#include "common/base/quote.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "util/timefmt.h"

namespace vyx::commands::resource::project {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
namespace gen = gql::generated;

std::shared_ptr<Command> NewGetCmd(pkg::context::ExecutionContext* ec, std::function<Error(const GetOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "project";
  c->Aliases = {"Project", "projects"};
  c->Short = "List Projects or get details of a specific one";
  c->Long = std::string("See documentation at: ") + kDocsProjects;
  c->Example =
      " # List all your Projects on Zorvin VYX.\n"
      "   vyx get project\n"
      "   \n"
      " # Get details of a Project \"pet-lion-2649\" on Zorvin VYX.\n"
      "   vyx get project pet-lion-2649\n";
  c->Args = cmdutil::AtMostOneArg("Only one Project can be specified at a time.");
  c->Run = [ec, run = std::move(run)](Command& cmd, const ArgList& args) {
    GetOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                 .Name = cmdutil::FirstArg(args),
                 .Out = cmdutil::PrinterOf(*ec),
                 .API = cmdutil::ControlPlaneOf(*ec),
                 .ConsoleHost = ec->ConsoleHost()};
    return run ? run(o) : RunGet(o);
  };
  return c;
}

namespace {

// The encoding failure of both outputs, worded as it always was.
const util::OutputStyle kStyle{util::kDefaultingToTable, 2, [](util::OutputFormat, const Error& err) {
                                 // Ignores the format it is given, so the wording does not depend
                                 // on the encoding; the cause stays wrapped inside.
                                 return common::Wrap("Invalid Project creation response: " + common::TextOf(err), err);
                               }};

Error listProjects(const GetOptions& o) {
  auto [resp, err] = o.API.Call(o.Op, gen::ListProjects);
  // Passed on without the operation name or a prefix, unlike most failures in getProject.
  if (err) return err;
  std::vector<projectListDisplay> rows;
  for (const auto& p : resp.vyx_projects) {
    rows.push_back({p.name, p.id.String(), pkg::context::ConsoleURL(o.ConsoleHost, p.name),
                    util::FormatDayMonthYear(p.created_at)});
  }
  // The function refers to the local rows, so it is valid only while Print runs within this call.
  Error e = o.Out.Print(rows, kStyle, [&rows](platform::term::Table& t) {
    t.SetHeader({"Created At", "Name", "ID", "Console URL"});
    // The cells follow the header's order, which differs from the field order that the encoded
    // formats use.
    for (const auto& r : rows) t.Append({r.CreatedAt, r.Name, r.ProjectID, r.ConsoleURL});
  });
  return e ? E(o.Op, e) : nullptr;
}

Error getProject(const GetOptions& o) {
  auto [resp, err] = o.API.Call(o.Op, gen::DescribeProject, o.Name);
  if (common::Is(err, util::ErrInvalidSession)) return err;
  if (common::Is(err, gql::ErrOperationNotAllowed)) return E(o.Op, "Project name is invalid.");
  if (err) return E(o.Op, common::Wrap("Describing Project failed: " + common::TextOf(err), err));
  // An unknown name comes back as an empty list rather than an error, so this check also protects
  // the front() below.
  if (resp.vyx_projects.size() != 1) return E(o.Op, "Project name " + common::Quote(o.Name) + " is invalid.");
  const auto& p = resp.vyx_projects.front();
  projectDetailsDisplay d;
  d.Name = p.name;
  d.ProjectID = p.id.String();
  d.ConsoleURL = pkg::context::ConsoleURL(o.ConsoleHost, p.name);
  // A response without the aggregate falls back to a default-constructed one instead of failing.
  d.BuildCount = p.builds_aggregate.aggregate.OrElse({}).count;
  for (const auto& env : p.environments) {
    // Only the environment called "default" supplies the domain; if there is none, the domain is
    // printed empty.
    if (env.name == "default") d.Domain = env.fqdn;
  }
  Error e = o.Out.Print(d, kStyle, [&d](platform::term::Table& t) {
    util::LabelledRow(t, "Name", d.Name);
    util::LabelledRow(t, "ID", d.ProjectID);
    util::LabelledRow(t, "Console URL", d.ConsoleURL);
    util::LabelledRow(t, "Build Count", std::to_string(d.BuildCount));
    util::LabelledRow(t, "Domain", d.Domain);
  });
  return e ? E(o.Op, e) : nullptr;
}

}  // namespace

// An explicit empty argument also lists, since it cannot be told apart from a missing one.
Error RunGet(const GetOptions& o) { return o.Name.empty() ? listProjects(o) : getProject(o); }

}  // namespace vyx::commands::resource::project
