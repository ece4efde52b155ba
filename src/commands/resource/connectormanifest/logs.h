// `logs connector-build`: the logs of one cloud connector build, page by page, over a time window;
// the running deployment's log by default (at most 10 minutes back), the build log with --build;
// with --follow it keeps asking for newer entries until interrupted.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "common/errors.h"
#include "pkg/context/context.h"
#include "platform/cli/command.h"
#include "platform/uuid/uuid.h"

namespace vyx::commands::resource::connectormanifest {

struct connectorDeployLogsOpts {
  std::optional<platform::uuid::UUID> ConnectorBuildID;  // the argument
  std::string StartTime;                                  // --since
  bool ShouldFollow = false;                              // --follow
  bool ShowBuildLogs = false;                             // --build
};

// The wait between two rounds of --follow, in milliseconds (3 s); tests shorten it.
extern std::atomic<int64_t> FollowIntervalMillis;

// The start of the deploy-log window for --since: empty is 10 minutes before `now`; otherwise an
// RFC 3339 time or a duration back from `now`, at most 10 minutes back (a start in the future is
// fine). The result is in the control plane's time form.
Result<std::string> parseTime(std::string_view since, std::chrono::system_clock::time_point now);

// The creation time of a build, in the control plane's time form.
Result<std::string> getBuildCreatedTimestamp(pkg::context::ExecutionContext& ec, const platform::uuid::UUID& id);

// The start of the next --follow round after an entry stamped `timestamp`: 1 µs later, or the
// timestamp itself when it is no RFC 3339 time.
std::string getParseStartTimeForFollowLogs(const std::string& timestamp);

// Prints the logs; returns only on a failure, or without --follow after the last page.
Error RunDeployLogs(pkg::context::ExecutionContext& ec, const connectorDeployLogsOpts& opts);

// The command `logs connector-build`; `run` replaces RunDeployLogs (tests).
std::shared_ptr<platform::cli::Command> DeployLogsCmd(
    pkg::context::ExecutionContext* ec,
    std::function<Error(pkg::context::ExecutionContext&, const connectorDeployLogsOpts&)> run = nullptr);

}  // namespace vyx::commands::resource::connectormanifest
