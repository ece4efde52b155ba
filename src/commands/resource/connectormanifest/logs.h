// `vyx logs connector-build <id>`: the logs of one cloud connector build, page by page, over a
// time window: the running deployment's log by default (at most 10 minutes back), the build log
// from the build's creation with --build. With --follow it keeps asking for newer entries, every
// 3 seconds, until interrupted.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "platform/cli/command.h"
#include "platform/uuid/uuid.h"
#include "util/control_plane.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::commands::resource::connectormanifest {

struct LogsOptions {
  std::string Op;                         // of the run's errors
  platform::uuid::UUID ConnectorBuildID;  // the argument
  std::string StartTime;                  // --since
  bool ShouldFollow = false;              // --follow
  bool ShowBuildLogs = false;             // --build
  std::ostream* Out = nullptr;            // receives the log lines
  util::ControlPlane API;
  // The wait between two rounds of --follow; a cancelled run context ends it at once.
  std::chrono::milliseconds FollowInterval{3000};
};

// The command; `run` replaces RunLogs (tests). Its argument check ("provide a valid build ID",
// the UUID parser's error) runs before the verb's pre-run; its pre-run refuses --since together
// with --build.
std::shared_ptr<platform::cli::Command> DeployLogsCmd(pkg::context::ExecutionContext* ec,
                                                   std::function<Error(const LogsOptions&)> run = nullptr);

// Prints every page of the window, each page oldest entry first ("<timestamp>:\t<payload>"). With
// ShouldFollow it then waits FollowInterval and asks again from just after the newest entry
// printed in the round (the same start after a round without entries), leaving out entries not
// newer than the newest printed before, so that no entry is printed twice; it returns only on a
// failure or a cancelled run context. A cancelled run context (an interrupt) ends the run without
// an error, also when it cut a request short.
Error RunLogs(const LogsOptions& o);

// The start of the deploy-log window for --since: empty is 10 minutes before `now`; otherwise an
// RFC 3339 time, or a duration back from `now` ("5m", "1h30m"), at most 10 minutes back ("cannot
// query for logs older than 10 minutes for deploy logs"; a start in the future is fine); anything
// else is "invalid input format: <text>". The result is in the control plane's time form.
Result<std::string> parseTime(std::string_view since, std::chrono::system_clock::time_point now);

// The creation time of a build, in the control plane's time form; "no connector deployed with
// given build id" when the control plane knows no such build.
Result<std::string> getBuildCreatedTimestamp(const util::ControlPlane& api, const platform::uuid::UUID& id);

// The start of the next --follow round after an entry stamped `timestamp`: 1 µs later, or the
// timestamp itself when it is no RFC 3339 time.
std::string getParseStartTimeForFollowLogs(const std::string& timestamp);

}  // namespace vyx::commands::resource::connectormanifest
