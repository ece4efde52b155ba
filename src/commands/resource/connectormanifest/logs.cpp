#include "commands/resource/connectormanifest/logs.h"

#include "commands/resource/connectormanifest/build_logs.h"
#include "common/interror/interror.h"
#include "gql/client.h"
#include "gql/generated/connectors.h"
#include "util/duration.h"
#include "util/util.h"

namespace vyx::commands::resource::connectormanifest {

std::atomic<int64_t> FollowIntervalMillis{3000};

namespace {

constexpr auto kDeployLogWindow = std::chrono::minutes(10);

gql::Instant At(std::chrono::system_clock::time_point tp) { return gql::Instant::FromTimePoint(tp); }

std::chrono::system_clock::time_point TimePoint(const gql::Instant& t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.UnixSeconds()) + std::chrono::nanoseconds(t.Nanoseconds())));
}

// Whether `a` is a later time than `b`; a text that is no RFC 3339 time counts as later.
bool Later(const std::string& a, const std::string& b) {
  auto ta = gql::Instant::Parse(a), tb = gql::Instant::Parse(b);
  if (!ta || !tb) return true;
  return TimePoint(*ta) > TimePoint(*tb);
}

}  // namespace

Result<std::string> parseTime(std::string_view since, std::chrono::system_clock::time_point now) {
  std::chrono::system_clock::time_point start;
  if (since.empty()) {
    start = now - kDeployLogWindow;
  } else if (auto t = gql::Instant::Parse(since); t.ok()) {
    start = TimePoint(*t);
  } else if (auto d = util::ParseDuration(since); d.ok()) {
    start = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(*d);
  } else {
    return common::New(fmt::format("invalid input format: {}", since));
  }
  if (now - start > kDeployLogWindow) {
    return common::New("cannot query for logs older than 10 minutes for deploy logs");
  }
  return FormatLogTime(At(start));
}

Result<std::string> getBuildCreatedTimestamp(pkg::context::ExecutionContext& ec, const platform::uuid::UUID& id) {
  auto [resp, err] = gql::generated::GetConnectorBuildDetailsByBuildId(ec.Context, *ec.QuarnClient, id);
  if (err) {
    if (gql::IsInvalidToken(err)) return common::New(util::InvalidPat());
    return err;
  }
  auto [rec, present] = resp.connector_deployment_by_pk.Unwrap();
  if (!present) return common::New("no connector deployed with given build id");
  return FormatLogTime(rec.created_at);
}

std::string getParseStartTimeForFollowLogs(const std::string& timestamp) {
  auto t = gql::Instant::Parse(timestamp);
  if (!t) return timestamp;
  return FormatLogTime(At(TimePoint(*t) + std::chrono::microseconds(1)));
}

Error RunDeployLogs(pkg::context::ExecutionContext& ec, const connectorDeployLogsOpts& opts) {
  if (!opts.ConnectorBuildID) return common::New("provide a valid build ID");
  const platform::uuid::UUID& id = *opts.ConnectorBuildID;
  ec.Spinner->Start();
  auto start = opts.ShowBuildLogs ? getBuildCreatedTimestamp(ec, id) : parseTime(opts.StartTime, std::chrono::system_clock::now());
  if (!start) {
    ec.Spinner->Stop();
    return start.error();
  }
  auto fetch = opts.ShowBuildLogs ? fetchBuildLogs : fetchDeployLogs;
  std::string from = *start;
  while (true) {
    // One round: every page of the window, one after another with the same start.
    std::string token;
    std::optional<std::string> newest;
    Error newestErr;
    do {
      auto page = fetch(ec, from, token, id);
      ec.Spinner->Stop();
      if (!page) return page.error();
      if (Error err = parseAndPrintLogEntries(ec, page->Entries)) return err;
      // The last entry printed is the newest of its page; the round keeps the newest of its pages.
      for (auto it = page->Entries.rbegin(); it != page->Entries.rend(); ++it) {
        auto [obj, present] = it->Unwrap();
        if (!present || obj.is_null()) continue;
        auto ts = obj.find("timestamp");
        if (ts == obj.end() || !ts->is_string()) {
          newestErr = common::New("log entry has no timestamp to follow from");
        } else if (std::string t = ts->get<std::string>(); !newest || Later(t, *newest)) {
          newest = t;
          newestErr = nullptr;
        }
        break;
      }
      token = page->NextPageToken;
    } while (!token.empty());
    if (!opts.ShouldFollow) return nullptr;
    if (newestErr) return newestErr;
    // The window moves to just after the newest entry printed in the round, whichever page had it.
    if (newest) from = getParseStartTimeForFollowLogs(*newest);
    if (ec.Context && ec.Context->WaitFor(std::chrono::milliseconds(FollowIntervalMillis.load()))) {
      return ec.Context->Err();
    }
  }
}

std::shared_ptr<platform::cli::Command> DeployLogsCmd(
    pkg::context::ExecutionContext* ec,
    std::function<Error(pkg::context::ExecutionContext&, const connectorDeployLogsOpts&)> run) {
  using common::interror::E;
  using platform::cli::ArgList;
  using platform::cli::Command;
  auto opts = std::make_shared<connectorDeployLogsOpts>();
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
  c->Flags().StringVar(&opts->StartTime, "since", "", "",
                       "Specifies the starting time for log retrieval. Can be in ISO format (e.g., "
                       "2024-03-26T11:05:15Z) or a duration (e.g., 5m for 5 minutes ago). Maximum allowed duration "
                       "is 10m from now for deploy logs. Default is 10m for deploy logs.");
  c->Flags().BoolVar(&opts->ShouldFollow, "follow", "", false,
                     "Specifies whether to continuously follow the deployment logs. Default is false.");
  c->Flags().BoolVar(&opts->ShowBuildLogs, "build", "", false,
                     "Specifies whether to show the build logs. Default is false.");
  c->Args = [opts](Command& cmd, const ArgList& args) -> Error {
    const std::string op = util::GenOpName(cmd, "Args");
    if (args.size() != 1) return E(op, common::New("provide a valid build ID"));
    auto id = platform::uuid::UUID::Parse(args[0]);
    if (!id) return E(op, id.error());
    opts->ConnectorBuildID = *id;
    return nullptr;
  };
  c->PreRun = [opts](Command& cmd, const ArgList&) -> Error {
    if (opts->ShowBuildLogs && !opts->StartTime.empty()) {
      return E(util::GenOpName(cmd, "PreRunE"), common::New("can not use --since with --build"));
    }
    return nullptr;
  };
  c->Run = [ec, opts, run](Command& cmd, const ArgList&) -> Error {
    Error err = run ? run(*ec, *opts) : RunDeployLogs(*ec, *opts);
    if (err) return E(util::GenOpName(cmd, "RunE"), err);
    return nullptr;
  };
  return c;
}

}  // namespace vyx::commands::resource::connectormanifest
