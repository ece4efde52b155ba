// The release store reached over the tool's HTTP layer: proxies from the environment, the system's
// certificate checks always on (the tool's own CA and skip-verify settings do not apply),
// redirects followed, but an answer from anything other than https refused when the store itself
// is https.
#pragma once

#include <chrono>
#include <memory>

#include "platform/runctx/runctx.h"
#include "update/release_store.h"

namespace vyx::update {

struct FetchLimits {
  // Zero: no limit.
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
};

// Limits of the automatic check before commands: a stalled store must not hold up the command.
inline constexpr FetchLimits kAutomaticCheckLimits{std::chrono::seconds(5), std::chrono::seconds(10)};

// A fetcher whose requests end when `ctx` is done.
std::unique_ptr<Fetcher> NewHttpFetcher(platform::runctx::Ctx ctx, FetchLimits limits = {});

}  // namespace vyx::update
