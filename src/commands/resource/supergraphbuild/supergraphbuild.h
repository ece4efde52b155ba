// Supergraph builds on the platform: apply one to its project, delete one, list a project's builds
// or show one. The verbs (commands/operation) own the argument rules; these are their runs.
#pragma once

#include <string>

#include "common/errors.h"
#include "pkg/types/types.h"

namespace vyx::platform::cli {
class Command;
}
namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::supergraphbuild {

using pkg::context::ExecutionContext;

struct applyBuildResp {
  std::string GqlApiUrl;
  static constexpr auto Fields() { return std::tuple{pkg::types::Field{"api_url", &applyBuildResp::GqlApiUrl}}; }
};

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

// `apply supergraph-build <version>`.
Error RunApply(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& version);
// `delete supergraph-build <version>`: asks first unless --no-prompt; a "no" is a success.
Error RunDelete(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& version);
// `get supergraph-build [version]`: the list when `version` is empty, else that build.
Error RunGet(platform::cli::Command& cmd, ExecutionContext* ec, const std::string& version);

}  // namespace vyx::commands::resource::supergraphbuild
