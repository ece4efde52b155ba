// The services a real development-mode run drives, joined to the rest of the tool: each is made by
// a short function from what it uses. The supergraph build reuses the record of `build
// supergraph-manifest` (pkg::build::BuildServices); the connector builds, connector commands and
// link refreshes reuse the records of the connector commands, bound when the run starts; only the
// connector package preparation still runs on the execution context.
#pragma once

#include <memory>
#include <ostream>

#include "commands/dev/state.h"
#include "pkg/build/build.h"
#include "platform/term/spinner.h"

namespace vyx::pkg::telemetry {
class Config;
}

namespace vyx::commands::dev {

using pkg::context::ExecutionContext;

// The supergraph build on `build`; the created build's table is printed on `out` with `spinner`
// (may be null) paused.
std::function<Result<SupergraphBuild>(const std::string&, const ManifestRefTable&)> SupergraphBuildService(
    pkg::build::BuildServices build, std::shared_ptr<platform::term::Spinner> spinner, std::ostream* out);

// Sends a watch event of one supergraph build with `config`; nothing when there is none.
std::function<void(const std::string&, std::optional<std::map<std::string, nlohmann::json>>)> WatchEventService(
    std::shared_ptr<pkg::telemetry::Config> config);

// The build-context archive, ignore-file reading and matching of the content hash.
void SetHashServices(Services& s);

// The tool's connector builds, link refreshes, connector commands, supergraph builds, telemetry
// and build-context archives; `ec` must outlive the services.
Services DefaultServices(ExecutionContext& ec);

// The run record of `ec` as it is when the run starts: its logger, project loader, run context
// and DefaultServices.
std::shared_ptr<DevRun> NewDevRun(ExecutionContext& ec);

}  // namespace vyx::commands::dev
