/*
 * Pins the behaviour of the connector-build log command by running it against a scripted control
 * plane. Two plain tests check the time arithmetic behind the window's start and the next follow
 * round. The fixture tests queue response pages, call RunLogs, and then compare both the text
 * written and the variables of the recorded requests, since paging and follow mistakes often show
 * only in the requests. Follow runs do not end by themselves, so most of them pair RunLogs with a
 * second thread that cancels the run context after a given number of requests. The last test
 * drives the command object with a replacement run function, to check its hooks and flags.
 */
#include "commands/resource/connectormanifest/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "common/interror/interror.h"
#include "pkg/context/context.h"
#include "testutil/command_fixture.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

using ::testing::HasSubstr;
using fakes::ControlPlane;
using nlohmann::json;

TEST(ParseTime, WindowOfTenMinutes) {
  // `now` is 03:30:00.000250, so the oldest start allowed is 03:20:00.000250. The odd microseconds
  // show that the fraction survives the subtraction and is printed without trailing zeros, as
  // .00025.
  auto now = std::chrono::sys_days(std::chrono::year(2025) / 1 / 2) + std::chrono::hours(3) + std::chrono::minutes(30) +
             std::chrono::microseconds(250);
  struct Case {
    std::string since;
    std::string want;  // or "!" + error
  };
  // "10m" lies exactly on the limit and is still accepted, while 03:19:59 is about one second past
  // it and refused. The +02:00 case shows an offset time turned into UTC: 05:25 becomes 03:25.
  const std::vector<Case> cases = {
      {"", "2025-01-02T03:20:00.00025Z"},
      {"10m", "2025-01-02T03:20:00.00025Z"},
      {"90s", "2025-01-02T03:28:30.00025Z"},
      {"-5m", "2025-01-02T03:35:00.00025Z"},  // a start in the future is fine
      {"2025-01-02T03:25:00.5Z", "2025-01-02T03:25:00.5Z"},
      {"2025-01-02T05:25:00+02:00", "2025-01-02T03:25:00Z"},
      {"11m", "!cannot query for logs older than 10 minutes for deploy logs"},
      {"2025-01-02T03:19:59Z", "!cannot query for logs older than 10 minutes for deploy logs"},
      {"yesterday", "!invalid input format: yesterday"},
  };
  for (const Case& c : cases) {
    // `now` counts in microseconds, while parseTime takes the system clock's own tick, which
    // differs between standard libraries; the cast makes the call compile with any of them.
    auto got = parseTime(c.since, std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
    if (c.want[0] == '!') {
      ASSERT_FALSE(got.ok()) << c.since;
      EXPECT_EQ(common::TextOf(got.error()), c.want.substr(1));
    } else {
      ASSERT_TRUE(got.ok()) << c.since << ": " << common::TextOf(got.error());
      EXPECT_EQ(*got, c.want) << c.since;
    }
  }
}

// The third case covers two things at once: adding 1 µs to .999999 carries into the next second,
// and the +02:00 offset is folded into UTC, so 05:04:05.999999+02:00 gives 03:04:06Z with no
// fraction left.
TEST(FollowStart, OneMicrosecondAfterTheEntry) {
  EXPECT_EQ(getParseStartTimeForFollowLogs("2025-01-02T03:04:05.123Z"), "2025-01-02T03:04:05.123001Z");
  EXPECT_EQ(getParseStartTimeForFollowLogs("2025-01-02T03:04:05Z"), "2025-01-02T03:04:05.000001Z");
  EXPECT_EQ(getParseStartTimeForFollowLogs("2025-01-02T05:04:05.999999+02:00"), "2025-01-02T03:04:06Z");
  EXPECT_EQ(getParseStartTimeForFollowLogs("not a time"), "not a time");
}

class Logs : public testutil::CommandFixture {
 protected:
  // Options for a plain run without follow; tests switch on what they need. The interval is cut to
  // 1 ms so that follow rounds do not cost three seconds, and the output goes to the fixture's
  // stream, which the assertions read back.
  LogsOptions Options() {
    LogsOptions o;
    o.Op = "op";
    o.ConnectorBuildID = *platform::uuid::UUID::Parse(ControlPlane::kDefaultUUID);
    o.Out = &out;
    o.API = API();
    o.FollowInterval = std::chrono::milliseconds(1);
    return o;
  }
  // One response page for the query whose result sits under `field`. Stamps are given in the order
  // the server would send them, newest first, and an empty token marks the last page of a round.
  // The payload repeats the stamp so that Line can predict the printed text.
  static json Page(const char* field, const std::vector<std::string>& stamps, const std::string& token) {
    json entries = json::array();
    for (const auto& s : stamps) entries.push_back({{"timestamp", s}, {"payload", {{"msg", "at " + s}}}});
    return {{field, {{"entries", entries}, {"page_token", token}}}};
  }
  // Cancels the run context of `o` once the fake has had `n` deploy-log requests (or after a minute,
  // so that a run that stopped asking fails its test instead of hanging).
  void CancelAfter(const LogsOptions& o, size_t n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (cp.Calls("GetDeployLogs").size() < n && std::chrono::steady_clock::now() < until) {
      // Waits for one more request of any kind, then lets the loop count the deploy-log ones
      // again. A request that slips in between the count and this call would be waited past, so
      // the 200 ms limit keeps the loop from stalling on it.
      cp.WaitForRequests(cp.Calls().size() + 1, std::chrono::milliseconds(200));
    }
    o.API.Context->Cancel();
  }
  // The expected output for an entry made by Page: stamp, colon, tab, the payload as compact JSON,
  // newline.
  static std::string Line(const std::string& stamp) { return stamp + ":\t{\"msg\":\"at " + stamp + "\"}\n"; }
};

// Reversal is per page, not over the whole window: {2,1} then {4,3} then {5} comes out as 1 2 3 4
// 5. Pages therefore have to arrive oldest page first for the output to be in order.
TEST_F(Logs, EveryPageOfTheWindowEachReversed) {
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {"2", "1"}, "p2"));
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {"4", "3"}, "p3"));
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {"5"}, ""));
  ASSERT_EQ(RunLogs(Options()), nullptr);
  EXPECT_EQ(out.str(), Line("1") + Line("2") + Line("3") + Line("4") + Line("5"));
  auto calls = cp.Calls("GetDeployLogs");
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> tokens;
  for (const auto& c : calls) {
    tokens.push_back(c.Variables()["page_token"]);
    // Only the token may change from page to page; a start time worked out anew for a later page
    // would shift the window under the token.
    EXPECT_EQ(c.Variables()["start_time"], calls[0].Variables()["start_time"]);
    EXPECT_EQ(c.Variables()["deploymentId"], ControlPlane::kDefaultUUID);
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "p2", "p3"}));
  // Without --since the window starts 10 minutes back and ends now.
  auto start = gql::Instant::Parse(calls[0].Variables()["start_time"].get<std::string>());
  auto end = gql::Instant::Parse(calls[0].Variables()["end_time"].get<std::string>());
  ASSERT_TRUE(start.ok() && end.ok());
  // The two ends need not come from the same clock reading, so a minute of slack is left around
  // the 600 seconds.
  EXPECT_NEAR(static_cast<double>(end->UnixSeconds() - start->UnixSeconds()), 600.0, 60.0);
  EXPECT_TRUE(cp.Calls("GetBuildLogs").empty());
}

// Round 1 has the newest entries on its first page and an empty last page; later rounds are
// empty. The run ends when its context is cancelled, and no entry is printed twice.
TEST_F(Logs, FollowNeverPrintsAnEntryTwiceAndStopsOnCancel) {
  const std::string t1 = "2025-01-02T03:04:05.1Z", t2 = "2025-01-02T03:04:06.2Z";
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {t2, t1}, "next"));
  // Spare empty pages for the rounds that run before the cancel takes effect. At 20 ms between
  // rounds, 1000 of them last for some 20 seconds.
  for (int i = 0; i < 1000; i++) cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {}, ""));
  LogsOptions o = Options();
  o.ShouldFollow = true;
  o.FollowInterval = std::chrono::milliseconds(20);
  o.API.Context = platform::runctx::WithCancel(o.API.Context);
  // The lambda holds `o` by reference, so the thread is joined before `o` leaves the scope, and
  // before the recorded calls are read.
  std::thread canceller([&] { CancelAfter(o, 4); });
  Error err = RunLogs(o);
  canceller.join();
  EXPECT_EQ(err, nullptr) << common::TextOf(err);  // an interrupt has its own lines and status
  EXPECT_EQ(out.str(), Line(t1) + Line(t2));
  auto calls = cp.Calls("GetDeployLogs");
  // At least four, not exactly four: further rounds may start before the cancel arrives. The check
  // also guards the indexing below.
  ASSERT_GE(calls.size(), 4u);
  // Calls 0 and 1 are the two pages of round 1 and share its start. Call 2 opens round 2 with a
  // fresh token and a start 1 µs after t2, although the last page of round 1 was empty: the newest
  // entry is remembered across pages.
  EXPECT_EQ(calls[1].Variables()["start_time"], calls[0].Variables()["start_time"]);
  EXPECT_EQ(calls[1].Variables()["page_token"], "next");
  EXPECT_EQ(calls[2].Variables()["start_time"], "2025-01-02T03:04:06.200001Z");
  EXPECT_EQ(calls[2].Variables()["page_token"], "");
  EXPECT_EQ(calls[3].Variables()["start_time"], "2025-01-02T03:04:06.200001Z");  // an empty round keeps it
}

TEST_F(Logs, FollowFromATimestampThatIsNoTimeKeepsItsText) {
  // "later" comes first on the page and so counts as the newest entry. It cannot be moved on by a
  // microsecond, so the next round has to send it unchanged.
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {"later", "2025-01-02T03:04:05Z"}, ""));
  LogsOptions o = Options();
  o.ShouldFollow = true;
  o.API.Context = platform::runctx::WithCancel(o.API.Context);
  std::thread canceller([&] { CancelAfter(o, 2); });
  Error err = RunLogs(o);
  canceller.join();
  EXPECT_EQ(err, nullptr) << common::TextOf(err);
  EXPECT_EQ(cp.Calls("GetDeployLogs")[1].Variables()["start_time"], "later");
}

// A server that includes the start of the window sends the last entry printed again, and may send
// older ones: entries not newer than the newest printed in the rounds before are left out.
TEST_F(Logs, FollowSkipsEntriesNotNewerThanThoseAlreadyPrinted) {
  const std::string t1 = "2025-01-02T03:04:05.1Z", t2 = "2025-01-02T03:04:06.2Z", t3 = "2025-01-02T03:04:07Z",
                    t0 = "2025-01-02T03:04:00Z";
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {t2, t1}, ""));
  // Round 2 spans two pages. Of its entries only t3 is newer than t2, the newest of round 1; t2 is
  // dropped as equal, t1 and t0 as older. Round 3 then repeats t3 alone, which is dropped too.
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {t3, t2}, "more"));
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {t1, t0}, ""));
  cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {t3}, ""));
  for (int i = 0; i < 1000; i++) cp.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {}, ""));
  LogsOptions o = Options();
  o.ShouldFollow = true;
  o.API.Context = platform::runctx::WithCancel(o.API.Context);
  // Waiting for a fifth request makes sure the fourth response, the repeated t3, has been handled
  // before the cancel.
  std::thread canceller([&] { CancelAfter(o, 5); });
  Error err = RunLogs(o);
  canceller.join();
  EXPECT_EQ(err, nullptr) << common::TextOf(err);
  EXPECT_EQ(out.str(), Line(t1) + Line(t2) + Line(t3));
  EXPECT_EQ(cp.Calls("GetDeployLogs")[3].Variables()["start_time"], "2025-01-02T03:04:07.000001Z");
}

// An interrupt that cuts a request short ends the run quietly too.
TEST_F(Logs, AnInterruptDuringARequestEndsTheRunWithoutAnError) {
  LogsOptions o = Options();
  o.ShouldFollow = true;
  o.API.Context = platform::runctx::WithCancel(o.API.Context);
  // Cancelled before the run starts, so the first request already meets a dead context. Both modes
  // must treat that as a quiet end.
  o.API.Context->Cancel();
  EXPECT_EQ(RunLogs(o), nullptr);
  o.ShouldFollow = false;
  EXPECT_EQ(RunLogs(o), nullptr);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Logs, BuildLogsStartAtTheBuildsCreation) {
  // No response is queued for the build's details; the start time expected below is the creation
  // time in the fake's default one.
  cp.EnqueueData("GetBuildLogs", Page("connector_buildLogs", {"b"}, ""));
  LogsOptions o = Options();
  o.ShowBuildLogs = true;
  ASSERT_EQ(RunLogs(o), nullptr);
  EXPECT_EQ(out.str(), Line("b"));
  auto calls = cp.Calls("GetBuildLogs");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Variables()["start_time"], ControlPlane::kDefaultTime);  // no 10-minute limit
  EXPECT_EQ(cp.Calls("GetConnectorBuildDetailsByBuildId")[0].Variables()["buildId"], ControlPlane::kDefaultUUID);
  EXPECT_TRUE(cp.Calls("GetDeployLogs").empty());
}

// The exact match on Ops checks that the run's op is put on an error once, whichever step failed.
// Texts are compared by their start only, so a cause may follow.
TEST_F(Logs, FailuresEndTheRunUnderItsOp) {
  struct Case {
    std::string name;
    std::function<void(LogsOptions&)> script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown build",
       [&](LogsOptions& o) {
         o.ShowBuildLogs = true;
         cp.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", nullptr}});
       },
       "no connector deployed with given build id"},
      {"refused token",
       [&](LogsOptions& o) {
         o.ShowBuildLogs = true;
         RefuseToken("GetBuildLogs");
       },
       testutil::kInvalidSession},
      {"window too old", [&](LogsOptions& o) { o.StartTime = "11m"; },
       "cannot query for logs older than 10 minutes for deploy logs"},
      {"no text timestamp to follow from",
       [&](LogsOptions& o) {
         // The entry has a payload but no timestamp. In follow mode the run must fail here,
         // because the next round would have no start to ask from.
         o.ShouldFollow = true;
         cp.EnqueueData("GetDeployLogs",
                        {{"connector_deployLogs", {{"entries", json::array({{{"payload", 1}}})}, {"page_token", ""}}}});
       },
       "log entry has no timestamp to follow from"},
  };
  for (const Case& c : cases) {
    LogsOptions o = Options();
    c.script(o);
    Error err = RunLogs(o);
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(common::interror::Ops(err), std::vector<std::string>{"op"}) << c.name;
    EXPECT_THAT(common::TextOf(err), ::testing::StartsWith(c.error)) << c.name;
  }
}

TEST(DeployLogsCmd, HooksCheckTheArgumentAndFlagsBeforeAnyRequest) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  // Stays empty until the replacement run function is reached, which is how the test tells a
  // refusal by a hook from a failure inside the run.
  std::optional<LogsOptions> ran;
  // A fresh command each time: flag values stay in the command's record between executions.
  auto execute = [&](const std::vector<std::string>& words) {
    return DeployLogsCmd(ec.get(), [&](const LogsOptions& o) {
             ran = o;
             return nullptr;
           })
        ->Execute(words);
  };
  struct Case {
    std::vector<std::string> words;
    std::string op, error;
  };
  // The op names the hook that refused: wrong argument counts and malformed IDs stop in Args, the
  // flag conflict one step later in PreRunE, with an ID that is valid.
  const std::vector<Case> cases = {
      {{}, "command: connector-build.Args", "provide a valid build ID"},
      {{"a", "b"}, "command: connector-build.Args", "provide a valid build ID"},
      {{"abc"}, "command: connector-build.Args", "invalid UUID"},
      {{ControlPlane::kDefaultUUID, "--build", "--since", "5m"}, "command: connector-build.PreRunE",
       "can not use --since with --build"},
  };
  for (const Case& c : cases) {
    Error e = execute(c.words);
    ASSERT_NE(e, nullptr) << ::testing::PrintToString(c.words);
    EXPECT_EQ(common::interror::Ops(e), std::vector<std::string>{c.op}) << ::testing::PrintToString(c.words);
    EXPECT_THAT(common::TextOf(e), HasSubstr(c.error));
  }
  EXPECT_FALSE(ran.has_value());
  ASSERT_EQ(execute({ControlPlane::kDefaultUUID, "--follow", "--since", "2m"}), nullptr);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->Op, "command: connector-build.RunE");
  EXPECT_EQ(ran->ConnectorBuildID.String(), ControlPlane::kDefaultUUID);
  EXPECT_TRUE(ran->ShouldFollow);
  EXPECT_FALSE(ran->ShowBuildLogs);
  EXPECT_EQ(ran->StartTime, "2m");
  EXPECT_EQ(ran->Out, &out);
  // No flag sets the interval, so the struct's default must come through untouched.
  EXPECT_EQ(ran->FollowInterval, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
