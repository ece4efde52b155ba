#include "commands/dev/services.h"

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/connectorlink/link_update.h"
#include "commands/resource/connectormanifest/connector_build.h"
#include "commands/resource/connectormanifest/update.h"
#include "pkg/build/build.h"
#include "pkg/connector/prereqs.h"
#include "pkg/tarutil/tarutil.h"
#include "pkg/telemetry/telemetry.h"
#include "platform/ignore/ignore.h"

namespace vyx::commands::dev {

namespace {

namespace cm = resource::connectormanifest;

Result<BuildResult> kept(pkg::build::BuildOutcome built) {
  if (built.Err) return built.Err;
  return std::move(built.Result);
}

}  // namespace

Services DefaultServices() {
  Services s;
  s.PrepareConnector = [](ExecutionContext& ec, const std::string& hub_connector) -> Result<ConnectorMetadata> {
    auto record = std::make_shared<pkg::metadata::ConnectorMetadataDefinition>();
    auto dir = pkg::connector::PreparePreReqsAndReadConnectorMetadata(ec, hub_connector, record.get());
    if (!dir) return dir.error();
    ConnectorMetadata m;
    const auto& commands = record->Commands.Val;
    if (commands.Update) m.Commands.Update = commands.Update->Val;
    if (commands.Watch) m.Commands.Watch = commands.Watch->Val;
    m.Definition = std::move(record);
    return m;
  };
  s.UpdateConnectorManifest = [](ExecutionContext& ec, const std::string& manifest, const std::string& subgraph) {
    const cm::UpdateConnectorManifestParams params{
        .ConnectorManifestName = manifest, .Subgraph = subgraph, .Envs = {}};
    return params.Run(cm::UpdateServicesOf(ec));
  };
  s.WatchConnectorManifest = [](ExecutionContext& ec, const std::string& link, const std::string& subgraph,
                                const ConnectorDetails& details, const ManifestPtr& manifest_at_start) -> Error {
    static const pkg::metadata::ConnectorMetadataDefinition kNone;
    const auto* definition =
        static_cast<const pkg::metadata::ConnectorMetadataDefinition*>(details.connectorMetadata.Definition.get());
    const cm::UpdateConnectorManifestParams params{
        .ConnectorManifestName = link, .Subgraph = subgraph, .Envs = {}};
    return params.ExecuteConnectorManifestWatch(
        cm::UpdateServicesOf(ec), details.cmDetails.ConnectorBuildContextPath, manifest_at_start,
        details.cmDetails.ConnectorManifest,
        definition ? *definition : kNone);
  };
  s.CloudBuild = [](ExecutionContext& ec, const std::string& name, const std::string& subgraph,
                    const ManifestPtr& manifest, const sourcemap::ConnectorManifestDetails& details) {
    (void)name;
    (void)manifest;
    return kept(cm::DoCloudBuild(cm::BuildServicesOf(ec), subgraph, {}, details));
  };
  s.EndpointsBuild = [](ExecutionContext& ec, const std::string& name, const std::string& subgraph,
                        const sourcemap::ConnectorManifestDetails& details) {
    (void)name;
    return kept(cm::DoEndpointsBuild(cm::BuildServicesOf(ec), subgraph, {}, details));
  };
  s.PrintBuild = [](ExecutionContext& ec, const BuildResult& result) {
    return cm::PrintBuildOutput(cmdutil::PrinterOf(ec), ec.Spinner.get(), result);
  };
  s.UpdateLink = [](ExecutionContext& ec, const std::string& link, const std::string& subgraph,
                    const std::shared_ptr<const BuildResult>& build) -> Error {
    resource::connectorlink::UpdateConnectorLinkParams params;
    params.ConnectorLinkName = link;
    params.Subgraph = subgraph;
    params.TrackEntities = true;
    if (build) params.BuildResult = *build;
    return params.Run(ec);
  };
  s.CreateSupergraphBuild = [](ExecutionContext& ec, const std::string& description,
                               const ManifestRefTable& replacements) -> Result<SupergraphBuild> {
    pkg::build::CreateBuild params;
    params.Description = description;
    params.ManifestRefReplacer = replacements;
    auto resp = params.Run(pkg::build::ServicesOf(ec));
    if (!resp) return resp.error();
    auto shown = std::make_shared<const pkg::build::CreateBuildResp>(std::move(*resp));
    return SupergraphBuild{shown->BuildVersion,
                           [&ec, shown] { pkg::build::RenderBuildCreateTable(ec.Spinner.get(), *ec.Stdout, *shown); }};
  };
  s.OpenHashArchive = [](platform::archive::Sink sink) {
    return pkg::tarutil::StreamWriter::Open(std::move(sink), pkg::tarutil::HeaderStyle::Minimal);
  };
  s.ReadIgnorePatterns = [](std::string_view text) { return platform::ignore::ReadAll(text); };
  s.NewIgnoreMatcher =
      [](const std::vector<std::string>& patterns) -> Result<std::function<bool(const std::string&)>> {
    auto m = platform::ignore::Matcher::New(patterns);
    if (!m) return m.error();
    return std::function<bool(const std::string&)>(
        [matcher = std::move(*m)](const std::string& path) { return matcher.MatchesOrParentMatches(path); });
  };
  s.SendWatchEvent = [](ExecutionContext& ec, const std::string& build_version,
                        std::optional<std::map<std::string, nlohmann::json>> payload) {
    if (!ec.TelemetryConfig) return;
    pkg::telemetry::WatchEvent event(ec.TelemetryConfig);
    event.SupergraphBuildVersion = build_version;
    event.Payload = std::move(payload);
    event.Beam();
  };
  return s;
}

}  // namespace vyx::commands::dev
