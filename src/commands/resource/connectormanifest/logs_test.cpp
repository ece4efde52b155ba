#include "commands/resource/connectormanifest/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <thread>

#include "fakes/control_plane.h"
#include "testutil/testutil.h"

namespace vyx::commands::resource::connectormanifest {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;
using fakes::ControlPlane;

TEST(ParseTime, WindowOfTenMinutes) {
  auto now = std::chrono::sys_days(std::chrono::year(2025) / 1 / 2) + std::chrono::hours(3) + std::chrono::minutes(30) +
             std::chrono::microseconds(250);
  struct Case {
    std::string since;
    std::string want;  // or "!" + error
  };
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

TEST(FollowStart, OneMicrosecondAfterTheEntry) {
  EXPECT_EQ(getParseStartTimeForFollowLogs("2025-01-02T03:04:05.123Z"), "2025-01-02T03:04:05.123001Z");
  EXPECT_EQ(getParseStartTimeForFollowLogs("2025-01-02T03:04:05Z"), "2025-01-02T03:04:05.000001Z");
  EXPECT_EQ(getParseStartTimeForFollowLogs("2025-01-02T05:04:05.999999+02:00"), "2025-01-02T03:04:06Z");
  EXPECT_EQ(getParseStartTimeForFollowLogs("not a time"), "not a time");
}

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FollowIntervalMillis = 1;
    cp_.Start();
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_PAT", "PAT-1");
    env_.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", cp_.URL());
    env_.emplace_back("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
    ec_ = pkg::context::ExecutionContext::New({"vyx"}, out_, err_, in_);
    ASSERT_EQ(ec_->Prepare(), nullptr);
    opts_.ConnectorBuildID = *platform::uuid::UUID::Parse(ControlPlane::kDefaultUUID);
  }
  void TearDown() override {
    ec_.reset();
    while (!env_.empty()) env_.pop_back();
    FollowIntervalMillis = 3000;
  }
  static json Page(const char* field, std::vector<std::string> stamps, std::string token) {
    json entries = json::array();
    for (const auto& s : stamps) entries.push_back({{"timestamp", s}, {"payload", {{"msg", "at " + s}}}});
    return {{field, {{"entries", entries}, {"page_token", token}}}};
  }

  testutil::TempDir home_;
  std::deque<testutil::ScopedEnv> env_;
  ControlPlane cp_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  std::unique_ptr<pkg::context::ExecutionContext> ec_;
  connectorDeployLogsOpts opts_;
};

TEST_F(LogsTest, EveryPageOfTheWindowEachReversed) {
  cp_.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {"2", "1"}, "p2"));
  cp_.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {"4", "3"}, "p3"));
  cp_.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {"5"}, ""));
  ASSERT_EQ(RunDeployLogs(*ec_, opts_), nullptr);
  EXPECT_EQ(out_.str(),
            "1:\t{\"msg\":\"at 1\"}\n2:\t{\"msg\":\"at 2\"}\n3:\t{\"msg\":\"at 3\"}\n4:\t{\"msg\":\"at 4\"}\n"
            "5:\t{\"msg\":\"at 5\"}\n");
  auto calls = cp_.Calls("GetDeployLogs");
  ASSERT_EQ(calls.size(), 3u);
  std::vector<std::string> tokens;
  for (const auto& c : calls) {
    tokens.push_back(c.Variables()["page_token"]);
    EXPECT_EQ(c.Variables()["start_time"], calls[0].Variables()["start_time"]);
    EXPECT_EQ(c.Variables()["deploymentId"], ControlPlane::kDefaultUUID);
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "p2", "p3"}));
}

TEST_F(LogsTest, FollowNeverPrintsAnEntryTwice) {
  const std::string t1 = "2025-01-02T03:04:05.1Z", t2 = "2025-01-02T03:04:06.2Z";
  // Round 1: the newest entries on the first page, the last page empty; later rounds empty.
  cp_.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {t2, t1}, "next"));
  cp_.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {}, ""));
  for (int i = 0; i < 200; i++) cp_.EnqueueData("GetDeployLogs", Page("connector_deployLogs", {}, ""));
  opts_.ShouldFollow = true;
  std::thread canceller([&] {
    while (cp_.Calls("GetDeployLogs").size() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ec_->Context->Cancel();
  });
  Error err = RunDeployLogs(*ec_, opts_);
  canceller.join();
  ASSERT_NE(err, nullptr);
  EXPECT_THAT(common::TextOf(err), HasSubstr("context canceled"));
  EXPECT_EQ(out_.str(), t1 + ":\t{\"msg\":\"at " + t1 + "\"}\n" + t2 + ":\t{\"msg\":\"at " + t2 + "\"}\n");
  auto calls = cp_.Calls("GetDeployLogs");
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[1].Variables()["start_time"], calls[0].Variables()["start_time"]);
  EXPECT_EQ(calls[1].Variables()["page_token"], "next");
  EXPECT_EQ(calls[2].Variables()["start_time"], "2025-01-02T03:04:06.200001Z");
  EXPECT_EQ(calls[2].Variables()["page_token"], "");
  EXPECT_EQ(calls[3].Variables()["start_time"], "2025-01-02T03:04:06.200001Z");  // an empty round keeps it
}

TEST_F(LogsTest, BuildLogsStartAtTheBuildsCreation) {
  cp_.EnqueueData("GetBuildLogs", Page("connector_buildLogs", {"b"}, ""));
  opts_.ShowBuildLogs = true;
  ASSERT_EQ(RunDeployLogs(*ec_, opts_), nullptr);
  EXPECT_EQ(out_.str(), "b:\t{\"msg\":\"at b\"}\n");
  auto calls = cp_.Calls("GetBuildLogs");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Variables()["start_time"], ControlPlane::kDefaultTime);  // no 10-minute limit
  EXPECT_TRUE(cp_.Calls("GetDeployLogs").empty());

  cp_.EnqueueData("GetConnectorBuildDetailsByBuildId", {{"connector_deployment_by_pk", nullptr}});
  Error err = RunDeployLogs(*ec_, opts_);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "no connector deployed with given build id");

  cp_.EnqueueErrors("GetBuildLogs", json::array({{{"message", "Authentication hook unauthorized this request"}}}));
  err = RunDeployLogs(*ec_, opts_);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "Invalid user session. Login with `vyx login` to continue.");

  // In follow mode an entry without a text timestamp cannot give the next start.
  cp_.EnqueueData("GetBuildLogs", {{"connector_buildLogs", {{"entries", json::array({{{"payload", 1}}})}, {"page_token", ""}}}});
  opts_.ShouldFollow = true;
  err = RunDeployLogs(*ec_, opts_);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "log entry has no timestamp to follow from");
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest

namespace vyx::commands::resource::connectormanifest {
namespace {

TEST(DeployLogsCmd, HooksCheckTheArgumentAndFlagsBeforeAnyRequest) {
  std::ostringstream out, err;
  std::istringstream in;
  auto ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  std::optional<connectorDeployLogsOpts> ran;
  auto cmd = DeployLogsCmd(ec.get(), [&](pkg::context::ExecutionContext&, const connectorDeployLogsOpts& o) {
    ran = o;
    return Error();
  });
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "provide a valid build ID"},
      {{"a", "b"}, "provide a valid build ID"},
      {{"abc"}, "invalid UUID"},
      {{ControlPlane::kDefaultUUID, "--build", "--since", "5m"}, "can not use --since with --build"},
  };
  for (const Case& c : cases) {
    Error e = cmd->Execute(c.words);
    ASSERT_NE(e, nullptr) << ::testing::PrintToString(c.words);
    EXPECT_THAT(common::TextOf(e), HasSubstr(c.error));
  }
  EXPECT_FALSE(ran.has_value());
  ASSERT_EQ(cmd->Execute({ControlPlane::kDefaultUUID, "--follow", "--since", "2m"}), nullptr);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->ConnectorBuildID->String(), ControlPlane::kDefaultUUID);
  EXPECT_TRUE(ran->ShouldFollow);
  EXPECT_EQ(ran->StartTime, "2m");
}

}  // namespace
}  // namespace vyx::commands::resource::connectormanifest
