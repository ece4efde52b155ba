#include "commands/resource/supergraphbuild/supergraphbuild.h"

#include <fmt/format.h>

#include "common/interror/interror.h"
#include "common/quote.h"
#include "gql/generated/builds.h"
#include "pkg/context/context.h"
#include "pkg/telemetry/telemetry.h"
#include "platform/cli/command.h"
#include "util/cmdprompter/cmdprompter.h"
#include "util/printer.h"
#include "util/timefmt.h"
#include "util/util.h"

namespace vyx::commands::resource::supergraphbuild {

using common::interror::E;
namespace gen = gql::generated;

namespace {

const platform::term::CellColor kBold = {1};

// Records the build version on the run's telemetry event.
void record_version(ExecutionContext* ec, const std::string& version) {
  if (ec->TelemetryEvent) ec->TelemetryEvent->AddPayload("build_version", version);
}

// A control-plane failure: the invalid-token text, else `wrap` around the error.
Error request_error(const char* op, const Error& err, const char* wrap_prefix, const char* wrap_suffix) {
  if (gql::IsInvalidToken(err)) return E(op, util::InvalidPat());
  return E(op, common::Wrap(std::string(wrap_prefix) + common::TextOf(err) + wrap_suffix, err));
}

template <class B>
buildResp to_resp(const B& b) {
  buildResp r;
  r.Version = b.version;
  r.Description = b.description.OrElse("");
  r.Fqdn = b.fqdn;
  r.IsApplied = !b.isApplied.empty();
  r.CreatedAt = b.created_at.String();
  return r;
}

Result<applyBuildResp> runApply(ExecutionContext* ec, const std::string& version) {
  const char* op = "commands.build.apply.run";
  record_version(ec, version);
  auto [resp, err] = gen::ApplyBuild(ec->Context, *ec->QuarnClient, version, ec->ProjectName);
  if (err) return request_error(op, err, "Apply SupergraphBuild failed: ", "");
  if (!resp.vyxApplyMetadata.HasValue()) return E(op, "Invalid apply SupergraphBuild response");
  return applyBuildResp{resp.vyxApplyMetadata.Unwrap().first.graphql_api_endpoint};
}

Error runDelete(ExecutionContext* ec, const std::string& version) {
  const char* op = "commands.build.delete.run";
  record_version(ec, version);
  auto [resp, err] = gen::DeleteBuild(ec->Context, *ec->QuarnClient, version, ec->ProjectName);
  if (err) return request_error(op, err, "Delete SupergraphBuild failed: ", ".");
  if (!resp.vyxDeleteBuild.HasValue()) return E(op, "Invalid delete SupergraphBuild response.");
  if (resp.vyxDeleteBuild.Unwrap().first.message != "success") return E(op, "Delete SupergraphBuild failed.");
  return nullptr;
}

Result<std::vector<listBuildResp>> runList(ExecutionContext* ec) {
  const char* op = "commands.build.list.run";
  auto [resp, err] = gen::ListBuildsByProjectName(ec->Context, *ec->QuarnClient, ec->ProjectName);
  if (err) return request_error(op, err, "Get SupergraphBuilds failed: ", "");
  std::vector<listBuildResp> out;
  for (const auto& b : resp.builds) out.push_back(to_resp(b));
  return out;
}

Result<describeBuildResp> runDescribe(ExecutionContext* ec, const std::string& version) {
  const char* op = "commands.build.describe.run";
  record_version(ec, version);
  auto [resp, err] = gen::DescribeBuild(ec->Context, *ec->QuarnClient, ec->ProjectName, version);
  if (err) return request_error(op, err, "Get SupergraphBuild failed: ", ".");
  if (resp.vyx_build.empty()) return E(op, "Could not find SupergraphBuild information.");
  if (resp.vyx_build.size() > 1) return E(op, "Invalid get SupergraphBuild response.");
  return to_resp(resp.vyx_build.front());
}

template <class T>
Error print_encoded(ExecutionContext* ec, util::OutputFormat f, const T& v, const std::string& op,
                    const char* encode_prefix) {
  Error err = f == util::OutputFormat::JSON ? util::PrintJSON(*ec->Stdout, v, 2) : util::PrintYAML(*ec->Stdout, v);
  if (err) return E(op, common::Wrap(encode_prefix + common::TextOf(err) + ".", err));
  return nullptr;
}

// The list table: header and one row per build, times in the local zone.
void list_table(ExecutionContext* ec, const std::vector<listBuildResp>& builds) {
  auto t = util::NewTableWriter(*ec->Stdout);
  t.SetHeader({"Build Version", "Is Applied", "FQDN", "Description", "Created At"});
  for (const auto& b : builds) {
    std::string when;
    if (auto at = gql::Instant::Parse(b.CreatedAt); at.ok()) when = util::FormatRFC1123(util::InLocalZone(*at));
    t.Append({b.Version, b.IsApplied ? "true" : "false", b.Fqdn, b.Description, when});
  }
  t.Render();
}

// The describe table: five labelled rows, the time in the zone the control plane sent.
void describe_table(ExecutionContext* ec, const describeBuildResp& b) {
  auto t = util::NewTableWriter(*ec->Stdout);
  std::string when;
  if (auto at = gql::Instant::Parse(b.CreatedAt); at.ok()) when = util::FormatRFC1123(*at);
  t.Rich({"Build Version", b.Version}, {kBold, {}});
  t.Rich({"FQDN", b.Fqdn}, {kBold, {}});
  t.Rich({"Description", b.Description}, {kBold, {}});
  t.Rich({"Is Applied", b.IsApplied ? "true" : "false"}, {kBold, {}});
  t.Rich({"Created At", when}, {kBold, {}});
  t.Render();
}

Error listBuilds(platform::cli::Command& cmd, ExecutionContext* ec) {
  const std::string op = util::GenOpName(cmd, "RunE");
  ec->Spinner->Start();
  auto builds = runList(ec);
  ec->Spinner->Stop();
  if (!builds.ok()) return E(op, builds.error());
  auto f = util::ParseOutputFormat(ec->OutPutFormat, &ec->Logger, "Invalid output format, defaulting to table.");
  if (f != util::OutputFormat::Table) return print_encoded(ec, f, *builds, op, "Invalid SupergraphBuild get response: ");
  list_table(ec, *builds);
  return nullptr;
}

Error getSpecificBuild(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& version) {
  const std::string op = util::GenOpName(cmd, "RunE");
  ec->Spinner->Start();
  auto build = runDescribe(ec, version);
  ec->Spinner->Stop();
  if (!build.ok()) return E(op, build.error());
  auto f = util::ParseOutputFormat(ec->OutPutFormat, &ec->Logger, "Invalid output format, defaulting to table.");
  if (f != util::OutputFormat::Table) return print_encoded(ec, f, *build, op, "Invalid SupergraphBuild get response: ");
  describe_table(ec, *build);
  return nullptr;
}

}  // namespace

Error RunApply(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& version) {
  const std::string op = util::GenOpName(cmd, "RunE");
  ec->Spinner->Start();
  auto resp = runApply(ec, version);
  ec->Spinner->Stop();
  if (!resp.ok()) return E(op, resp.error());
  auto f = util::ParseOutputFormat(ec->OutPutFormat, &ec->Logger, "Invalid output format, defaulting to table");
  if (f != util::OutputFormat::Table) return print_encoded(ec, f, *resp, op, "Invalid SupergraphBuild apply response: ");
  auto t = util::NewTableWriter(*ec->Stdout);
  t.Rich({"API URL", resp->GqlApiUrl}, {kBold, {}});
  t.Render();
  return nullptr;
}

Error RunDelete(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& version) {
  const std::string op = util::GenOpName(cmd, "RunE");
  if (ec->ProjectName.empty()) return common::New("Specify a Project name using --project.");
  if (Error err = util::cmdprompter::ConfirmDeleteResource(*ec, "SupergraphBuild", version)) {
    if (common::Is(err, util::cmdprompter::ErrOperationCancelled)) {
      ec->Logger.Info().Msg(common::TextOf(err));
      return nullptr;
    }
    return err;
  }
  ec->Spinner->Start();
  Error err = runDelete(ec, version);
  ec->Spinner->Stop();
  if (err) return E(op, err);
  *ec->Stdout << "SupergraphBuild " << common::Quote(version) << " deleted successfully.\n";
  ec->Stdout->flush();
  return nullptr;
}

Error RunGet(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& version) {
  if (version.empty()) return listBuilds(cmd, ec);
  record_version(ec, version);
  return getSpecificBuild(cmd, ec, version);
}

}  // namespace vyx::commands::resource::supergraphbuild
