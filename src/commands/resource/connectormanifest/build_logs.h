// Pages of a connector build's logs: the build log and the running deployment's log, each page
// newest first from the control plane and printed oldest first, one line per entry:
// "<timestamp>:\t<payload as compact JSON>".
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/base/errors.h"
#include "common/maybe.h"
#include "gql/values.h"
#include "platform/term/spinner.h"
#include "platform/uuid/uuid.h"
#include "util/control_plane.h"
#include "util/printer.h"

namespace vyx::commands::resource::connectormanifest {

// One page: its entries in printing order (reversed from the control plane's order) and the token
// of the next page (empty on the last page).
struct LogPage {
  std::vector<common::Maybe<gql::JSONObject>> Entries;
  std::string NextPageToken;
};

// An instant as the control plane takes it: UTC, RFC 3339 with up to nine fraction digits.
std::string FormatLogTime(const gql::Instant& t);

// One page of the build log from `start` to now. A refused token gives util::ErrInvalidSession;
// other failures come back unchanged.
Result<LogPage> fetchBuildLogs(const util::ControlPlane& api, const std::string& start, const std::string& page_token,
                               const platform::uuid::UUID& deployment_id);
// One page of the deployment log from `start` to now, as fetchBuildLogs.
Result<LogPage> fetchDeployLogs(const util::ControlPlane& api, const std::string& start, const std::string& page_token,
                                const platform::uuid::UUID& deployment_id);

// Prints the entries on `out` in order, skipping null ones; fails on a payload that cannot be
// written as JSON ("unable to parse log to json :<error>"), after printing the entries before it.
Error parseAndPrintLogEntries(std::ostream& out, const std::vector<common::Maybe<gql::JSONObject>>& entries);

// After a build that reached a final status: prints the first page of its build log on out.Out,
// then stops `spinner` (may be null; it stays as it is for the request). Failures are only logged
// on out.Log ("fetching logs is not supported" not even that).
void outputBuildLogs(const util::ControlPlane& api, const util::Printer& out, platform::term::Spinner* spinner,
                     const std::optional<platform::uuid::UUID>& build_id, const std::optional<gql::Instant>& created_at);

}  // namespace vyx::commands::resource::connectormanifest
