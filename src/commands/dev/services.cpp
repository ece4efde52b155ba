#include "commands/dev/services.h"

#include "pkg/build/build.h"
#include "pkg/telemetry/telemetry.h"

namespace vyx::commands::dev {

namespace {

// The failure of a service this build does not carry.
Error missing(const char* what) { return common::Errorf("{} is not available in this build of vyx", what); }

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
  s.CloudBuild = [](ExecutionContext&, const std::string&, const std::string&, const ManifestPtr&,
                    const sourcemap::ConnectorManifestDetails&) -> Result<BuildResult> {
    return missing("building cloud connectors");
  };
  s.EndpointsBuild = [](ExecutionContext&, const std::string&, const std::string&,
                        const sourcemap::ConnectorManifestDetails&) -> Result<BuildResult> {
    return missing("building endpoint connectors");
  };
  s.PrintBuild = [](ExecutionContext&, const BuildResult&) -> Error { return missing("printing connector builds"); };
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
  s.ArchiveForHash = [](const std::vector<std::pair<std::string, std::string>>&) -> Result<std::string> {
    return missing("archiving build contexts");
  };
  s.ReadIgnorePatterns = [](std::string_view) -> Result<std::vector<std::string>> {
    return missing("reading .buildignore files");
  };
  s.NewIgnoreMatcher = [](const std::vector<std::string>&) -> Result<std::function<bool(const std::string&)>> {
    return missing("matching .buildignore patterns");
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
