// `get connector-build [id]`: the platform's connector builds of one subgraph of the project in
// its environment "default": all of them, those of one connector manifest, or one by its id
// (optionally only its connector schema), as a table, JSON or YAML.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/errors.h"
#include "common/maybe.h"
#include "pkg/context/context.h"
#include "pkg/types/types.h"
#include "platform/cli/command.h"
#include "platform/uuid/uuid.h"

namespace vyx::commands::resource::connectorbuild {

struct getConnectorBuildParams {
  std::string Environment;    // set to "default" by the run
  std::string Subgraph;       // --subgraph, else the project's only subgraph
  std::string ConnectorName;  // --connector-manifest
  std::string ProjectName;    // from the context
  std::optional<platform::uuid::UUID> ConnectorBuildID;
  bool ShowSchema = false;  // --schema
};

// One printed build.
struct listBuildResponse {
  std::string CreationTime;  // "02 Jan 06 15:04 ZONE" in the local zone
  std::string ConnectorBuildID;
  std::string ConnectorManifest;
  common::Maybe<std::string> ReadURL;
  common::Maybe<std::string> WriteURL;
  std::string Status;
  std::string Connector;  // "namespace/name:version"
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"creationTime", &listBuildResponse::CreationTime},
                      pkg::types::Field{"connectorBuildID", &listBuildResponse::ConnectorBuildID},
                      pkg::types::Field{"connectorManifest", &listBuildResponse::ConnectorManifest},
                      pkg::types::Field{"readURL", &listBuildResponse::ReadURL},
                      pkg::types::Field{"writeURL", &listBuildResponse::WriteURL},
                      pkg::types::Field{"status", &listBuildResponse::Status},
                      pkg::types::Field{"connector", &listBuildResponse::Connector}};
  }
  bool operator==(const listBuildResponse&) const = default;
};

// The read and write URLs of a build record: from its "urls" object when present (each absent
// when its entry is missing or not a text), else both its "url".
std::pair<common::Maybe<std::string>, common::Maybe<std::string>> getSingleOrReadWriteURL(
    const common::Maybe<nlohmann::json>& urls, const common::Maybe<std::string>& url);

// Runs the query the parameters choose and prints its result.
Error RunGetConnectorBuild(pkg::context::ExecutionContext& ec, getConnectorBuildParams& p);

// The command `get connector-build`, with its own persistent pre-run (no login check); `run`
// replaces RunGetConnectorBuild (tests).
std::shared_ptr<platform::cli::Command> GetCmd(
    pkg::context::ExecutionContext* ec,
    std::function<Error(pkg::context::ExecutionContext&, getConnectorBuildParams&)> run = nullptr);

}  // namespace vyx::commands::resource::connectorbuild
