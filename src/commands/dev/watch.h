// Development mode's watchers and background tasks: the change watchers of the project and of
// the cloud connectors' build contexts, the content hash that spares a rebuild when a build
// context's content did not change, the debounced loops with their rebuilds, the endpoint poll and
// the connector watch commands.
//
// Every task here ends when its watcher is closed or the run context is cancelled; otherwise it
// runs until the process ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/dev/state.h"
#include "platform/archive/archive.h"
#include "platform/debounce/debounce.h"
#include "platform/fswatch/fswatch.h"

namespace vyx::commands::dev {

using platform::fswatch::Watcher;

// Room of every watcher's event queue.
inline constexpr size_t kWatcherQueue = 50;

// Directories no watcher of development mode looks into: every directory whose full path contains
// one of these texts, with everything below it. The content hash still reads them; a build context
// leaves a dependency folder out of the hash by listing it in its ".buildignore".
inline const std::vector<std::string> kUnwatchedDirs{"node_modules"};

// A watcher of `root` and every directory below it whose path contains none of `exclusions`
// (directories appearing later included). Both the watcher and the walk's error come back; on an
// error the watcher is closed already.
struct WatcherAndError {
  std::shared_ptr<Watcher> watcher;
  Error err;
};
WatcherAndError createWatcherWithExclusions(const std::string& root, const std::vector<std::string>& exclusions);

// One watcher of every directory below each of `dirs` except those under "node_modules". Errors
// read "error creating file watcher: %w" and give no watcher.
Result<std::shared_ptr<Watcher>> createSupergraphWatcher(const std::vector<std::string>& dirs);

// Closes the build-context watcher of every entry of the map that has one (under its lock).
void closeWatchers(State& state);

// ----- content hash -----

// Whether a path relative to the build context is left out by its ".buildignore" (none: nothing).
using IgnoreMatcher = std::function<bool(const std::string&)>;
Result<IgnoreMatcher> buildIgnoreHandler(const std::string& build_context, const Services& services);

// Writes the hash archive of a build context into `sink` as it is made, a piece of a file at a
// time: every file the ignore file keeps, in walk order (platform::fs::Walk), by its relative path
// and content, whatever directory it lies in (node_modules too, unless the ignore file lists it).
// A symbolic link counts as the file it names when that lies inside the build context (a link that
// leads outside or nowhere fails, as it fails the upload); pipes, devices, sockets and links to
// them are passed over.
Error makeTarWithoutHeader(const std::string& build_context, const common::Logger& log, const Services& services,
                           platform::archive::Sink sink);

// The content hash of a build context: the MD5 digest of its hash archive as 32 lowercase
// hexadecimal digits. Memory use does not grow with the size of the files.
Result<std::string> contextHash(const std::string& build_context, const common::Logger& log, const Services& services);

// ----- loops and tasks -----

// Takes items from `watcher` until it is closed: an error is logged with `error_message` (an
// overflow, after which any change may have gone unseen, also triggers a rebuild); an event
// whose operations include an attribute change is passed over; an event that `relevant` accepts
// triggers the debouncer.
void debouncedLoop(const common::Logger& log, Watcher& watcher, const char* error_message,
                   const std::function<bool(const platform::fswatch::Event&)>& relevant,
                   platform::debounce::Debouncer& debouncer);

// A path that ends in ".zqm" (at least four characters, case-sensitive).
bool isMetadataFile(const std::string& path);

// Reloads the project and creates a supergraph build with the current connector URLs.
void rebuildSupergraph(const std::shared_ptr<DevRun>& run);

// The supergraph change loop on the project watcher.
void supergraphLoop(const std::shared_ptr<DevRun>& run, Watcher& watcher);

// One cloud connector's build-context loop (its details carry the watcher).
void watchCloudConnector(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details);

// Refreshes an endpoint connector's link at once and then after every poll interval.
void pollEndpointConnector(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details);

// Runs the connector's watch and update commands; a failure of the watch command stops
// development mode.
void watchConnectorManifest(const std::shared_ptr<DevRun>& run, ConnectorID id, ConnectorDetails details,
                            ManifestPtr manifest_at_start);

// Refreshes one link's schema; refreshes of links of one subgraph never run at the same time,
// since they rewrite the subgraph's files.
Error updateLinkSerialised(DevRun& run, const std::string& link, const std::string& subgraph,
                           const std::shared_ptr<const BuildResult>& build);

// Starts `body` on a detached thread under panicRecoverer.
void startTask(const std::shared_ptr<DevRun>& run, std::function<void()> body);

}  // namespace vyx::commands::dev
