// `vyx apply supergraph-build <build-version>`: makes a build the one its project serves.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
#include "pkg/types/types.h"
#include "platform/cli/command.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::pkg::context {
class ExecutionContext;
}
namespace vyx::pkg::telemetry {
class CliEvent;
}

namespace vyx::commands::resource::supergraphbuild {

// The example of the command, which the `apply` verb shows too.
inline constexpr const char kApplyExample[] =
    " # Apply a SupergraphBuild to its Project on Zorvin VYX\n"
    "   vyx apply supergraph-build <build-version>\n";

struct applyBuildResp {
  std::string GqlApiUrl;
  static constexpr auto Fields() { return std::tuple{pkg::types::Field{"api_url", &applyBuildResp::GqlApiUrl}}; }
};

struct applyBuildParams {
  std::string Op;       // of the run's errors
  std::string Version;  // the argument
  util::Printer Out;
  util::ControlPlane API;
  std::string ProjectName;
  std::shared_ptr<pkg::telemetry::CliEvent> Telemetry = nullptr;  // receives the version; may be null
};

// The command; `run` replaces RunApply (tests).
std::shared_ptr<platform::cli::Command> NewApplyCmd(pkg::context::ExecutionContext* ec,
                                                    std::function<Error(const applyBuildParams&)> run = nullptr);

// Applies the build and prints the API's address (JSON, YAML, else the one-row table "API URL";
// an unknown format logs "Invalid output format, defaulting to table").
Error RunApply(const applyBuildParams& o);

}  // namespace vyx::commands::resource::supergraphbuild
