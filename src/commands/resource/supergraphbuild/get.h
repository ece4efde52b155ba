// `vyx get supergraph-build [build-version]`: the builds of the project, or one of them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/base/errors.h"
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

struct GetOptions {
  std::string Op;       // of the run's errors
  std::string Version;  // the argument; empty: list
  util::Printer Out;
  util::ControlPlane API;
  std::string ProjectName;
  std::shared_ptr<pkg::telemetry::CliEvent> Telemetry = nullptr;  // receives the version; may be null
};

// The command; `run` replaces RunGet (tests).
std::shared_ptr<platform::cli::Command> NewGetCmd(pkg::context::ExecutionContext* ec,
                                                  std::function<Error(const GetOptions&)> run = nullptr);

// Lists the project's builds (JSON, YAML, else the table "Build Version", "Is Applied", "FQDN",
// "Description", "Created At" with times in the local zone) or shows the one named (five labelled
// rows, the time in the zone the control plane sent). An unknown format logs "Invalid output
// format, defaulting to table.".
Error RunGet(const GetOptions& o);

}  // namespace vyx::commands::resource::supergraphbuild
