// Development mode's shared state: the connector map with its lock, the records its tasks pass
// around, the stop mailbox on which a task's failure (or a signal) reaches the run function, the
// crash recovery that wraps every task, and the services that development mode drives (builds,
// link refreshes, connector commands, supergraph builds), gathered in one record so that tests can
// hand in fakes. Nothing here holds the execution context: the command's constructor fills the
// records from it (services.h).
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/metadata/link.h"
#include "common/metadata/sourcemap/sourcemap.h"
#include "common/logger.h"
#include "pkg/build/build.h"
#include "pkg/context/context.h"
#include "pkg/metadata/connector_metadata.h"
#include "pkg/metadata/entrypoint/loader.h"
#include "pkg/tarutil/tarutil.h"
#include "platform/archive/archive.h"
#include "platform/fswatch/fswatch.h"
#include "platform/runctx/runctx.h"

namespace vyx::commands::dev {

namespace sourcemap = common::metadata::sourcemap;
using ManifestPtr = std::shared_ptr<sourcemap::SourceMappedSupergraphManifest>;

// ----- what development mode keeps of the services it drives -----

// The result of a connector build; the connector map keeps the latest successful one.
using pkg::build::BuildResult;

// The commands a hub connector package declares.
struct ConnectorCommands {
  std::optional<std::string> Update;
  std::optional<std::string> Watch;
};

// The parts of a hub connector package's metadata that development mode reads; empty when the
// connector manifest names no hub connector.
struct ConnectorMetadata {
  ConnectorCommands Commands;
  // The package's whole metadata, handed back to the connector commands as it came; null when
  // none was read.
  std::shared_ptr<const pkg::metadata::ConnectorMetadataDefinition> Definition;
};

// The table of ready connector URLs a supergraph build uses.
using pkg::build::ConnLinkIdentifier;
using pkg::build::ManifestRefTable;

// A created supergraph build: its version, and the printing of its table.
struct SupergraphBuild {
  std::string BuildVersion;
  std::function<void()> Render;
};

// ----- the connector map -----

struct ConnectorID {
  std::string subgraphName;
  std::string connectorLinkName;
  auto operator<=>(const ConnectorID&) const = default;
};

struct ConnectorDetails {
  std::shared_ptr<const BuildResult> buildResult;
  ConnectorMetadata connectorMetadata;
  sourcemap::ConnectorManifestDetails cmDetails;
  std::shared_ptr<platform::fswatch::Watcher> fileWatcher;
};

using ConnectorMap = std::map<ConnectorID, ConnectorDetails>;

// The connector map of one run and the lock that guards every access to it once InitialiseDev
// has returned. Nothing slow is done while holding the lock.
struct State {
  std::mutex mu;
  ConnectorMap connectors;
};

// The URL table of every entry whose build result has a URL (the caller holds the lock).
ManifestRefTable ReplacementsOf(const ConnectorMap& m);

// ----- stopping -----

// What a task reports to the run function.
struct devError {
  Error err;
  std::optional<pkg::context::InternalPanic> internalPanic;
};

// The error queue (room for one devError) and the signal queue, waited on together.
class StopMailbox {
 public:
  // Puts `e` in the error slot. Only the first error is ever acted on, so a later one, which
  // would wait for ever on the full slot, is dropped.
  void PutError(devError e);
  // Puts a signal number in the signal slot (a later one is dropped).
  void PutSignal(int sig);

  struct Stop {
    std::optional<int> signal;
    std::optional<devError> error;
  };
  // Waits until either slot holds something. When an error comes first, waits up to `grace` more
  // for a signal: a child process stopped by the same interrupt may report its failure an instant
  // before the interrupt itself arrives, and the interrupt must win.
  Stop Wait(std::chrono::milliseconds grace);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> signal_;
  std::optional<devError> error_;
};

// "VYX CLI had a problem and crashed. We have received a crash report and are working on the fix"
extern const char kCrashText[];

// Runs `body`; when it ends with an exception (a crash), puts a devError with kCrashText and the
// crash's message and stack trace in the mailbox. A task that ends normally puts nothing.
void panicRecoverer(StopMailbox& mailbox, const std::function<void()>& body);

// "Dev build - Thu, 23 May 2024 16:24:36 CEST": the current local time, RFC 1123 layout.
std::string buildDescription();

// ----- services and settings -----

// The services development mode drives. Each is one function so that tests hand in fakes; the
// real ones (services.h) are bound to what they use when the run starts.
struct Services {
  // Installs a hub connector package (with its plugin) and reads its metadata.
  std::function<Result<ConnectorMetadata>(const std::string& hub_connector)> PrepareConnector;
  // Runs the connector manifest's update command once.
  std::function<Error(const std::string& manifest, const std::string& subgraph)> UpdateConnectorManifest;
  // Runs the connector's watch command (when declared) and then its update command every cycle;
  // returns only with the watch command's failure.
  std::function<Error(const std::string& link, const std::string& subgraph, const ConnectorDetails& details,
                      const ManifestPtr& manifest_at_start)>
      WatchConnectorManifest;
  // Builds the connector manifest looked up in `subgraph` (its build context and deployments).
  std::function<Result<BuildResult>(const std::string& subgraph, const sourcemap::ConnectorManifestDetails&)>
      CloudBuild;
  std::function<Result<BuildResult>(const std::string& subgraph, const sourcemap::ConnectorManifestDetails&)>
      EndpointsBuild;
  std::function<Error(const BuildResult&)> PrintBuild;
  // Refreshes a data connector link's schema, adding its entities.
  std::function<Error(const std::string& link, const std::string& subgraph,
                      const std::shared_ptr<const BuildResult>& build)>
      UpdateLink;
  std::function<Result<SupergraphBuild>(const std::string& description, const ManifestRefTable& replacements)>
      CreateSupergraphBuild;
  // Opens the writer of a hash archive (names and contents only) into a sink.
  std::function<Result<std::unique_ptr<pkg::tarutil::StreamWriter>>(platform::archive::Sink sink)> OpenHashArchive;
  // Reads the patterns of a ".buildignore" text.
  std::function<Result<std::vector<std::string>>(std::string_view text)> ReadIgnorePatterns;
  // Makes a matcher that says whether a relative path (or one of its parents) is left out.
  std::function<Result<std::function<bool(const std::string&)>>(const std::vector<std::string>& patterns)>
      NewIgnoreMatcher;
  // Sends a telemetry event of one supergraph build (build version, optional payload).
  std::function<void(const std::string& build_version, std::optional<std::map<std::string, nlohmann::json>> payload)>
      SendWatchEvent;
};

// The waits of development mode; tests shorten them.
struct Timing {
  std::chrono::milliseconds Debounce{1000};
  std::chrono::milliseconds CloudRebuildPause{5000};
  std::chrono::milliseconds EndpointPoll{10000};
  // How long an error waits for an interrupt that may be on its way.
  std::chrono::milliseconds InterruptGrace{250};
  // How long the tasks have to wind down after the run context is cancelled, before the run waits
  // for it to report done.
  std::chrono::milliseconds WindDown{500};
};

// Everything one run shares: the logger, the project loader, the run context, the services, the
// waits, the map and the mailbox.
struct DevRun {
  const common::Logger* Log = nullptr;
  std::shared_ptr<pkg::metadata::entrypoint::ProjectLoader> Project;
  // Every task stops when it is cancelled.
  platform::runctx::Ctx Context;
  Services services;
  Timing timing;
  std::shared_ptr<State> state = std::make_shared<State>();
  std::shared_ptr<StopMailbox> mailbox = std::make_shared<StopMailbox>();
};

}  // namespace vyx::commands::dev
