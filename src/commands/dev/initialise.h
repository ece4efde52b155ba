// Development mode's start: the first pass (every connector a data connector link names is built,
// every link refreshed, one supergraph build made), then the background tasks and the supergraph
// change loop.
#pragma once

#include <memory>

#include "commands/dev/state.h"

namespace vyx::commands::dev {

// The first pass; its first error aborts development mode. Returns the filled connector map.
Result<ConnectorMap> InitialiseDev(DevRun& run);

// Loads the project, runs InitialiseDev, starts the background tasks and the watchers, and then
// runs the supergraph change loop until the project watcher is closed (in practice, for ever).
// Returns only a start-up failure (connector watchers already made are closed first).
Error startDev(const std::shared_ptr<DevRun>& run);

// Set by startDev once the supergraph change loop runs: tests stop the loop through it.
struct StartedHook {
  std::function<void(const std::shared_ptr<platform::fswatch::Watcher>& project_watcher)> OnWatching;
};

Error startDev(const std::shared_ptr<DevRun>& run, const StartedHook& hook);

}  // namespace vyx::commands::dev
