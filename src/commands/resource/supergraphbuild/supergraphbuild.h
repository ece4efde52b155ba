// What the supergraph-build commands (apply, delete, get) share: the build record they print, the
// telemetry record of the version and the wording of a failed request.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "pkg/types/types.h"

namespace vyx::pkg::telemetry {
class CliEvent;
}

namespace vyx::commands::resource::supergraphbuild {

// One build as listed or described; the creation time is RFC 3339 text in the zone the control
// plane sent.
struct buildResp {
  std::string Version;
  std::string Description;
  std::string Fqdn;
  bool IsApplied = false;
  std::string CreatedAt;
  static constexpr auto Fields() {
    return std::tuple{pkg::types::Field{"version", &buildResp::Version},
                      pkg::types::Field{"description", &buildResp::Description},
                      pkg::types::Field{"fqdn", &buildResp::Fqdn},
                      pkg::types::Field{"is_applied", &buildResp::IsApplied},
                      pkg::types::Field{"created_at", &buildResp::CreatedAt}};
  }
};
using listBuildResp = buildResp;
using describeBuildResp = buildResp;

// Records the build version on the run's telemetry event (when there is one) as "build_version".
void RecordVersion(pkg::telemetry::CliEvent* event, const std::string& version);

// A failed control-plane request under `op`: the invalid session unchanged, any other error as
// `prefix` + its text + `suffix`, wrapping it.
Error RequestFailure(const char* op, const Error& err, const char* prefix, const char* suffix);

// The encoding failure of a printed build record: `prefix` + its text + ".".
Error EncodeFailure(const char* prefix, const Error& err);

}  // namespace vyx::commands::resource::supergraphbuild
