// Black-box tests of the run lifecycle: version, help, failures, interrupts and crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "e2e/vyx_runner.h"

namespace vyx::e2e {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// Besides the output, this pins a minimum run time: even a command that prints one line takes at
// least 500 ms. There is no upper bound, so a slow machine cannot fail the test.
TEST(Lifecycle, VersionPrintsOneLineSendsOneEventAndWaitsHalfASecond) {
  Sandbox sb;
  auto r = sb.Run({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "VYX CLI Version: dev\n");
  EXPECT_GE(r.elapsed, milliseconds(500));
  auto posts = sb.TelemetryPosts();
  // An ASSERT rather than an EXPECT, because the lines below index posts[0] and must not run on an
  // empty list.
  ASSERT_EQ(posts.size(), 1u) << r.err;
  EXPECT_EQ(posts[0]["topic"], "cli_test");
  EXPECT_EQ(posts[0]["data"]["command"], "vyx version");
  EXPECT_EQ(posts[0]["data"]["is_error"], false);
  EXPECT_TRUE(sb.crash.Events().empty());
}

TEST(Lifecycle, BareVyxPrintsTheGroupedHelpWithoutHiddenCommands) {
  Sandbox sb;
  auto r = sb.Run({});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* title : {"\nVYX commands\n", "\nCLI auth commands\n", "\nOther commands\n"}) {
    EXPECT_THAT(r.out, HasSubstr(title));
  }
  // Verbs show once they have subcommands; add, build, logs and update get theirs from the
  // connector commands.
  for (const char* verb : {"apply", "create", "delete", "get", "version", "login", "logout", "plugins"}) {
    // The leading newline and two spaces tie the match to the start of a help row. For get the
    // text sought is a newline followed by "  get ", so the word inside a description does not
    // count.
    EXPECT_THAT(r.out, HasSubstr(std::string("\n  ") + verb + " ")) << verb;
  }
  // This word may appear nowhere in the output, while docs and internal are only barred from
  // starting a row and may still occur in a description.
  EXPECT_THAT(r.out, Not(HasSubstr("completion")));
  EXPECT_THAT(r.out, Not(HasSubstr("\n  docs ")));
  EXPECT_THAT(r.out, Not(HasSubstr("\n  internal ")));
  auto posts = sb.TelemetryPosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["data"]["command"], "vyx");
}

TEST(Lifecycle, NotLoggedInFailsAfterRecordingTheCommand) {
  Sandbox sb;
  auto r = sb.Run({"get", "project", "-p", "demo", "--out", "json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Not logged in. Run `vyx login` to log in to Zorvin VYX"));
  EXPECT_GE(r.elapsed, milliseconds(500));
  auto posts = sb.TelemetryPosts();
  ASSERT_EQ(posts.size(), 1u);
  // The recorded command holds flag names without their values: the short -p appears as --project,
  // and json is missing. The project name travels separately, in the payload checked at the end.
  EXPECT_EQ(posts[0]["data"]["command"], "vyx get project --out --project");
  EXPECT_EQ(posts[0]["data"]["is_error"], true);
  // The error field is a string that itself holds JSON, so it needs a second parse. Passing false
  // turns parse exceptions off; malformed text then gives a discarded value, which the next check
  // reports together with the raw text.
  auto rec = nlohmann::json::parse(posts[0]["data"]["error"].get<std::string>(), nullptr, false);
  ASSERT_FALSE(rec.is_discarded()) << posts[0]["data"]["error"];
  EXPECT_EQ(rec["op"], "command: vyx get project.PersistentPreRunE");
  EXPECT_EQ(posts[0]["data"]["payload"]["project_name"], "demo");
}

// This sandbox is not logged in either, so getting the missing version error instead of the login
// error proves the order of the two checks.
TEST(Lifecycle, ArgumentErrorsComeBeforeTheLoginCheckAndLeaveTheCommandAsVyx) {
  Sandbox sb;
  auto r = sb.Run({"apply", "supergraph-build"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Specify a SupergraphBuild version to apply."));
  EXPECT_THAT(r.err, Not(HasSubstr("Not logged in")));
  auto posts = sb.TelemetryPosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["data"]["command"], "vyx");
}

TEST(Lifecycle, TokenValuesNeverReachTelemetry) {
  Sandbox sb;
  // Logged in through the environment: the pre-run passes and the command itself fails.
  auto r = sb.Run({"get", "project", "--out", "json"}, {{"ZORVIN_VYX_PAT", "pat-secret-value"}});
  EXPECT_EQ(r.exit_code, 1);
  // Exactly one request must exist before the loop runs, otherwise the search for the token could
  // pass without looking at anything. The loop reads raw bodies, so a token in any field would be
  // found.
  ASSERT_EQ(sb.telemetry.Requests().size(), 1u);
  EXPECT_EQ(sb.TelemetryPosts()[0]["data"]["command"], "vyx get project --out");
  for (const auto& req : sb.telemetry.Requests()) {
    EXPECT_THAT(req.body, Not(HasSubstr("pat-secret-value")));
  }
}

TEST(Lifecycle, InterruptOrTerminateDuringAHungRequestEndsTheRunGracefullyWithOneTelemetryPost) {
  // Sandbox and server are created anew for each signal, so the count of one telemetry post
  // applies to that run alone.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Sandbox sb;
    // The update check before the command asks a release store that never answers.
    fakes::RecordingServer hung;
    // The 20 second delay is far above the 5 second limit below, so a run that sat out the reply
    // instead of cancelling the request would fail.
    hung.SetDefault([](const fakes::RecordedRequest&) { return fakes::Reply{200, "{}"}.After(milliseconds(20000)); });
    hung.Start();
    sb.env["ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION"] = "true";
    sb.env["ZORVIN_VYX_INTERNAL_RELEASE_STORE_URL"] = hung.URL() + "/vyx";
    auto child = platform::proc::Start(sb.Spec({"version"}));
    ASSERT_TRUE(child.ok()) << child.error();
    // Signalling only after the request has arrived guarantees that the run is interrupted in the
    // middle of it, not during startup.
    ASSERT_TRUE(hung.WaitForRequests(1, milliseconds(10000)));
    // The clock starts right before the signal, so both bounds measure the shutdown and leave out
    // startup time.
    auto start = std::chrono::steady_clock::now();
    child->Signal(sig);
    auto st = child->Wait();
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->exit_code, 1) << st->err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(500));
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
    EXPECT_THAT(st->err, HasSubstr("Process interrupted. Terminating gracefully..."));
    EXPECT_EQ(sb.TelemetryPosts().size(), 1u);
    hung.Stop();
  }
}

TEST(Lifecycle, AFailedFirstPreparationIsLoggedAndSendsNothing) {
  Sandbox sb;
  // A HOME that is a file: the global configuration directory cannot be made.
  std::string file_home = sb.home.file("not-a-dir");
  testutil::WriteFile(file_home, "x");
  auto r = sb.Run({"version"}, {{"HOME", file_home}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("\"level\":\"error\""));
  // Unlike the login and argument failures above, which still send one post, a failure this early
  // sends none.
  EXPECT_TRUE(sb.TelemetryPosts().empty());
}

TEST(Lifecycle, CrashInADevBuildIsPrintedNotSent) {
  Sandbox sb;
  auto r = sb.Run({"version"}, {{"ZORVIN_VYX_INTERNAL_CRASH_TEST", "1"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("panic:  "));
  EXPECT_THAT(r.err, HasSubstr("Stack trace:\n"));
  EXPECT_THAT(r.err, HasSubstr("VYX CLI had a problem and crashed. We have received a crash report and are working on the fix"));
  EXPECT_TRUE(sb.crash.Events().empty());
}

}  // namespace
}  // namespace vyx::e2e
