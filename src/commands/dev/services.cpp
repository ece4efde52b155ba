/*
 * Binds development mode's service record to the command, build and telemetry code that does the
 * work. DefaultServices fills a Services with lambdas that mostly hold by value the narrower
 * record or handle they need, drawn from the ExecutionContext once at set-up. NewDevRun then joins
 * that record with a logger, project loader, fresh state and mailbox into the DevRun that the
 * start-up code and its tasks share.
 */
#include "commands/dev/services.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/connectorlink/link_update.h"
#include "commands/resource/connectormanifest/connector_build.h"
#include "commands/resource/connectormanifest/update.h"
#include "pkg/build/build.h"
#include "pkg/tarutil/tarutil.h"
#include "pkg/telemetry/telemetry.h"
#include "platform/ignore/ignore.h"

namespace vyx::commands::dev {

namespace {

namespace cmf = resource::connectormanifest;

// Turns an outcome carrying both an error and a result into a Result; the error wins, and the
// result is then dropped.
Result<BuildResult> built_or_error(pkg::build::BuildOutcome built) {
  if (built.Err) return built.Err;
  return std::move(built.Result);
}

// The connector's package prepared by `update connector-manifest`'s package store, its commands
// taken out for the tasks.
Result<ConnectorMetadata> prepare_connector(const cmf::UpdateServices& update, const std::string& hub_connector) {
  auto definition = update.PreparePackage(hub_connector);
  if (!definition) return definition.error();
  // The definition moves into a shared record, so copies of the metadata stay cheap and the
  // manifest watch can still reach the whole definition. Only the update and watch commands are
  // copied out, each left unset if the package lacks it.
  auto record = std::make_shared<pkg::metadata::ConnectorMetadataDefinition>(std::move(*definition));
  ConnectorMetadata m;
  const auto& commands = record->Commands.Val;
  if (commands.Update) m.Commands.Update = commands.Update->Val;
  if (commands.Watch) m.Commands.Watch = commands.Watch->Val;
  m.Definition = std::move(record);
  return m;
}

Error watchConnectorManifest(const cmf::UpdateServices& update, const std::string& link, const std::string& subgraph,
                             const ConnectorDetails& details, const ManifestPtr& manifest_at_start) {
  // Used when the manifest named no connector and Definition is null. Being static, it outlives
  // the call, and the conditional below can pick either object without copying a definition.
  static const pkg::metadata::ConnectorMetadataDefinition kNone;
  const auto& definition = details.connectorMetadata.Definition;
  const cmf::UpdateConnectorManifestParams params{.ConnectorManifestName = link, .Subgraph = subgraph, .Envs = {}};
  return params.ExecuteConnectorManifestWatch(update, details.cmDetails.ConnectorBuildContextPath, manifest_at_start,
                                              details.cmDetails.ConnectorManifest, definition ? *definition : kNone);
}

Error update_link(const resource::connectorlink::LinkServices& services, const std::string& link,
                 const std::string& subgraph, const std::shared_ptr<const BuildResult>& build) {
  resource::connectorlink::UpdateConnectorLinkParams params;
  params.ConnectorLinkName = link;
  params.Subgraph = subgraph;
  params.TrackEntities = true;
  // A null build, from a link with no connector, leaves BuildResult at its default; otherwise the
  // shared result is copied into the parameters.
  if (build) params.BuildResult = *build;
  return params.Run(services);
}

// The connector builds on the connector commands' record, and the printing of their results.
void set_connector_build_services(Services& s, ExecutionContext& ec) {
  // Both build lambdas keep their own copy of this record, so it may go out of scope when the
  // function returns.
  const cmf::BuildServices build = cmf::BuildServicesOf(ec);
  s.CloudBuild = [build](const std::string& subgraph, const sourcemap::ConnectorManifestDetails& details) {
    return built_or_error(cmf::DoCloudBuild(build, subgraph, {}, details));
  };
  s.EndpointsBuild = [build](const std::string& subgraph, const sourcemap::ConnectorManifestDetails& details) {
    return built_or_error(cmf::DoEndpointsBuild(build, subgraph, {}, details));
  };
  // Holds a share of the spinner, so the raw pointer passed to the printer stays valid for the
  // call.
  s.PrintBuild = [out = cmdutil::PrinterOf(ec), spinner = ec.Spinner](const BuildResult& result) {
    return cmf::PrintBuildOutput(out, spinner.get(), result);
  };
}

// The connector package preparation and the connector commands on `update connector-manifest`'s
// record, the link refreshes on `update data-connector-link`'s.
void set_connector_services(Services& s, ExecutionContext& ec) {
  // Copied into the three lambdas that prepare, update and watch, so they all work from the same
  // set of services.
  const cmf::UpdateServices update = cmf::UpdateServicesOf(ec);
  s.PrepareConnector = [update](const std::string& hub_connector) { return prepare_connector(update, hub_connector); };
  s.UpdateConnectorManifest = [update](const std::string& manifest, const std::string& subgraph) {
    const cmf::UpdateConnectorManifestParams params{
        .ConnectorManifestName = manifest, .Subgraph = subgraph, .Envs = {}};
    return params.Run(update);
  };
  s.WatchConnectorManifest = [update](const std::string& link, const std::string& subgraph,
                                      const ConnectorDetails& details, const ManifestPtr& manifest_at_start) {
    return watchConnectorManifest(update, link, subgraph, details, manifest_at_start);
  };
  s.UpdateLink = [services = resource::connectorlink::LinkServicesOf(ec)](
                     const std::string& link, const std::string& subgraph,
                     const std::shared_ptr<const BuildResult>& build) {
    return update_link(services, link, subgraph, build);
  };
}

}  // namespace

std::function<Result<SupergraphBuild>(const std::string&, const ManifestRefTable&)> SupergraphBuildService(
    pkg::build::BuildServices build, std::shared_ptr<platform::term::Spinner> spinner, std::ostream* out) {
  // The stream is held as a bare pointer: it must outlive this function object and every
  // SupergraphBuild whose Render is still to be called.
  return [build = std::move(build), spinner = std::move(spinner), out](
             const std::string& description, const ManifestRefTable& replacements) -> Result<SupergraphBuild> {
    pkg::build::CreateBuild params;
    params.Description = description;
    params.ManifestRefReplacer = replacements;
    auto resp = params.Run(build);
    if (!resp) return resp.error();
    // Shared because Render runs later, after this call has returned, and std::function needs a
    // copyable capture; the response lives as long as some copy of Render does.
    auto shown = std::make_shared<const pkg::build::CreateBuildResp>(std::move(*resp));
    return SupergraphBuild{shown->BuildVersion,
                           [spinner, out, shown] { pkg::build::RenderBuildCreateTable(spinner.get(), *out, *shown); }};
  };
}

std::function<void(const std::string&, std::optional<std::map<std::string, nlohmann::json>>)> WatchEventService(
    std::shared_ptr<pkg::telemetry::Config> config) {
  return [config = std::move(config)](const std::string& build_version,
                                      std::optional<std::map<std::string, nlohmann::json>> payload) {
    // Without a telemetry config the event is silently dropped, so callers can send without
    // checking.
    if (!config) return;
    pkg::telemetry::WatchEvent event(config);
    event.SupergraphBuildVersion = build_version;
    event.Payload = std::move(payload);
    event.Beam();
  };
}

// Needs no ExecutionContext, unlike the other setters, so the hashing services can be put on any
// Services record by themselves.
void SetHashServices(Services& s) {
  s.OpenHashArchive = [](platform::archive::Sink sink) {
    return pkg::tarutil::StreamWriter::Open(std::move(sink), pkg::tarutil::HeaderStyle::Minimal);
  };
  s.ReadIgnorePatterns = [](std::string_view text) { return platform::ignore::ReadAll(text); };
  s.NewIgnoreMatcher =
      [](const std::vector<std::string>& patterns) -> Result<std::function<bool(const std::string&)>> {
    // Patterns are compiled once here and a bad one is returned as an error; the function handed
    // back owns the matcher and can test many paths.
    auto m = platform::ignore::Matcher::New(patterns);
    if (!m) return m.error();
    return std::function<bool(const std::string&)>(
        [matcher = std::move(*m)](const std::string& path) { return matcher.MatchesOrParentMatches(path); });
  };
}

Services DefaultServices(ExecutionContext& ec) {
  Services s;
  set_connector_services(s, ec);
  set_connector_build_services(s, ec);
  s.CreateSupergraphBuild = SupergraphBuildService(pkg::build::ServicesOf(ec), ec.Spinner, ec.Stdout);
  s.SendWatchEvent = WatchEventService(ec.TelemetryConfig);
  SetHashServices(s);
  return s;
}

// The run keeps the address of the context's logger and its stdout pointer, so the
// ExecutionContext must outlive the run and every task sharing it. Each call makes a new state and
// mailbox, so two runs share neither.
std::shared_ptr<DevRun> NewDevRun(ExecutionContext& ec) {
  return std::make_shared<DevRun>(DevRun{.Log = &ec.Logger,
                                         .Project = pkg::metadata::entrypoint::LoaderOf(ec),
                                         .Context = ec.Context,
                                         .services = DefaultServices(ec),
                                         .timing = {},
                                         .state = std::make_shared<State>(),
                                         .mailbox = std::make_shared<StopMailbox>()});
}

}  // namespace vyx::commands::dev
