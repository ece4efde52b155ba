// `vyx get connector-build [id]`: the platform's connector builds of one subgraph of the project
// in its environment "default": all of them, those of one connector manifest, or one by its id
// (optionally only its connector schema), as a table, JSON or YAML.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "common/base/errors.h"
#include "common/maybe.h"
#include "common/maybe_codec.h"
#include "platform/cli/command.h"
#include "platform/uuid/uuid.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::connectorbuild {

struct getConnectorBuildParams {
  std::string Op;                      // of the run's errors
  std::string Environment = "default";  // no flag sets it
  std::string Subgraph;                // --subgraph, else the project's only subgraph
  std::string ConnectorName{};         // --connector-manifest
  std::string ProjectName;
  std::optional<platform::uuid::UUID> ConnectorBuildID{};  // the argument
  bool ShowSchema = false;                               // --schema
  util::Printer Out;
  util::ControlPlane API;
};

// One printed build.
struct listBuildResponse {
  std::string CreationTime;  // "02 Jan 06 15:04 ZONE" in the local zone
  std::string ConnectorBuildID;
  std::string ConnectorManifest;
  common::Maybe<std::string> ReadURL;   // null when absent
  common::Maybe<std::string> WriteURL;  // null when absent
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

// The command, with its own persistent pre-run in place of the verb's: `root_pre_run` (may be
// null), then the project name ("Project name needs to be specified ..."); no login check. Its
// pre-run reads the id ("Invalid ID: ..."), refuses --schema without an id, chooses the subgraph
// ("Specify subgraph with --subgraph") and refuses an id together with --connector-manifest.
// `run` replaces RunGet (tests).
std::shared_ptr<platform::cli::Command> GetCmd(pkg::context::ExecutionContext* ec,
                                                  platform::cli::Hook root_pre_run = nullptr,
                                                  std::function<Error(const getConnectorBuildParams&)> run = nullptr);

// Resolves the project's, subgraph's and environment's ids, runs the query the options choose and
// prints its result: the list (JSON, YAML, else the table "Creation Time", "ConnectorBuild ID",
// "ConnectorManifest", "Read URL", "Write URL", "Status", "Connector"), one build (seven labelled
// rows), or with ShowSchema the build's schema (JSON indented by one space, sorted keys, "null"
// when it has none). An unknown format logs "Invalid output format, defaulting to table".
Error RunGet(const getConnectorBuildParams& o);

// The read and write URLs of a build record: from its "urls" object when present (each absent
// when its entry is missing or not a text), else both its "url".
std::pair<common::Maybe<std::string>, common::Maybe<std::string>> getSingleOrReadWriteURL(
    const common::Maybe<nlohmann::json>& urls, const common::Maybe<std::string>& url);

}  // namespace vyx::commands::resource::connectorbuild
