/*
 * Drives whole command lines through Execute and reads the result from three places: the returned
 * error, the captured output streams and the telemetry events posted to a loopback recorder. The
 * command recorded in an event shows how far a run got: it stays "vyx" until the root's pre-run
 * records the parsed command. Further tests call the crash-report and crash-recovery functions
 * directly, with a recorder in place of the report service or in a child process. The last ones
 * check helpers of the root command on small hand-built trees.
 */
#include "commands/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "commands/root.h"
#include "common/interror/interror.h"
#include "fakes/crash_recorder.h"
#include "fakes/recording_server.h"
#include "pkg/context/alert.h"
#include "platform/crashreport/crashreport.h"
#include "pkg/context/context.h"
#include "testutil/testutil.h"

namespace vyx::commands {
namespace {

using platform::cli::ArgList;
using platform::cli::Command;
using ::testing::HasSubstr;

// A context in a temporary HOME whose telemetry goes to a loopback recorder.
class CommandsTest : public ::testing::Test {
 protected:
  // The recorder is started before its URL goes into the environment, and the environment is
  // complete before a test creates its context.
  void SetUp() override {
    telemetry_.Handle("POST", "/v1/http", [](const fakes::RecordedRequest&) { return fakes::Reply{200, "{}"}; });
    telemetry_.Start();
    env_.emplace_back("HOME", home_.path());
    env_.emplace_back("ZORVIN_VYX_INTERNAL_TELEMETRY_URL", telemetry_.URL() + "/v1/http");
    // Without a token the tests run as not logged in; a test that needs a login sets one itself.
    env_.emplace_back("ZORVIN_VYX_PAT", std::nullopt);
    env_.emplace_back("ZORVIN_VYX_CONTROL_PLANE_HOST", "http://127.0.0.1:9");
    // The root pre-run's update check stays off, and its store is a closed loopback port.
    env_.emplace_back("ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION", "false");
    env_.emplace_back("ZORVIN_VYX_INTERNAL_RELEASE_STORE_URL", "http://127.0.0.1:9/vyx");
  }
  void TearDown() override {
    while (!env_.empty()) env_.pop_back();  // restore in reverse order
  }
  // Puts the program name in front, because Execute drops the first argument before it parses the
  // rest. The streams are the fixture's own, so a test can read the output after the run.
  std::unique_ptr<pkg::context::ExecutionContext> Context(std::vector<std::string> args) {
    args.insert(args.begin(), "vyx");
    return pkg::context::ExecutionContext::New(args, out_, err_, in_);
  }
  // Parses the body of each recorded request in turn; a body that is not JSON throws and so fails
  // the test.
  std::vector<nlohmann::json> Posts() {
    std::vector<nlohmann::json> v;
    for (const auto& r : telemetry_.Requests()) v.push_back(nlohmann::json::parse(r.body));
    return v;
  }

  testutil::TempDir home_;
  // A deque does not move the elements it holds when one is added at the end, and it can be
  // emptied from the back.
  std::deque<testutil::ScopedEnv> env_;
  fakes::RecordingServer telemetry_;
  std::ostringstream out_, err_;
  std::istringstream in_;
};

// The command line uses the alias "projects" and the short "-p", yet the text holds "project" and
// "--project". The flags come out sorted as all, out, project, whatever their order on the line.
// "dir" is left out because it was not set, and neither "secret-name", "json" nor the argument "x"
// appears.
TEST(TelemetryCommand, NamesNotAliasesAndSetFlagsByLongNameInByteOrder) {
  Command root;
  root.Use = "vyx";
  root.PersistentFlags().String("project", "p", "", "");
  root.PersistentFlags().String("out", "", "table", "");
  root.PersistentFlags().String("dir", "", ".", "");
  auto get = std::make_shared<Command>();
  get->Use = "get";
  auto project = std::make_shared<Command>();
  project->Use = "project";
  project->Aliases = {"projects"};
  project->Flags().Bool("all", "", false, "");
  std::string seen;
  // The text is taken inside Run, since only by then has parsing marked the flags that were set.
  project->Run = [&](Command& cmd, const ArgList&) -> Error {
    seen = TelemetryCommand(cmd);
    return nullptr;
  };
  get->AddCommand(project);
  root.AddCommand(get);
  // Nothing is parsed yet, so no flag counts as changed, not even "out" with its default "table".
  EXPECT_EQ(TelemetryCommand(root), "vyx");
  ASSERT_EQ(root.Execute({"get", "projects", "-p", "secret-name", "--out", "json", "--all", "x"}), nullptr);
  EXPECT_EQ(seen, "vyx get project --all --out --project");
}

// Execute records the root on the event before it parses the words, so a line that cannot be
// parsed still sends an event, with the command "vyx".
TEST_F(CommandsTest, ExecuteRecordsVyxBeforeParsingAndWrapsTheParseError) {
  auto ec = Context({"--no-such-flag"});
  Error err = Execute(ec.get());
  ASSERT_NE(err, nullptr);
  auto rec = common::AsShared<common::interror::Error>(err);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->op(), "commands.Execute");
  // The wrapping adds an op and leaves the text of the error as it was.
  EXPECT_EQ(common::TextOf(err), "unknown flag: --no-such-flag");
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["data"]["command"], "vyx");
  EXPECT_EQ(posts[0]["data"]["is_error"], true);
  EXPECT_EQ(posts[0]["data"]["error"], "unknown flag: --no-such-flag");  // a plain error: its text
}

TEST_F(CommandsTest, ExecuteSendsTheEventOnSuccessWithTheParsedCommand) {
  auto ec = Context({"version", "--log-level", "ERROR"});
  ASSERT_EQ(Execute(ec.get()), nullptr);
  EXPECT_EQ(out_.str(), "VYX CLI Version: dev\n");
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  // The flag is recorded by name only; its value ERROR is not part of the text.
  EXPECT_EQ(posts[0]["data"]["command"], "vyx version --log-level");
  EXPECT_EQ(posts[0]["data"]["is_error"], false);
  EXPECT_EQ(posts[0]["data"]["error"], "");
}

TEST_F(CommandsTest, NotLoggedInFailsWithTheRecordOfTheVerbPreRun) {
  auto ec = Context({"get", "projects", "-p", "demo"});
  Error err = Execute(ec.get());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(common::TextOf(err), "Not logged in. Run `vyx login` to log in to Zorvin VYX");
  // The ops run from the outermost record inwards: Execute's wrap first, then the pre-run that
  // refused.
  EXPECT_EQ(common::interror::Ops(err),
            (std::vector<std::string>{"commands.Execute", "command: vyx get project.PersistentPreRunE"}));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["data"]["command"], "vyx get project --project");
  EXPECT_EQ(posts[0]["data"]["payload"]["project_name"], "demo");
  // Execute puts the error on the event before wrapping it, so the event's record begins with the
  // pre-run's op and not with "commands.Execute". An error that is a record is sent as JSON,
  // unlike the plain text of a parse error.
  auto rec = nlohmann::json::parse(posts[0]["data"]["error"].get<std::string>());
  EXPECT_EQ(rec["op"], "command: vyx get project.PersistentPreRunE");
  EXPECT_EQ(out_.str(), "");  // no help when the login check fails
}

TEST_F(CommandsTest, ArgumentRulesRunBeforeAnyPreRun) {
  auto ec = Context({"apply", "supergraph-build"});
  Error err = Execute(ec.get());
  EXPECT_EQ(common::TextOf(err), "Specify a SupergraphBuild version to apply.");
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["data"]["command"], "vyx");  // the root's pre-run never ran
}

// Printing the help counts as success, yet an event is still sent. Its command stays "vyx" because
// no pre-run replaced what Execute recorded at the start.
TEST_F(CommandsTest, AVerbAlonePrintsItsHelpAndRunsNoPreRun) {
  auto ec = Context({"get"});
  ASSERT_EQ(Execute(ec.get()), nullptr);
  EXPECT_THAT(out_.str(), HasSubstr("List resources or get details of a specific resource from Zorvin VYX"));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["data"]["command"], "vyx");
}


// The release and the client are passed in, so a test can act as a release build whatever its own
// version is. The first event carries the exception, the second a message with the panic block
// holding the command and the project name.
TEST_F(CommandsTest, CrashReportOfAReleaseBuildSendsBothEventsWithThePanicBlock) {
  fakes::CrashRecorder crash;
  crash.Start();
  auto [client, err] = platform::crashreport::Client::New(
      {.url = crash.URL(), .release = "2024.05.23", .tags = {{"os", "linux"}, {"arch", "amd64"}, {"type", "Prod"}}});
  ASSERT_EQ(err, nullptr);
  auto ec = Context({"version"});
  ASSERT_EQ(ec->Prepare(), nullptr);
  ec->ProjectName = "demo";
  ec->TelemetryEvent->SetCommand("vyx get project --project");
  pkg::context::SendAlertToSentryWith(ec.get(), "boom", "frame-1\nframe-2\n", "2024.05.23", *client);
  auto events = crash.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "boom");
  EXPECT_EQ(events[1]["message"]["formatted"], "panic occurred: boom");
  EXPECT_EQ(events[1]["contexts"]["panic"], (nlohmann::json{{"recoverer", "boom"},
                                                            {"stack-trace", "frame-1\nframe-2\n"},
                                                            {"command", "vyx get project --project"},
                                                            {"project_name", "demo"}}));
  for (const auto& e : events) EXPECT_EQ(e["release"], "2024.05.23");
}

TEST_F(CommandsTest, CrashReportOfADevBuildIsPrintedAndNothingIsSent) {
  fakes::CrashRecorder crash;
  crash.Start();
  auto [client, err] = platform::crashreport::Client::New({.url = crash.URL(), .release = "dev"});
  auto ec = Context({"version"});
  ASSERT_EQ(ec->Prepare(), nullptr);
  // The "%d" must come out as written, which shows that the message is not treated as a format
  // string.
  pkg::context::SendAlertToSentryWith(ec.get(), "boom %d", "frame-1", "dev", *client);
  EXPECT_THAT(err_.str(), HasSubstr("panic:  boom %d"));
  EXPECT_THAT(err_.str(), HasSubstr("Stack trace:\nframe-1\n"));
  // The client has a working address, so it is the "dev" release that keeps the report from being
  // sent.
  EXPECT_TRUE(crash.Events().empty());
}

TEST_F(CommandsTest, PanicRecovererEndsWithStatusOneEvenWhenTheLevelHidesTheLine) {
  auto ec = Context({"version", "--log-level", "panic"});
  // Set by hand because this test never executes the command line, so the flag given above is not
  // parsed.
  ec->LogLevel = "panic";
  ASSERT_EQ(ec->Prepare(), nullptr);
  // The function ends the process, so it runs in a child. Status 1 must come from the exit call
  // after the log line, since this level hides the line itself.
  EXPECT_EXIT(panicRecoverer(ec.get(), "boom", "trace"), ::testing::ExitedWithCode(1), "");
}

TEST_F(CommandsTest, MissingRequiredFlagPrintsHelpFirstOnlyWhenLoggedIn) {
  // This lies on top of the same variable's entry from SetUp. Undoing from the back first returns
  // to SetUp's state and then to the value from before the test; the other order would leave the
  // wrong one behind.
  env_.emplace_back("ZORVIN_VYX_PAT", "test-token");
  auto ec = Context({"add", "thing"});
  auto root = NewRootCommand(ec.get());
  // The tree owns this command, so the pointer is good only while root lives.
  Command* add = root->Find({"add"}).first;
  auto thing = std::make_shared<Command>();
  thing->Use = "thing";
  thing->Short = "A thing for the test";
  thing->Flags().String("type", "", "", "Type of the thing");
  ASSERT_EQ(thing->Flags().MarkRequired("type"), nullptr);
  bool ran = false;
  thing->Run = [&](Command&, const ArgList&) -> Error {
    ran = true;
    return nullptr;
  };
  // Hanging the command under the real "add" gives it that verb's persistent pre-run, which is
  // where the missing flag is reported.
  add->AddCommand(thing);
  root->SetOut(&out_);
  Error err = root->Execute({"add", "thing"});
  ASSERT_NE(err, nullptr);
  EXPECT_FALSE(ran);
  EXPECT_EQ(common::TextOf(err), "required flag(s) \"type\" not set");
  // The tree is executed directly and not through Execute, so there is no outer "commands.Execute"
  // op.
  EXPECT_EQ(common::interror::Ops(err), (std::vector<std::string>{"command: vyx add thing.PersistentPreRunE"}));
  EXPECT_THAT(out_.str(), HasSubstr("A thing for the test"));
  EXPECT_THAT(out_.str(), HasSubstr("--type string"));

  // Clears the help of the failed run; the same tree then runs again with the flag set and reaches
  // Run.
  out_.str("");
  EXPECT_EQ(root->Execute({"add", "thing", "--type", "x"}), nullptr);
  EXPECT_TRUE(ran);
}

// The command with the required flag sits two levels down, so the walk has to go through "a",
// which has no flags of its own.
TEST(SetRequiredFlags, MarksOwnRequiredFlagsOnceDownTheTree) {
  Command root;
  root.Use = "vyx";
  root.PersistentFlags().String("inherited", "", "", "Inherited");
  ASSERT_EQ(root.PersistentFlags().MarkRequired("inherited"), nullptr);
  auto a = std::make_shared<Command>();
  a->Use = "a";
  auto b = std::make_shared<Command>();
  b->Use = "b";
  b->Flags().String("type", "", "", "Type");
  ASSERT_EQ(b->Flags().MarkRequired("type"), nullptr);
  b->Flags().String("other", "", "", "Other");
  a->AddCommand(b);
  root.AddCommand(a);
  setRequiredFlags(root);
  // The second call must not add the mark again: the text stays "Type (required)".
  setRequiredFlags(root);
  EXPECT_EQ(b->Flags().Lookup("type")->Usage, "Type (required)");
  EXPECT_EQ(b->Flags().Lookup("other")->Usage, "Other");
  EXPECT_EQ(root.PersistentFlags().Lookup("inherited")->Usage, "Inherited");  // the root's own flags are not visited
}

// Names and aliases both count as known, and case matters: "g" is found while "Login" is not. A
// line that is empty or starts with a flag is not handed off, even when an unknown word such as
// "foo" follows later.
TEST(FirstWordNamesNoCommand, OnlyAnUnknownFirstWordHandsOff) {
  Command root;
  root.Use = "vyx";
  auto login = std::make_shared<Command>();
  login->Use = "login";
  auto get = std::make_shared<Command>();
  get->Use = "get";
  get->Aliases = {"g"};
  root.AddCommand(login);
  root.AddCommand(get);
  struct Case {
    ArgList args;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{{"my-tool", "x"}, true},
                                         {{"help"}, true},  // not a command yet when this is decided
                                         {{"completion"}, true},
                                         {{"login"}, false},
                                         {{"g", "x"}, false},
                                         {{"Login"}, true},
                                         {{"--dir", "..", "foo"}, false},
                                         {{}, false}}) {
    EXPECT_EQ(FirstWordNamesNoCommand(root, c.args), c.want) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace vyx::commands
