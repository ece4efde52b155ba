/*
 * Defines the command that creates a SupergraphBuild and the function that runs it. Flags write
 * into one shared CreateBuild record; the pre-run uses it to decide whether an unusable project
 * file matters, and the run copies it into BuildOptions together with the services of the context.
 * RunBuild then executes the build under a spinner and either writes the metadata of a dry run or
 * records the version and prints the result.
 */
#include "commands/resource/supergraphmanifest/build.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/connectormanifest/connector_build.h"
#include "commands/resource/links.h"
#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "pkg/telemetry/telemetry.h"
#include "util/control_plane.h"
#include "util/spinner.h"
#include "util/util.h"

namespace vyx::commands::resource::supergraphmanifest {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

const char* const kBuildExample =
    " # Create a SupergraphBuild using the default SupergraphManifest defined in zorvin.yaml\n"
    "   vyx build supergraph-manifest\n"
    "\n"
    " # Create a SupergraphBuild with an alternate SupergraphManifest\n"
    "   vyx build supergraph-manifest --supergraph-manifest prod --description \"build for prod\"\n"
    "\n"
    " # Create a SupergraphBuild with specified ENV vars. (Environment variable names should be prefixed with "
    "'supergraph' or with the name of the subgraph followed by a dot(.))\n"
    "   vyx build supergraph-manifest -e supergraph.JWT_TOKEN=<jwt-token> -e app.CONNECTOR_URL=http://localhost:8080\n"
    "\n"
    " # Create a SupergraphBuild if zorvin.yaml is not present in the current working directory\n"
    "   vyx build supergraph-manifest --dir <path-to-zorvin.yaml-file>\n"
    "\n"
    " # Create a SupergraphBuild with metadata.json file\n"
    "   vyx build supergraph-manifest --metadata-from-file <path-to-metadata.json-file> --description \"build using "
    "metadata file\"\n";

std::shared_ptr<Command> BuildCmd(pkg::context::ExecutionContext* ec, std::function<Error(const BuildOptions&)> run) {
  // The flag values; the record is filled from them when the run starts.
  auto flags = std::make_shared<pkg::build::CreateBuild>();
  auto c = std::make_shared<Command>();
  c->Use = "supergraph-manifest";
  c->Aliases = {"sm", "SupergraphManifest"};
  c->Short = "Create a new SupergraphBuild";
  c->Long = std::string("See documentation at: ") + kDocsSupergraphBuilds;
  c->Example = kBuildExample;
  // Positional arguments are accepted and ignored: neither hook names its argument list.
  c->Args = platform::cli::ArbitraryArgs();
  auto& f = c->Flags();
  // The flags are bound to the addresses of this record's fields. Both hooks hold the shared
  // pointer, which keeps the record alive after this function returns.
  pkg::build::CreateBuild& p = *flags;
  f.StringVar(&p.Description, "description", "d", "", "(Optional) description about the build");
  f.BoolVar(&p.DryRun, "dry-run", "", false,
            "Prints the metadata JSON used to create the SupergraphBuild. No SupergraphBuild artifact is generated");
  f.StringVar(&p.MetadataFromFile, "metadata-from-file", "", "",
              "(Optional) Path to a metadata JSON file to create the SupergraphBuild from, instead of the local "
              "project");
  (void)f.MarkDirname("metadata-from-file");
  f.StringListVar(&p.Envs, "env", "e", {},
                  "Set environment variables. Environment variable name should be prefixed with 'supergraph' or "
                  "with the name of the Subgraph followed by a dot(.)");
  c->PreRun = [ec, flags](Command& cmd, const ArgList&) -> Error {
    // Why the project file found cannot be used, if one was found.
    Error unusable = ec->ZorvinProjectConfig ? ec->ZorvinProjectConfig->Validate() : ec->ProjectConfigErr;
    // Of the cases to tell apart, this is no project file at all. A file that loaded but fails
    // validation, or one that could not be read, leaves its reason in `unusable`; a loaded and
    // valid one leaves it null.
    if (!ec->ZorvinProjectConfig && !unusable) {
      // None at all is for the run to tell (a build from a metadata file needs none).
      ec->Logger.Debug().Msg("Project directory/zorvin.yaml not found");
      return nullptr;
    }
    if (!unusable) return nullptr;
    // A build from a metadata file needs no project: a project file above that cannot be used
    // does not stop it. The build of the project stops on it, with its reason.
    if (flags->MetadataFromFile.empty()) return E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), unusable);
    ec->Logger.Debug().Msg("zorvin.yaml not used: " + common::TextOf(unusable));
    return nullptr;
  };
  c->Run = [ec, flags, run = std::move(run)](Command& cmd, const ArgList&) {
    // Works on a copy, so the settings added below do not end up in the record that the flags
    // write to.
    pkg::build::CreateBuild params = *flags;
    // Leaves the dry-run text to RunBuild, which writes it once the spinner is gone.
    params.DryRunTextLater = true;
    params.BuildConnector = connectormanifest::ConnectorBuilderOf(connectormanifest::BuildServicesOf(*ec));
    const BuildOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                         .Params = std::move(params),
                         .Out = cmdutil::PrinterOf(*ec),
                         .Spinner = ec->Spinner,
                         .Telemetry = ec->TelemetryEvent,
                         .Build = pkg::build::ServicesOf(*ec)};
    return run ? run(o) : RunBuild(o);
  };
  return c;
}

Error RunBuild(const BuildOptions& o) {
  // The result needs a value before the inner scope assigns it; this error is replaced as soon as
  // Run returns.
  Result<pkg::build::CreateBuildResp> r = common::New("the build did not run");
  {
    // The inner scope ends the spinner's display before anything is printed, so the two do not mix
    // on the terminal.
    util::SpinnerShown shown(o.Spinner.get());
    r = o.Params.Run(o.Build);
  }
  if (!r.ok()) return E(o.Op, r.error());
  // Returns before the telemetry and the format handling below, so a dry run records no version
  // and ignores the chosen output format.
  if (o.Params.DryRun) {
    r->WriteMetadata(*o.Out.Out);
    *o.Out.Out << "\n";
    o.Out.Out->flush();
    return nullptr;
  }
  // An empty version is left off the event, as is everything when there is no event.
  if (!r->BuildVersion.empty() && o.Telemetry) o.Telemetry->AddPayload("build_version", r->BuildVersion);
  util::OutputStyle style;
  // The run's op is added here, inside the encoding callback, so the result of Print below is
  // returned without another wrap.
  style.OnEncodeError = [&o](util::OutputFormat, const Error& err) {
    return E(o.Op, common::Wrap("Invalid SupergraphBuild response: " + common::TextOf(err) + ".", err));
  };
  return o.Out.Print(*r, style, [&r](platform::term::Table& t) { pkg::build::FillBuildCreateTable(t, *r); });
}

}  // namespace vyx::commands::resource::supergraphmanifest
