#include "commands/dev/services.h"

#include "commands/resource/connectormanifest/connector_build.h"
#include "pkg/build/build.h"
#include "pkg/tarutil/tarutil.h"
#include "pkg/telemetry/telemetry.h"
#include "platform/ignore/ignore.h"

namespace vyx::commands::dev {

namespace {

// The failure of a service this build does not carry.
Error missing(const char* what) { return common::Errorf("{} is not available in this build of vyx", what); }

namespace cm = resource::connectormanifest;

Result<BuildResult> kept(cm::BuildOutcome built) {
  if (built.Err) return built.Err;
  return BuildResult{built.Result.BuildID, built.Result.BuildURL, built.Result.BuildCreationTime};
}

}  // namespace

Services DefaultServices() {
  Services s;
  s.PrepareConnector = [](ExecutionContext&, const std::string&) -> Result<ConnectorMetadata> {
    return missing("installing hub connectors");
  };
  s.UpdateConnectorManifest = [](ExecutionContext&, const std::string&, const std::string&) -> Error {
    return missing("running connector update commands");
  };
  s.WatchConnectorManifest = [](ExecutionContext&, const std::string&, const std::string&, const ConnectorDetails&,
                                const ManifestPtr&) -> Error { return missing("running connector watch commands"); };
  s.CloudBuild = [](ExecutionContext& ec, const std::string& name, const std::string& subgraph,
                    const ManifestPtr& manifest, const sourcemap::ConnectorManifestDetails& details) {
    return kept(cm::DoCloudBuild(ec, name, subgraph, {}, manifest, details));
  };
  s.EndpointsBuild = [](ExecutionContext& ec, const std::string& name, const std::string& subgraph,
                        const sourcemap::ConnectorManifestDetails& details) {
    return kept(cm::DoEndpointsBuild(ec, name, subgraph, {}, details));
  };
  s.PrintBuild = [](ExecutionContext& ec, const BuildResult& b) -> Error {
    return cm::PrintBuildOutput(ec, cm::BuildResult{b.BuildID, b.BuildURL, b.BuildCreationTime});
  };
  s.UpdateLink = [](ExecutionContext&, const std::string&, const std::string&,
                    const std::shared_ptr<const BuildResult>&) -> Error {
    return missing("refreshing data connector links");
  };
  s.CreateSupergraphBuild = [](ExecutionContext& ec, const std::string& description,
                               const ManifestRefTable& replacements) -> Result<SupergraphBuild> {
    pkg::build::CreateBuild params;
    params.Description = description;
    params.ManifestRefReplacer = replacements;
    auto resp = params.Run(ec);
    if (!resp) return resp.error();
    auto shown = std::make_shared<const pkg::build::CreateBuildResp>(std::move(*resp));
    return SupergraphBuild{shown->BuildVersion, [&ec, shown] { pkg::build::RenderBuildCreateTable(ec, *shown); }};
  };
  s.ArchiveForHash = [](const std::vector<std::pair<std::string, std::string>>& files) -> Result<std::string> {
    std::vector<pkg::tarutil::File> members;
    members.reserve(files.size());
    for (const auto& [path, content] : files) members.push_back({path, std::nullopt, content});
    return pkg::tarutil::CreateTarForDev(members);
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
