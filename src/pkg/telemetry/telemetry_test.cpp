/*
 * Runs telemetry events end to end against a recording endpoint. The fixture points the endpoint
 * URL at the recorder through an environment variable, then builds one Config that events share
 * and whose logger writes to a string stream. A test fills an event, calls Beam, and compares the
 * recorded posts and the captured log text with what it expects. The last test builds Config
 * objects by hand and sends nothing.
 */
#include "pkg/telemetry/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "common/interror/interror.h"
#include "fakes/telemetry_recorder.h"
#include "testutil/testutil.h"
#include "version/calver.h"
#include "version/settings.h"

namespace vyx::pkg::telemetry {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using platform::uuid::UUID;

const UUID kExec = *UUID::Parse("11111111-2222-4333-8444-555555555555");
// Upper case on purpose: the expected body below holds the same UUID in lower case, so the test
// also pins the letter case of the output.
const UUID kInstall = *UUID::Parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");

class Telemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so no test sees the null
    // config that an early return leaves.
    if (!version::IsDevBuild()) GTEST_SKIP() << "the endpoint override needs a dev build";
    env = std::make_unique<testutil::ScopedEnv>("ZORVIN_VYX_INTERNAL_TELEMETRY_URL", rec.Endpoint());
    common::Logger log = common::GetLogger(false, false, logs);
    config = std::make_shared<Config>(version::BuildVersion(), kExec, false, log);
  }
  // The expected topic follows the version of the running build, so the exact comparisons hold for
  // both kinds of version: one that parses as CalVer gives "cli", another gives "cli_test".
  std::string cli_topic() const { return version::ParseCalVer(version::BuildVersion()).ok() ? "cli" : "cli_test"; }

  // Members are destroyed in reverse order: config goes before the log stream its logger writes
  // to, and env goes before the recorder whose address it carries.
  fakes::TelemetryRecorder rec;
  std::unique_ptr<testutil::ScopedEnv> env;
  std::ostringstream logs;
  std::shared_ptr<Config> config;
};

TEST_F(Telemetry, CliEventBodyIsExact) {
  CliEvent ev(config);
  ev.SetUUID(kInstall);
  ev.SetCommand("vyx build supergraph-manifest --dir");
  ev.AddPayload("project_name", "shop <dev>");
  ev.AddPayload("build_version", "abc");
  // Same key as two lines up: the later value must win, and the expected payload holds
  // project_name once.
  ev.AddPayload("project_name", "shop & co");
  ev.SetError(common::interror::E("commands.Execute", common::New("boom")));
  ev.Beam();
  ASSERT_TRUE(rec.WaitForPosts(1));
  auto posts = rec.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].content_type, "application/json");
  // The structured error travels as JSON text inside a JSON string, hence the doubled escaping.
  // The body is compared as a prefix and a suffix because the contents of "location" between them
  // are not checked.
  std::string want_prefix = "{\"topic\":\"" + cli_topic() +
                            "\",\"data\":{\"command\":\"vyx build supergraph-manifest --dir\",\"error\":\"{\\\"op\\\":"
                            "\\\"commands.Execute\\\",\\\"err\\\":\\\"boom\\\",\\\"location\\\":{";
  EXPECT_EQ(posts[0].body.rfind(want_prefix, 0), 0u) << posts[0].body;
  std::string want_suffix =
      "\",\"execution_id\":\"11111111-2222-4333-8444-555555555555\",\"is_error\":true,\"os_arch\":\"" +
      std::string(kOSArch) + "\",\"os_platform\":\"" + kOSPlatform +
      "\",\"payload\":{\"build_version\":\"abc\",\"cli_v3\":true,\"project_name\":\"shop \\u0026 co\"},"
      "\"server_uuid\":\"00000000-0000-0000-0000-000000000000\",\"server_version\":\"\","
      "\"uuid\":\"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\",\"version\":\"" +
      version::BuildVersion() + "\"}}";
  // Guards the subtraction below: with a shorter body the unsigned difference would wrap and
  // substr would throw instead of failing cleanly.
  ASSERT_GE(posts[0].body.size(), want_suffix.size());
  EXPECT_EQ(posts[0].body.substr(posts[0].body.size() - want_suffix.size()), want_suffix) << posts[0].body;
  EXPECT_THAT(logs.str(), HasSubstr("\"time\":"));
  EXPECT_THAT(logs.str(), HasSubstr("\"message\":\"telemetry: beamed\""));
}

TEST_F(Telemetry, PlainErrorIsItsText) {
  CliEvent ev(config);
  ev.SetError(common::Errorf("wrapped: {}", common::New("inner")));
  EXPECT_EQ(ev.Data()["error"], "wrapped: inner");
  EXPECT_EQ(ev.Data()["is_error"], true);
  // A null error must undo the earlier one in both fields, the text and the flag.
  ev.SetError(nullptr);
  EXPECT_EQ(ev.Data()["error"], "");
  EXPECT_EQ(ev.Data()["is_error"], false);
}

TEST_F(Telemetry, AtMostOnceUnderConcurrentSenders) {
  CliEvent ev(config);
  std::thread a([&] { ev.Beam(); });
  std::thread b([&] { ev.Beam(); });
  a.join();
  b.join();
  // Runs after both joins, so it is certain to come after a send. Three calls with one post leave
  // exactly two "already beamed" messages, which the loop below counts.
  ev.Beam();
  EXPECT_EQ(rec.Posts().size(), 1u);
  std::string l = logs.str();
  size_t already = 0;
  for (size_t p = l.find("telemetry: data already beamed"); p != std::string::npos;
       p = l.find("telemetry: data already beamed", p + 1))
    ++already;
  EXPECT_EQ(already, 2u);
}

TEST_F(Telemetry, DisabledSendsNothingButCountsAsSent) {
  config->SetDisabled(true);
  CliEvent ev(config);
  ev.Beam();
  // The first call logs that telemetry is disabled and still marks the event as beamed, so this
  // one must take the "already beamed" path.
  ev.Beam();
  EXPECT_EQ(rec.Posts().size(), 0u);
  EXPECT_THAT(logs.str(), HasSubstr("\"level\":\"debug\",\"time\":\"" ));
  EXPECT_THAT(logs.str(), HasSubstr("telemetry: disabled, not beaming any data"));
  EXPECT_THAT(logs.str(), HasSubstr("telemetry: data already beamed"));
  EXPECT_TRUE(ev.IsBeamed());
}

TEST_F(Telemetry, SlowOrFailingEndpointCostsAtMostTwoSeconds) {
  rec.SetAnswer(200, 10s);
  CliEvent slow(config);
  auto start = std::chrono::steady_clock::now();
  slow.Beam();
  // The endpoint holds its answer for 10 seconds, so finishing under 4 shows that Beam gave up
  // waiting. The bound is looser than the two seconds in the test name to tolerate a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_THAT(logs.str(), HasSubstr("telemetry: beaming payload failed for topic \\\"" + cli_topic() + "\\\": "));

  rec.SetAnswer(503);
  CliEvent failing(config);
  failing.Beam();
  EXPECT_THAT(logs.str(), HasSubstr("telemetry: beaming payload failed with status code for topic \\\"" +
                                    cli_topic() + "\\\": 503"));
}

TEST_F(Telemetry, WatchEventTopicsAndPayload) {
  WatchEvent ok(config);
  ok.SupergraphBuildVersion = "b1";
  ok.Beam();
  WatchEvent failed(config);
  failed.Payload = std::map<std::string, nlohmann::json>{{"error", "it broke"}};
  failed.Beam();
  // A repeat on the same event adds no post, so the count below stays at two: one for each event.
  failed.Beam();
  auto posts = rec.Posts();
  ASSERT_EQ(posts.size(), 2u);
  // The test suffix comes last, after "watch_build", so the topic cannot be made by appending to
  // cli_topic().
  std::string topic = cli_topic() == "cli" ? "cli_watch_build" : "cli_watch_build_test";
  EXPECT_EQ(posts[0].body, "{\"topic\":\"" + topic +
                               "\",\"data\":{\"build_version\":\"b1\",\"execution_id\":"
                               "\"11111111-2222-4333-8444-555555555555\",\"payload\":null}}");
  EXPECT_EQ(posts[1].data["payload"], nlohmann::json({{"error", "it broke"}}));
  EXPECT_EQ(posts[1].data["build_version"], "");
}

// Uses no fixture, so it also runs in builds where the tests above are skipped.
TEST(TelemetryTopics, DevBuildIsTest) {
  Config dev("dev", UUID(), false, common::Logger());
  Config rel("2024.05.23", UUID(), false, common::Logger());
  EXPECT_TRUE(dev.isTestCli());
  EXPECT_FALSE(rel.isTestCli());
}

}  // namespace
}  // namespace vyx::pkg::telemetry
