/*
 * Creates, describes, lists and deletes projects with the generated GraphQL calls, using the
 * client, spinner and output stream of the execution context. Creation is a full command with its
 * flags; the other three are functions that take the running command, which they need to name the
 * operation in errors. They follow one pattern: start the spinner, send the request, stop the
 * spinner, translate the error, then print. Describing and listing choose between a table and an
 * encoded form only after the request has succeeded.
 */
#include "commands/resource/project/project.h"

#include "commands/operation/verb_commands.h"

#include "common/interror/interror.h"
#include "common/quote.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "pkg/create/create.h"
#include "platform/cli/command.h"
#include "util/cmdprompter/cmdprompter.h"
#include "util/printer.h"
#include "util/timefmt.h"
#include "util/util.h"

namespace vyx::commands::resource::project {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
namespace gen = gql::generated;

namespace {

const platform::term::CellColor kBold = {1};

// Recognises an error by its wording, case-sensitively, so a change to the matched text elsewhere
// changes which branch the callers take.
bool contains(const Error& err, std::string_view text) {
  return common::TextOf(err).find(text) != std::string::npos;
}

struct createOptions {
  std::string Dir;
  bool NoDir = false;
  // Shared with the flag registered in ProjectCreateCmd, which stores the parsed id here; Value
  // stays unset when the flag is not given.
  std::shared_ptr<util::UUIDFlag> VyxID = std::make_shared<util::UUIDFlag>();
};

Error runCreate(Command& cmd, ExecutionContext* ec, const createOptions& o) {
  const std::string op = util::GenOpName(cmd, "RunE");
  // True when both or neither of the flags are given. With neither, Dir is empty and !NoDir is
  // true, so the sides match; with both, the two sides are false and match again. Exactly one flag
  // gets past this.
  if (o.Dir.empty() == !o.NoDir) {
    return E(op,
             "Specify the VYX Project directory path with the --dir flag, or use --no-dir to create a Project on "
             "Zorvin VYX without initializing a local directory.");
  }
  if (!o.Dir.empty()) {
    bool created = false;
    // Must run before NewProject, because it fills created, which is passed on there.
    auto empty = pkg::create::IsEmpty(ec, o.Dir, &created);
    if (!empty.ok()) return empty.error();
    if (!*empty) {
      return E(op,
               "The specified path for creating the VYX local Project must be an empty directory. Choose an empty "
               "directory or provide a new path to create the VYX local Project.");
    }
    ec->Spinner->Start();
    Error err = pkg::create::NewProject(o.Dir, ec, o.VyxID->Value, created);
    ec->Spinner->Stop();
    // The --dir path ends here: NewProject does the whole job, and the direct request below serves
    // --no-dir only.
    return err;
  }
  ec->Spinner->Start();
  Maybe<gql::UUID> id;
  // Without --vyx-id the id stays unset and the request carries no choice of host.
  if (o.VyxID->Value) id = Some(*o.VyxID->Value);
  auto [resp, err] = gen::CreateProject(ec->Context, *ec->QuarnClient, id);
  // Stopped before the error is looked at, so no return below leaves it spinning and nothing is
  // printed while it runs.
  ec->Spinner->Stop();
  if (err) {
    if (gql::IsInvalidToken(err)) return E(op, util::InvalidPat());
    return err;
  }
  auto [project, ok] = resp.vyxCreateProject.Unwrap();
  // A call can succeed and still carry no project, so the value is unwrapped before its name and
  // id are read.
  if (!ok) return E(op, "Invalid Project creation response");
  // Recorded before printing, so a failed print does not lose the name of a project that already
  // exists.
  pkg::create::RecordProjectName(ec, project.name);
  pkg::create::ProjectCreateDisplay d{project.name, project.id.String(), ec->GetConsoleURL(project.name)};
  if (Error e = pkg::create::PrintProjectCreated(ec, d, "Project")) return E(op, e);
  return nullptr;
}

// Writes YAML for anything but JSON, so callers must deal with the table format themselves first.
template <class T>
Error print_encoded(ExecutionContext* ec, util::OutputFormat f, const T& v, const std::string& op) {
  Error err = f == util::OutputFormat::JSON ? util::PrintJSON(*ec->Stdout, v, 2) : util::PrintYAML(*ec->Stdout, v);
  if (err) return E(op, common::Wrap("Invalid Project creation response: " + common::TextOf(err), err));
  return nullptr;
}

}  // namespace

std::shared_ptr<Command> ProjectCreateCmd(ExecutionContext* ec) {
  auto o = std::make_shared<createOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "project";
  c->Aliases = {"Project"};
  c->Short = "Create a new Project on Zorvin VYX";
  c->Long = std::string("See documentation at: ") + operation::kDocsProjects;
  c->Example =
      "# Create a Project on Zorvin VYX and initialize a local Project directory\n"
      "  vyx create project --dir <path-to-project-dir>\n"
      "\n"
      "# Create a Project on Zorvin VYX without initializing a local Project directory\n"
      "  vyx create project --no-dir\n";
  // The closure shares ownership of the options. The flags below hold bare pointers to Dir and
  // NoDir, which stay valid because the command keeps this closure.
  c->Run = [ec, o](Command& cmd, const ArgList&) { return runCreate(cmd, ec, *o); };
  auto& f = c->Flags();
  f.StringVar(&o->Dir, "dir", "d", "", "Directory where the Project should be initialized");
  f.BoolVar(&o->NoDir, "no-dir", "", false,
            "Create Project on Zorvin VYX without initializing a local Project directory");
  f.Var(o->VyxID, "vyx-id", "", "The VYX where the Project should be hosted");
  return c;
}

Error getProject(Command& cmd, ExecutionContext* ec, const std::string& name) {
  const std::string op = util::GenOpName(cmd, "RunE");
  ec->Spinner->Start();
  auto [resp, err] = gen::DescribeProject(ec->Context, *ec->QuarnClient, name);
  ec->Spinner->Stop();
  if (err) {
    // A refused token is checked first, so the user is told about the token instead of getting the
    // general "Describing Project failed" text.
    if (gql::IsInvalidToken(err)) return E(op, util::InvalidPat());
    if (contains(err, "operation not allowed")) return E(op, "Project name is invalid.");
    return E(op, common::Wrap("Describing Project failed: " + common::TextOf(err), err));
  }
  // Anything but exactly one match is reported as an invalid name; past this point front() has an
  // element.
  if (resp.vyx_projects.size() != 1) return E(op, "Project name " + common::Quote(name) + " is invalid.");
  const auto& p = resp.vyx_projects.front();
  projectDetailsDisplay d;
  d.Name = p.name;
  d.ProjectID = p.id.String();
  d.ConsoleURL = ec->GetConsoleURL(p.name);
  d.BuildCount = p.builds_aggregate.aggregate.OrElse({}).count;
  for (const auto& env : p.environments) {
    // The domain stays empty when no environment is called "default".
    if (env.name == "default") d.Domain = env.fqdn;
  }
  auto f = util::ChooseOutput(*ec, "Invalid output format, defaulting to table.");
  // JSON and YAML leave here, so the rows below are written only for the table.
  if (f != util::OutputFormat::Table) return print_encoded(ec, f, d, op);
  auto t = util::NewTableWriter(*ec->Stdout);
  t.Rich({"Name", d.Name}, {kBold, {}});
  t.Rich({"ID", d.ProjectID}, {kBold, {}});
  t.Rich({"Console URL", d.ConsoleURL}, {kBold, {}});
  t.Rich({"Build Count", std::to_string(d.BuildCount)}, {kBold, {}});
  t.Rich({"Domain", d.Domain}, {kBold, {}});
  t.Render();
  return nullptr;
}

Error listProjects(Command& cmd, ExecutionContext* ec) {
  const std::string op = util::GenOpName(cmd, "RunE");
  ec->Spinner->Start();
  auto [resp, err] = gen::ListProjects(ec->Context, *ec->QuarnClient);
  ec->Spinner->Stop();
  if (err) {
    if (gql::IsInvalidToken(err)) return E(op, util::InvalidPat());
    // Returned as it came, without the operation name, unlike the refused token above.
    return err;
  }
  std::vector<projectListDisplay> rows;
  for (const auto& p : resp.vyx_projects) {
    rows.push_back({p.name, p.id.String(), ec->GetConsoleURL(p.name), util::FormatDayMonthYear(p.created_at)});
  }
  auto f = util::ChooseOutput(*ec, "Invalid output format, defaulting to table.");
  if (f != util::OutputFormat::Table) return print_encoded(ec, f, rows, op);
  auto t = util::NewTableWriter(*ec->Stdout);
  t.SetHeader({"Created At", "Name", "ID", "Console URL"});
  // The creation day goes first to match the header, although it is the last field of the row
  // struct.
  for (const auto& r : rows) t.Append({r.CreatedAt, r.Name, r.ProjectID, r.ConsoleURL});
  t.Render();
  return nullptr;
}

Error deleteProject(Command& cmd, ExecutionContext* ec, const std::string& name) {
  const std::string op = util::GenOpName(cmd, "RunE");
  if (Error err = util::cmdprompter::ConfirmDeleteResource(*ec, "Project", name)) {
    // A declined question arrives as an error and is known only by this text. It is logged and
    // turned into a success; other prompt failures go back to the caller.
    if (contains(err, "Operation cancelled")) {
      ec->Logger.Info().Msg(common::TextOf(err));
      return nullptr;
    }
    return err;
  }
  // Started only after the confirmation, so the spinner does not run while the user is answering.
  ec->Spinner->Start();
  auto [resp, err] = gen::DeleteProject(ec->Context, *ec->QuarnClient, name);
  ec->Spinner->Stop();
  if (err) {
    if (gql::IsInvalidToken(err)) return E(op, util::InvalidPat());
    if (contains(err, "operation not allowed")) return E(op, "Project name is invalid.");
    return E(op, common::Wrap("Project deletion failed: " + common::TextOf(err), err));
  }
  (void)resp;
  *ec->Stdout << "Project " << common::Quote(name) << " deleted successfully.\n";
  ec->Stdout->flush();
  return nullptr;
}

}  // namespace vyx::commands::resource::project
