/*
 * Lists the builds of a project or shows one of them. RunGet picks the path by whether a version
 * was given; each path fetches through its own query, turns the generated records into buildResp
 * with to_resp, and prints through the shared kStyle. The fetching functions report errors under
 * their own op and the printing functions add the run's op around them. Creation times stay text
 * in the record and are reformatted only for tables.
 */
#include "commands/resource/supergraphbuild/get.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/links.h"
#include "commands/resource/supergraphbuild/supergraphbuild.h"
#include "common/interror/interror.h"
#include "gql/generated/builds.h"
#include "pkg/context/context.h"
#include "util/timefmt.h"

namespace vyx::commands::resource::supergraphbuild {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;
namespace gen = gql::generated;

std::shared_ptr<Command> NewGetCmd(pkg::context::ExecutionContext* ec, std::function<Error(const GetOptions&)> run) {
  auto c = std::make_shared<Command>();
  c->Use = "supergraph-build [build-version]";
  c->Aliases = {"SupergraphBuild", "sb"};
  c->Short = "List SupergraphBuilds or get details of a specific one";
  c->Long = std::string("See docs here: ") + kDocsSupergraphBuilds;
  c->Example =
      " # View details of a SupergraphBuild in a Project\n"
      "   vyx get supergraph-build <build-version>\n"
      "\n"
      " # List all SupergraphBuilds of a Project\n"
      "   vyx get supergraph-build\n";
  c->Args = cmdutil::AtMostOneArg("Specify one SupergraphBuild version.");
  // A missing argument is valid here and is expected to arrive as an empty version, which RunGet
  // takes as a request for the list.
  c->Run = [ec, run = std::move(run)](Command& cmd, const ArgList& args) {
    GetOptions o{.Op = cmdutil::OpName(cmd, cmdutil::Hook::Run),
                 .Version = cmdutil::FirstArg(args),
                 .Out = cmdutil::PrinterOf(*ec),
                 .API = cmdutil::ControlPlaneOf(*ec),
                 .ProjectName = ec->ProjectName,
                 .Telemetry = ec->TelemetryEvent};
    return run ? run(o) : RunGet(o);
  };
  return c;
}

namespace {

// A template because the list and the describe queries return their own generated types; it needs
// only the fields read below.
template <class B>
buildResp to_resp(const B& b) {
  buildResp r;
  r.Version = b.version;
  // An absent description becomes an empty string, so the output keeps the field.
  r.Description = b.description.OrElse("");
  r.Fqdn = b.fqdn;
  // The query gives a collection, not a flag: at least one entry means the build is applied.
  r.IsApplied = !b.isApplied.empty();
  r.CreatedAt = b.created_at.String();
  return r;
}

// The creation time of a build for a table: RFC 1123, in the local zone when `local`.
std::string table_time(const std::string& rfc3339, bool local) {
  // Text that does not parse leaves the cell empty instead of failing the whole table. For
  // example, 2025-01-02T03:04:05.123Z parses and shows as Thursday 2 January 2025, 03:04:05, as
  // RFC 1123 has no fractions of a second.
  auto at = gql::Instant::Parse(rfc3339);
  if (!at.ok()) return "";
  return util::FormatRFC1123(local ? util::InLocalZone(*at) : *at);
}

// Shared by both forms of the command, so a record that cannot be encoded is reported with the
// same prefix for a list and for a single build.
const util::OutputStyle kStyle{util::kDefaultingToTable, 2, [](util::OutputFormat, const Error& err) {
                                 return EncodeFailure("Invalid SupergraphBuild get response: ", err);
                               }};

// A project without builds is a success with an empty vector, and its table then has the header
// and no rows.
Result<std::vector<listBuildResp>> list(const GetOptions& o) {
  const char* op = "commands.build.list.run";
  auto [resp, err] = o.API.Call(op, gen::ListBuildsByProjectName, o.ProjectName);
  if (err) return RequestFailure(op, err, "Get SupergraphBuilds failed: ", "");
  std::vector<listBuildResp> out;
  for (const auto& b : resp.builds) out.push_back(to_resp(b));
  return out;
}

Result<describeBuildResp> describe(const GetOptions& o) {
  const char* op = "commands.build.describe.run";
  auto [resp, err] = o.API.Call(op, gen::DescribeBuild, o.ProjectName, o.Version);
  if (err) return RequestFailure(op, err, "Get SupergraphBuild failed: ", ".");
  // The query returns a list, so the count decides: none means the version was not found, two or
  // more is an answer that cannot be trusted to name one build, and exactly one is converted.
  if (resp.vyx_build.empty()) return E(op, "Could not find SupergraphBuild information.");
  if (resp.vyx_build.size() > 1) return E(op, "Invalid get SupergraphBuild response.");
  return to_resp(resp.vyx_build.front());
}

Error listBuilds(const GetOptions& o) {
  auto builds = list(o);
  if (!builds.ok()) return E(o.Op, builds.error());
  // The row callback fills the table from `builds` by reference; the other formats encode the same
  // vector, with the creation time as it was sent.
  Error e = o.Out.Print(*builds, kStyle, [&builds](platform::term::Table& t) {
    t.SetHeader({"Build Version", "Is Applied", "FQDN", "Description", "Created At"});
    for (const auto& b : *builds) {
      t.Append({b.Version, b.IsApplied ? "true" : "false", b.Fqdn, b.Description, table_time(b.CreatedAt, true)});
    }
  });
  return e ? E(o.Op, e) : nullptr;
}

Error getSpecificBuild(const GetOptions& o) {
  // Recorded before the lookup, so the event has the version even when the build is not found.
  RecordVersion(o.Telemetry.get(), o.Version);
  auto build = describe(o);
  if (!build.ok()) return E(o.Op, build.error());
  const describeBuildResp& b = *build;
  Error e = o.Out.Print(b, kStyle, [&b](platform::term::Table& t) {
    util::LabelledRow(t, "Build Version", b.Version);
    util::LabelledRow(t, "FQDN", b.Fqdn);
    util::LabelledRow(t, "Description", b.Description);
    util::LabelledRow(t, "Is Applied", b.IsApplied ? "true" : "false");
    // Unlike the list, the single view keeps the zone of the sent time, hence false.
    util::LabelledRow(t, "Created At", table_time(b.CreatedAt, false));
  });
  return e ? E(o.Op, e) : nullptr;
}

}  // namespace

Error RunGet(const GetOptions& o) { return o.Version.empty() ? listBuilds(o) : getSpecificBuild(o); }

}  // namespace vyx::commands::resource::supergraphbuild
