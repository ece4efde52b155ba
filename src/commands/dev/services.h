// The services a real development-mode run drives, joined to the rest of the tool.
#pragma once

#include "commands/dev/state.h"

namespace vyx::commands::dev {

// The tool's connector builds, link refreshes, connector commands, supergraph builds, telemetry
// and build-context archives.
Services DefaultServices();

}  // namespace vyx::commands::dev
