/*
 * Creates a project on the platform, with a new local directory or without one. The run hook joins
 * the parsed flags with the context's services into CreateOptions, and RunCreate checks the flags
 * before it takes either path. With a directory, create_with_dir checks the target and leaves the
 * rest to pkg::create::NewProject; without one, RunCreate makes the platform call, records the
 * name and prints the result itself.
 */
#include "commands/resource/project/create.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/links.h"
#include "common/interror/interror.h"
#include "gql/generated/projects.h"
#include "pkg/context/context.h"
#include "pkg/create/create.h"

namespace vyx::commands::resource::project {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> ProjectCreateCmd(pkg::context::ExecutionContext* ec,
                                      std::function<Error(const CreateOptions&)> run) {
  // Flag storage shared with the run hook, which keeps it alive after this function returns.
  auto flags = std::make_shared<CreateOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "project";
  c->Aliases = {"Project"};
  c->Short = "Create a new Project on Zorvin VYX";
  c->Long = std::string("See documentation at: ") + kDocsProjects;
  c->Example =
      "# Create a Project on Zorvin VYX and initialize a local Project directory\n"
      "  vyx create project --dir <path-to-project-dir>\n"
      "\n"
      "# Create a Project on Zorvin VYX without initializing a local Project directory\n"
      "  vyx create project --no-dir\n";
  auto& f = c->Flags();
  f.StringVar(&flags->Dir, "dir", "d", "", "Directory where the Project should be initialized");
  f.BoolVar(&flags->NoDir, "no-dir", "", false, "Create Project on Zorvin VYX without initializing a local Project directory");
  // The flag object itself is shared, so the options' VyxID holds the parsed value; without the
  // flag its Value stays empty.
  f.Var(flags->VyxID, "vyx-id", "", "The VYX where the Project should be hosted");
  c->Run = [ec, flags, run = std::move(run)](Command& cmd, const ArgList&) {
    CreateOptions o{
        .Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
        .Dir = flags->Dir,
        .NoDir = flags->NoDir,
        .VyxID = flags->VyxID,
        .Out = cmdutil::PrinterOf(*ec),
        .API = cmdutil::ControlPlaneOf(*ec),
        .ConsoleHost = ec->ConsoleHost(),
        .Telemetry = ec->TelemetryEvent,
        .Err = ec->Stderr,
        .Log = &ec->Logger};
    return run ? run(o) : RunCreate(o);
  };
  return c;
}

namespace {

Error create_with_dir(const CreateOptions& o) {
  bool created = false;
  // Makes a missing directory and notes that in `created`, which NewProject needs on failure: a
  // directory made by this run is removed whole, one that was there stays.
  auto empty = pkg::create::IsEmpty(o.Dir, &created);
  if (!empty.ok()) return empty.error();
  if (!*empty) {
    return E(o.Op,
             "The specified path for creating the VYX local Project must be an empty directory. Choose an empty "
             "directory or provide a new path to create the VYX local Project.");
  }
  // Shown only after the directory check has passed, and in scope until NewProject has returned.
  util::SpinnerShown shown(o.API.Spinner.get());
  const pkg::create::ProjectServices services{.API = o.API,
                                              .Out = o.Out,
                                              .Err = o.Err,
                                              .Log = o.Log,
                                              .ConsoleHost = o.ConsoleHost,
                                              .Telemetry = o.Telemetry.get()};
  return pkg::create::NewProject(o.Dir, services, o.VyxID->Value, created);
}

}  // namespace

Error RunCreate(const CreateOptions& o) {
  // True when both or neither are given: no directory and no --no-dir compares true with true, a
  // directory together with --no-dir compares false with false.
  if (o.Dir.empty() == !o.NoDir) {
    return E(o.Op,
             "Specify the VYX Project directory path with the --dir flag, or use --no-dir to create a Project on "
             "Zorvin VYX without initializing a local directory.");
  }
  if (!o.Dir.empty()) return create_with_dir(o);
  Maybe<gql::UUID> id;
  if (o.VyxID->Value) id = Some(*o.VyxID->Value);
  auto [resp, err] = o.API.Call(o.Op, gql::generated::CreateProject, id);
  if (err) return err;
  // A reply without an error can still hold a null project, which must be caught before its name
  // is read.
  auto [project, ok] = resp.vyxCreateProject.Unwrap();
  if (!ok) return E(o.Op, "Invalid Project creation response");
  // Recorded before printing, so an output error does not lose the name.
  pkg::create::RecordProjectName(o.Telemetry.get(), project.name);
  pkg::create::ProjectCreateDisplay d{.Name = project.name,
                                      .ProjectID = project.id.String(),
                                      .ConsoleURL = pkg::context::ConsoleURL(o.ConsoleHost, project.name)};
  if (Error e = pkg::create::PrintProjectCreated(o.Out, d, "Project")) return E(o.Op, e);
  return nullptr;
}

}  // namespace vyx::commands::resource::project
