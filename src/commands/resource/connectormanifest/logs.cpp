#include "commands/resource/connectormanifest/logs.h"

#include <optional>

#include <fmt/format.h>

#include "commands/cmdutil/cmdutil.h"
#include "commands/resource/connectormanifest/build_logs.h"
#include "common/interror/interror.h"
#include "gql/generated/connectors.h"
#include "pkg/context/context.h"
#include "util/duration.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

using common::interror::E;
using platform::cli::ArgList;
using platform::cli::Command;

std::shared_ptr<Command> DeployLogsCmd(pkg::context::ExecutionContext* ec, std::function<Error(const LogsOptions&)> run) {
  auto o = std::make_shared<LogsOptions>();
  auto c = std::make_shared<Command>();
  c->Use = "connector-build [ConnectorBuild ID]";
  c->Aliases = {"cb", "ConnectorBuild"};
  c->Short = "Get logs of a deployed or built cloud ConnectorBuild";
  c->Example =
      " # Get running deploy logs since a time\n"
      "   vyx logs connector-build <ConnectorBuild ID> --since 2024-03-26T10:19:51.048844Z\n"
      " # Get running deploy logs and keep following since a specified time duration\n"
      "   vyx logs connector-build <ConnectorBuild ID> --follow --since 2m\n"
      " # Get build logs of a deployment\n"
      "   vyx logs connector-build <ConnectorBuild ID> --build\n";
  auto& f = c->Flags();
  f.StringVar(&o->StartTime, "since", "", "",
              "Specifies the starting time for log retrieval. Can be in ISO format (e.g., 2024-03-26T11:05:15Z) or a "
              "duration (e.g., 5m for 5 minutes ago). Maximum allowed duration is 10m from now for deploy logs. "
              "Default is 10m for deploy logs.");
  f.BoolVar(&o->ShouldFollow, "follow", "", false,
            "Specifies whether to continuously follow the deployment logs. Default is false.");
  f.BoolVar(&o->ShowBuildLogs, "build", "", false, "Specifies whether to show the build logs. Default is false.");
  c->Args = [o](Command& cmd, const ArgList& args) -> Error {
    const std::string op = cmdutil::OpName(cmd, cmdutil::Hook::Args);
    if (args.size() != 1) return E(op, "provide a valid build ID");
    auto id = platform::uuid::UUID::Parse(args[0]);
    if (!id.ok()) return E(op, id.error());
    o->ConnectorBuildID = *id;
    return nullptr;
  };
  c->PreRun = [o](Command& cmd, const ArgList&) -> Error {
    if (o->ShowBuildLogs && !o->StartTime.empty()) {
      return E(cmdutil::OpName(cmd, cmdutil::Hook::PreRun), "can not use --since with --build");
    }
    return nullptr;
  };
  c->Run = [ec, o, run = std::move(run)](Command& cmd, const ArgList&) {
    o->Op = cmdutil::OpName(cmd, cmdutil::Hook::Run);
    o->Out = ec->Stdout;
    o->API = cmdutil::ControlPlaneOf(*ec);
    return run ? run(*o) : RunLogs(*o);
  };
  return c;
}

namespace {

constexpr auto kDeployLogWindow = std::chrono::minutes(10);

gql::Instant at(std::chrono::system_clock::time_point tp) { return gql::Instant::FromTimePoint(tp); }

std::chrono::system_clock::time_point time_point(const gql::Instant& t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.UnixSeconds()) + std::chrono::nanoseconds(t.Nanoseconds())));
}

// Whether `a` is a later time than `b`; a text that is no RFC 3339 time counts as later.
bool later(const std::string& a, const std::string& b) {
  auto ta = gql::Instant::Parse(a), tb = gql::Instant::Parse(b);
  if (!ta.ok() || !tb.ok()) return true;
  return time_point(*ta) > time_point(*tb);
}

// The newest entry printed in one round of pages: its timestamp, or the failure of a newest entry
// without a text timestamp (it cannot give the next start).
struct Newest {
  std::optional<std::string> Timestamp;
  Error Err;

  // The last entry printed of a page is its newest.
  void Take(const LogPage& page) {
    for (auto it = page.Entries.rbegin(); it != page.Entries.rend(); ++it) {
      auto [obj, present] = it->Unwrap();
      if (!present || obj.is_null()) continue;
      auto ts = obj.find("timestamp");
      if (ts == obj.end() || !ts->is_string()) {
        Err = common::New("log entry has no timestamp to follow from");
      } else if (std::string t = ts->get<std::string>(); !Timestamp || later(t, *Timestamp)) {
        Timestamp = t;
        Err = nullptr;
      }
      return;
    }
  }
};

// The entries of `page` that are newer than `floor`, the newest entry printed in the rounds before:
// a server that includes the start of its window in the answer sends that entry again. An entry
// without a text timestamp can't be compared and is kept.
LogPage NewerThan(const LogPage& page, const std::optional<std::string>& floor) {
  if (!floor) return page;
  LogPage out;
  out.NextPageToken = page.NextPageToken;
  for (const auto& entry : page.Entries) {
    auto [obj, present] = entry.Unwrap();
    if (present && obj.is_object()) {
      auto ts = obj.find("timestamp");
      if (ts != obj.end() && ts->is_string() && !later(ts->get<std::string>(), *floor)) continue;
    }
    out.Entries.push_back(entry);
  }
  return out;
}

}  // namespace

Result<std::string> parseTime(std::string_view since, std::chrono::system_clock::time_point now) {
  std::chrono::system_clock::time_point start;
  if (since.empty()) {
    start = now - kDeployLogWindow;
  } else if (auto t = gql::Instant::Parse(since); t.ok()) {
    start = time_point(*t);
  } else if (auto d = util::ParseDuration(since); d.ok()) {
    start = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(*d);
  } else {
    return common::New(fmt::format("invalid input format: {}", since));
  }
  if (now - start > kDeployLogWindow) {
    return common::New("cannot query for logs older than 10 minutes for deploy logs");
  }
  return FormatLogTime(at(start));
}

Result<std::string> getBuildCreatedTimestamp(const util::ControlPlane& api, const platform::uuid::UUID& id) {
  auto [resp, err] = api.Call("", gql::generated::GetConnectorBuildDetailsByBuildId, id);
  if (err) return err;
  auto [rec, present] = resp.connector_deployment_by_pk.Unwrap();
  if (!present) return common::New("no connector deployed with given build id");
  return FormatLogTime(rec.created_at);
}

std::string getParseStartTimeForFollowLogs(const std::string& timestamp) {
  auto t = gql::Instant::Parse(timestamp);
  if (!t.ok()) return timestamp;
  return FormatLogTime(at(time_point(*t) + std::chrono::microseconds(1)));
}

Error RunLogs(const LogsOptions& o) {
  const platform::uuid::UUID& id = o.ConnectorBuildID;
  // The spinner shows until the first page has come; it stays stopped afterwards.
  util::ControlPlane api = o.API;
  auto start = o.ShowBuildLogs ? getBuildCreatedTimestamp(api, id)
                               : parseTime(o.StartTime, std::chrono::system_clock::now());
  if (!start.ok()) return E(o.Op, start.error());
  auto fetch = o.ShowBuildLogs ? fetchBuildLogs : fetchDeployLogs;
  std::string from = *start;
  std::optional<std::string> printed;  // the newest entry printed in the rounds before
  // An interrupt cancels the run context; the run then ends quietly (the interrupt has its own
  // lines and exit status), also when it cut a request short.
  auto interrupted = [&] { return api.Context && api.Context->Err(); };
  while (true) {
    // One round: every page of the window, one after another with the same start.
    std::string token;
    Newest newest;
    do {
      auto fetched = fetch(api, from, token, id);
      api.Spinner = nullptr;
      if (!fetched.ok()) return interrupted() ? nullptr : E(o.Op, fetched.error());
      LogPage page = NewerThan(*fetched, printed);
      if (Error err = parseAndPrintLogEntries(*o.Out, page.Entries)) return E(o.Op, err);
      newest.Take(page);
      token = page.NextPageToken;
    } while (!token.empty());
    if (!o.ShouldFollow) return nullptr;
    if (newest.Err) return E(o.Op, newest.Err);
    // The window moves to just after the newest entry printed in the round, whichever page had it.
    if (newest.Timestamp) {
      from = getParseStartTimeForFollowLogs(*newest.Timestamp);
      if (!printed || later(*newest.Timestamp, *printed)) printed = newest.Timestamp;
    }
    if (api.Context && api.Context->WaitFor(o.FollowInterval)) return nullptr;
  }
}

}  // namespace vyx::commands::resource::connectormanifest
