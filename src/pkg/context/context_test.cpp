/*
 * Builds an ExecutionContext inside a temporary home directory, sets its fields or environment
 * variables, and checks what Prepare and the other operations leave in its fields, on disk, in the
 * log text and on the wire. Input has to be in place before Prepare, because the configuration,
 * logger, clients and project record are made there. Several tests prepare the same context
 * repeatedly to separate what is made once from what is rebuilt. Log lines land in the fixture's
 * string stream, so they can be searched as text. The panic queue is tested on its own, without a
 * context.
 */
#include "pkg/context/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/interror/interror.h"
#include "fakes/recording_server.h"
#include "testutil/testutil.h"

namespace vyx::pkg::context {
namespace {

using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;

// A fresh context with its own home and streams. The context keeps pointers to the streams, so it
// is declared last: members are destroyed in reverse order, and it goes before the streams, the
// temporary directory and the restored environment.
struct Fixture {
  // These three variables are cleared so that values in the developer's shell can't reach the
  // global configuration. A test that needs one must set it after constructing the fixture, or
  // this clearing would undo it.
  ScopedEnv pat{"ZORVIN_VYX_PAT", std::nullopt};
  ScopedEnv uuid{"ZORVIN_VYX_UUID", std::nullopt};
  ScopedEnv god{"ZORVIN_VYX_INTERNAL_GOD_MODE", std::nullopt};
  TempDir t;
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<ExecutionContext> ec;
  Fixture() {
    ec = ExecutionContext::New({"vyx"}, out, err, in);
    // Set before the first Prepare, so the configuration and plugin directories are made under the
    // temporary root and not in the real home.
    ec->GlobalConfigDir = t.file("home/.vyx");
  }
};

// The id is nil until the first Prepare; the two further calls show that later ones don't draw a
// new id.
TEST(ContextTest, ExecutionIdIsMadeOnceAndKept) {
  Fixture f;
  EXPECT_TRUE(f.ec->ID.IsNil());
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  auto id = f.ec->ID;
  EXPECT_FALSE(id.IsNil());
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ID, id);
}

// Blanks around the value are trimmed, but the comparison is exact: " true \n" counts, while
// "TRUE" and "1" don't.
TEST(ContextTest, GodModeOnlyForTrimmedTrue) {
  for (auto [value, want] : std::vector<std::pair<const char*, bool>>{
           {" true \n", true}, {"true", true}, {"TRUE", false}, {"1", false}, {"", false}}) {
    Fixture f;
    // Declared after the fixture, which clears the same variable; the other order would run every
    // row with it unset.
    ScopedEnv g("ZORVIN_VYX_INTERNAL_GOD_MODE", value);
    ASSERT_EQ(f.ec->Prepare(), nullptr);
    EXPECT_EQ(f.ec->GodMode.load(), want) << '"' << value << '"';
  }
  Fixture f;
  {
    // The inner block ends the variable's life before the second Prepare, which therefore sees it
    // unset and must still leave the mode on.
    ScopedEnv g("ZORVIN_VYX_INTERNAL_GOD_MODE", "true");
    ASSERT_EQ(f.ec->Prepare(), nullptr);
  }
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_TRUE(f.ec->GodMode.load());  // never turned off again
}

TEST(ContextTest, PluginDirectoriesAreMade) {
  Fixture f;
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  ASSERT_NE(f.ec->PluginsConfig, nullptr);
  EXPECT_EQ(f.ec->PluginsConfig->Paths.BasePath(), f.t.file("home/.vyx/plugins"));
  for (const char* d : {"plugins/store", "plugins/bin", "plugins/receipts"}) {
    EXPECT_TRUE(std::filesystem::is_directory(f.t.file(std::string("home/.vyx/") + d))) << d;
  }
  // The temporary root waits for an install that needs it.
  EXPECT_EQ(f.ec->PluginsConfig->Paths.TempRoot(), "");
  EXPECT_FALSE(f.ec->PluginsConfig->Repo->DisableCloneOrUpdate);
  // The manager and its index handle log with the context's logger.
  EXPECT_EQ(f.ec->PluginsConfig->Logger.GetLevel(), f.ec->Logger.GetLevel());
  // The plugin configuration is rebuilt by each Prepare, so a new level has to reach both the
  // manager's logger and the index handle's.
  f.ec->LogLevel = "warn";
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->PluginsConfig->Logger.GetLevel(), common::Level::Warn);
  EXPECT_EQ(f.ec->PluginsConfig->Repo->Logger.GetLevel(), common::Level::Warn);
  // Later preparations keep the one download root of the process.
  ASSERT_EQ(f.ec->PluginsConfig->Paths.MakeTempRoot(), nullptr);
  std::string tmp = f.ec->PluginsConfig->Paths.TempRoot();
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->PluginsConfig->Paths.TempRoot(), tmp);
}

// The same flag is false in the plain case above; here the environment value "docker" turns it on.
TEST(ContextTest, DockerEnvironmentSwitchesOffIndexUpdates) {
  Fixture f;
  ScopedEnv e("ZORVIN_VYX_CLI_ENVIRONMENT", "docker");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_TRUE(f.ec->PluginsConfig->Repo->DisableCloneOrUpdate);
}

TEST(ContextTest, MessagesWithoutAProject) {
  Fixture f;
  // The search for zorvin.yaml starts here and climbs through the parents, so the test relies on
  // no directory above the temporary one holding such a file.
  f.ec->ProjectDir = f.t.path();
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ActualProjectDirPath, "");
  EXPECT_EQ(common::TextOf(f.ec->FullyQualifiedProjectDir().error()), "Project directory/zorvin.yaml not found");
  EXPECT_EQ(common::TextOf(f.ec->GetProjectName().error()),
            "Project name needs to be specified in the zorvin.yaml (path to be set via --dir flag) or via flag "
            "--project");
  // The name alone satisfies GetProjectName; no project file has to be loaded for it.
  f.ec->ProjectName = "p";
  EXPECT_EQ(*f.ec->GetProjectName(), "p");
}

// Checks the order flag, environment, default, and the fallback to 100. Prepare isn't needed, as
// the time-out is read straight from the settings store at each call.
TEST(ContextTest, RequestTimeout) {
  // An absent flag or env means it isn't given at all, which differs from being given as "0".
  struct Case {
    std::optional<std::string> flag;
    std::optional<std::string> env;
    int want;
  };
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 100}, {"30", "60", 30},          {std::nullopt, "60", 60},
      {std::nullopt, "0", 100},          {std::nullopt, "abc", 100}, {"-5", std::nullopt, 100},
      {std::nullopt, "-5", 100},
  };
  for (const auto& c : cases) {
    Fixture f;
    ScopedEnv env("ZORVIN_VYX_TIMEOUT", c.env);
    platform::cli::FlagSet flags;
    flags.Int("timeout", "", 100, "");
    // The flag is set only when the row has one, since its default of 100 must not outrank the
    // environment: with no flag and "60" the result is 60, but with "30" and "60" it is 30.
    if (c.flag) {
      ASSERT_EQ(flags.Set("timeout", *c.flag), nullptr);
    }
    f.ec->Settings->BindFlag("timeout", flags.Shared("timeout"));
    EXPECT_EQ(f.ec->RequestTimeoutSeconds(), c.want) << c.flag.value_or("-") << " " << c.env.value_or("-");
  }
  // An empty store (as the version command installs) gives the default.
  Fixture f;
  // The variable is set on purpose: a store without the environment lookup must ignore the 60 and
  // give 100.
  ScopedEnv env("ZORVIN_VYX_TIMEOUT", "60");
  f.ec->Settings = std::make_shared<platform::settings::Store>();
  EXPECT_EQ(f.ec->RequestTimeoutSeconds(), 100);
}

TEST(ContextTest, Urls) {
  Fixture f;
  // The host reaches the URLs through the global configuration, which the first Prepare builds, so
  // setting it later would have no effect on this context.
  ScopedEnv c("ZORVIN_VYX_CONSOLE_HOST", "https://console.test");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->GetConsoleURL("p1"), "https://console.test/project/p1");
  EXPECT_EQ(f.ec->GetConsoleURLBuild("p1", "default", "b7"),
            "https://console.test/project/p1/environment/default/build/b7/graphql");
}

// Two threads cancel at once, as a signal task and the main flow might. Whichever comes second
// still waits, so at least 500 ms pass before both have returned. The run context exists from New
// on, hence no Prepare.
TEST(ContextTest, CancelEndsTheRunContextAndMayRepeat) {
  Fixture f;
  auto start = std::chrono::steady_clock::now();
  std::thread other([&] { f.ec->Cancel(); });
  f.ec->Cancel();
  other.join();
  EXPECT_TRUE(f.ec->Context->Done());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(ContextTest, PanicQueueHoldsOne) {
  PanicQueue q;
  EXPECT_FALSE(q.ReceiveFor(std::chrono::milliseconds(1)).has_value());
  EXPECT_TRUE(q.TrySend({"boom", "trace"}));
  // A refused record is dropped and doesn't replace the waiting one, as the "boom" received below
  // shows.
  EXPECT_FALSE(q.TrySend({"second", ""}));
  std::thread t([&] { q.Send({"third", ""}); });  // waits for room
  // Taking "boom" empties the slot and lets the sender finish. Joining the thread before this call
  // would hang, because Send blocks while the slot is full.
  InternalPanic p = q.Receive();
  EXPECT_EQ(p.Message, "boom");
  EXPECT_EQ(p.StackTrace, "trace");
  t.join();
  EXPECT_EQ(q.Receive().Message, "third");
}

}  // namespace
}  // namespace vyx::pkg::context

namespace vyx::pkg::context {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Two projects side by side and a subdirectory inside the first.
struct Projects : Fixture {
  // Lays out the cases for the project search: two valid projects, a directory without a file, a
  // file that is rejected, and a directory that itself bears the name zorvin.yaml.
  Projects() {
    std::filesystem::create_directories(t.file("a/sub/deeper"));
    std::filesystem::create_directories(t.file("b"));
    std::filesystem::create_directories(t.file("empty"));
    std::filesystem::create_directories(t.file("invalid"));
    std::filesystem::create_directories(t.file("odd/zorvin.yaml"));
    WriteFile(t.file("a/zorvin.yaml"), Project("alpha"));
    WriteFile(t.file("b/zorvin.yaml"), Project("beta"));
    // Lacks the subgraphs and defaultSupergraphManifest entries that Project writes, so the file
    // is found but can't be used.
    WriteFile(t.file("invalid/zorvin.yaml"), "version: v1\nproject: gamma\n");
  }
  // The text of a project file that validates; only the project name varies, which lets a test
  // tell from ProjectName which file was used.
  static std::string Project(const std::string& name) {
    return "version: v1\nproject: " + name +
           "\nsubgraphs:\n  app:\n    path: ./app\ndefaultSupergraphManifest: base\n";
  }
};

// The search climbs from a/sub/deeper through a/sub to a, and the directory reported is the one
// holding the file, not the one given.
TEST(ContextProjectTest, FoundFromASubdirectory) {
  Projects f;
  f.ec->ProjectDir = f.t.file("a/sub/deeper");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  ASSERT_TRUE(f.ec->ZorvinProjectConfig.has_value());
  EXPECT_EQ(f.ec->ActualProjectDirPath, f.t.file("a"));
  EXPECT_EQ(f.ec->ProjectName, "alpha");
  EXPECT_EQ(*f.ec->FullyQualifiedProjectDir(), f.t.file("a"));
}

// When the path given is the file, the project directory is its parent.
TEST(ContextProjectTest, DirNamingTheFileItself) {
  Projects f;
  f.ec->ProjectDir = f.t.file("b/zorvin.yaml");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ActualProjectDirPath, f.t.file("b"));
  EXPECT_EQ(f.ec->ProjectName, "beta");
}

// A project file that is missing or unusable must not fail Prepare, since commands that need no
// project still have to run; the reason appears in the debug log.
TEST(ContextProjectTest, ProblemsAreOnlyDebugLines) {
  struct Case {
    const char* dir;
    const char* logged;
    // Whether ActualProjectDirPath is filled: true for "invalid", where a file was found before it
    // was rejected, false where none was found.
    bool dir_set;
  };
  for (const Case& c : std::vector<Case>{
           {"odd/zorvin.yaml", "error looking for zorvin.yaml: error looking for zorvin.yaml: not a directory", false},
           {"empty", "error looking for zorvin.yaml: zorvin.yaml not found in current directory and all its parents",
            false},
           {"invalid", "error setting project config from zorvin.yaml", true},
       }) {
    Projects f;
    f.ec->ProjectDir = f.t.file(c.dir);
    // The reasons are logged at debug level, so a higher level would hide the text looked for
    // below.
    f.ec->LogLevel = "debug";
    ASSERT_EQ(f.ec->Prepare(), nullptr) << c.dir;
    EXPECT_FALSE(f.ec->ZorvinProjectConfig.has_value()) << c.dir;
    EXPECT_EQ(f.ec->ActualProjectDirPath.empty(), !c.dir_set) << c.dir;
    EXPECT_THAT(f.err.str(), HasSubstr(c.logged)) << c.dir;
    // Holds for "invalid" too: its file names gamma, but a name isn't taken from a file that was
    // rejected.
    EXPECT_EQ(f.ec->ProjectName, "") << c.dir;
  }
}

TEST(ContextProjectTest, ProjectFlagWins) {
  Projects f;
  platform::cli::FlagSet flags;
  // The flag writes straight into ProjectName, the field that a project file also fills.
  // ProjectFlag then lets the context tell which of the two set it.
  flags.StringVar(&f.ec->ProjectName, "project", "p", "", "");
  f.ec->ProjectFlag = flags.Shared("project");
  f.ec->ProjectDir = f.t.file("a");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ProjectName, "alpha");
  // The flag is parsed with the very name the file gave, then --dir names another project.
  ASSERT_EQ(flags.Set("project", "alpha"), nullptr);
  f.ec->ProjectDir = f.t.file("b");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ProjectName, "alpha");
  EXPECT_EQ(f.ec->ActualProjectDirPath, f.t.file("b"));
}

// A name taken from a file is replaced or cleared when the next Prepare finds another file or
// none, while a name from elsewhere stays. The context remembers the last name it took from a file
// for this.
TEST(ContextProjectTest, NameFollowsTheProjectFileInUse) {
  // Prepared first from inside project a, then --dir names project b: b's name is used.
  Projects f;
  f.ec->ProjectDir = f.t.file("a/sub");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ProjectName, "alpha");
  f.ec->ProjectDir = f.t.file("b");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ProjectName, "beta");
  EXPECT_EQ(f.ec->ActualProjectDirPath, f.t.file("b"));
  // --dir naming a directory without a project: nothing of a or b stays in use.
  f.ec->ProjectDir = f.t.file("empty");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ProjectName, "");
  EXPECT_FALSE(f.ec->ZorvinProjectConfig.has_value());
  EXPECT_EQ(f.ec->ActualProjectDirPath, "");
  // A name set by a caller (not from a file) is kept.
  f.ec->ProjectName = "given";
  f.ec->ProjectDir = f.t.file("a");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ProjectName, "given");
}

// The parse count goes 1 for project a however often it is prepared, 2 after a is rewritten, and 3
// for the invalid file prepared twice.
TEST(ContextProjectTest, TheProjectFileIsParsedOncePerRunUntilItChanges) {
  Projects f;
  f.ec->ProjectDir = f.t.file("a");
  for (int i = 0; i < 4; ++i) ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ProjectFileParses(), 1);
  EXPECT_EQ(f.ec->ProjectName, "alpha");
  // A record changed in memory is not what the next preparation gives.
  f.ec->ZorvinProjectConfig->Project.Val = "changed";
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ZorvinProjectConfig->Project.Val, "alpha");
  // A rewritten file is read again.
  auto lock = pkg::metadata::LockProjectFile(f.t.file("a"));
  ASSERT_TRUE(lock.ok());
  ASSERT_EQ(f.ec->ZorvinProjectConfig->AddSubgraph(*lock, f.t.file("a"), "second"), nullptr);
  lock->Release();
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->ProjectFileParses(), 2);
  EXPECT_TRUE(f.ec->ZorvinProjectConfig->Subgraphs.Val->count("second"));
  // So is another project's file, and a file that fails to parse is not parsed again either.
  f.ec->ProjectDir = f.t.file("invalid");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  // The failure is remembered as well, so this second Prepare adds nothing to the count.
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_FALSE(f.ec->ZorvinProjectConfig.has_value());
  EXPECT_EQ(f.ec->ProjectFileParses(), 3);
}

// An unknown level is reported and replaced by info without failing Prepare; known levels are
// accepted in upper case.
TEST(ContextLogTest, LevelAndBadLevel) {
  Fixture f;
  f.ec->LogLevel = "nonsense";
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_THAT(f.err.str(), HasSubstr("error parsing log-level flag"));
  EXPECT_EQ(f.ec->Logger.GetLevel(), common::Level::Info);
  f.ec->LogLevel = "ERROR";
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->Logger.GetLevel(), common::Level::Error);
}

// Runs a token from the environment and one from the file through Prepare, Login and Logout at
// debug level, where the whole configuration is printed, and checks that neither shows up.
TEST(ContextLogTest, FirstRunNoticeOnceAndTokenNeverLogged) {
  Fixture f;
  ScopedEnv pat("ZORVIN_VYX_PAT", "secret-env-token");
  f.ec->LogLevel = "debug";
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  ASSERT_EQ(f.ec->Login("secret-file-token"), nullptr);
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  ASSERT_EQ(f.ec->Logout(), nullptr);
  std::string log = f.err.str();
  EXPECT_THAT(log, HasSubstr("Help us improve VYX!"));
  // Equal first and last positions mean a single occurrence. The check above is needed with it, as
  // both searches would also agree if the text were missing.
  EXPECT_EQ(log.find("Help us improve VYX!"), log.rfind("Help us improve VYX!"));
  EXPECT_THAT(log, HasSubstr("global config is pre-set to"));
  EXPECT_THAT(log, HasSubstr("PAT:\\\"\\u003credacted\\u003e"));  // JSON escapes < and >
  EXPECT_THAT(log, HasSubstr("execution id: " + f.ec->ID.String()));
  EXPECT_THAT(log, Not(HasSubstr("secret-env-token")));
  EXPECT_THAT(log, Not(HasSubstr("secret-file-token")));
}

TEST(ContextLogTest, PreparationReplacesTheLoggerWhileAnotherThreadLogs) {
  // A background task (spinner, telemetry, update check) may log through the context's logger
  // while the main flow prepares the context again and so replaces that logger.
  Fixture f;
  f.ec->LogLevel = "info";
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread task([&] {
    while (!stop.load()) {
      f.ec->Logger.Warn().Str("from", "task").Msg("background line");
      // Counts calls, not lines: while the level is error, the warning is filtered out but still
      // counted here.
      written.fetch_add(1);
    }
  });
  // Wait for the task to run before reconfiguring, so the two overlap.
  while (written.load() == 0) std::this_thread::yield();
  // Alternates between a level that hides the task's warnings and one that shows them. The last
  // round, i = 19, is odd, so the final level is debug.
  for (int i = 0; i < 20; ++i) {
    f.ec->LogLevel = i % 2 == 0 ? "error" : "debug";
    ASSERT_EQ(f.ec->Prepare(), nullptr);
  }
  stop = true;
  // The stream is read only after the join, when no thread can still be writing to it.
  task.join();
  EXPECT_EQ(f.ec->Logger.GetLevel(), common::Level::Debug);

  // Every line is whole; the task's lines appear while its level lets them through.
  std::istringstream lines(f.err.str());
  std::string line;
  int task_lines = 0;
  while (std::getline(lines, line)) {
    // With exceptions off, a torn or interleaved line comes back as a discarded value, and the
    // assertion can print it.
    auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(j.is_discarded()) << line;
    if (j.value("from", "") == "task") {
      EXPECT_EQ(j.value("message", ""), "background line");
      ++task_lines;
    }
  }
  // Can't fail by bad timing: the first background line was written at info level before the loop
  // began changing levels.
  EXPECT_GT(task_lines, 0);
}

TEST(ContextLogTest, SpinOffATerminalLogsTheText) {
  Fixture f;
  f.ec->IsTerminal = false;
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  // Drops the lines written by Prepare, leaving only what Spin logs.
  f.err.str("");
  // The "%s" shows that the text is logged as it stands and not used as a format string.
  f.ec->Spin("Creating build 100%s...");
  EXPECT_THAT(f.err.str(), HasSubstr("Creating build 100%s..."));
  EXPECT_FALSE(f.ec->Spinner->Active());
}

}  // namespace
}  // namespace vyx::pkg::context

namespace vyx::pkg::context {
namespace {

// The telemetry configuration and event exist from New on with a nil execution id; Prepare fills
// in the ids, and the environment value "false" disables sending.
TEST(ContextTelemetryTest, PreparationFillsTheTelemetryConfigAndEvent) {
  Fixture f;
  ScopedEnv tel("ZORVIN_VYX_ENABLE_TELEMETRY", "false");
  EXPECT_TRUE(f.ec->TelemetryConfig->ExecutionID().IsNil());
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(f.ec->TelemetryConfig->ExecutionID(), f.ec->ID);
  EXPECT_TRUE(f.ec->TelemetryConfig->Disabled());
  auto data = f.ec->TelemetryEvent->Data();
  EXPECT_EQ(data["uuid"], f.ec->GlobalConfig->UUID.String());
  EXPECT_EQ(data["execution_id"], f.ec->ID.String());
  EXPECT_EQ(data["payload"]["cli_v3"], true);
}

// Prepare reads the time-out once and gives it to both clients, with or without authorisation.
TEST(ContextHttpTest, ClientsUseTheTimeout) {
  Fixture f;
  ScopedEnv t("ZORVIN_VYX_TIMEOUT", "7");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  ASSERT_TRUE(f.ec->HttpClient.valid());
  ASSERT_TRUE(f.ec->NoAuthHTTPClient.valid());
  EXPECT_EQ(f.ec->HttpClient.timeout(), std::chrono::seconds(7));
  EXPECT_EQ(f.ec->NoAuthHTTPClient.timeout(), std::chrono::seconds(7));
}

// The CA file named here doesn't exist. The HTTP client step is one of the few that can fail
// Prepare, and its error carries the operation name of Prepare.
TEST(ContextHttpTest, UnreadableCAFailsEveryPreparation) {
  Fixture f;
  ScopedEnv ca("ZORVIN_VYX_CERTIFICATE-AUTHORITY", f.t.file("missing.pem"));
  Error e = f.ec->Prepare();
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(common::TextOf(e), ::testing::StartsWith("creating http client failed: error reading CA "));
  EXPECT_EQ(common::interror::Ops(e).front(), "cli.ExecutionContext.Prepare");
  // The empty store of the version command has no CA settings.
  f.ec->Settings = std::make_shared<platform::settings::Store>();
  EXPECT_EQ(f.ec->Prepare(), nullptr);
}

}  // namespace
}  // namespace vyx::pkg::context

namespace vyx::pkg::context {
namespace {

// Sends one request through each GraphQL client to a local server and compares the headers: the
// stored token goes out with the "pat" scheme, the one passed in with "Bearer".
TEST(ContextHttpTest, GraphQLClientsReachTheControlPlane) {
  fakes::RecordingServer srv;
  srv.Handle("POST", "/v1/graphql", [](const fakes::RecordedRequest&) {
    return fakes::Reply{200, "{\"data\":{}}"};
  });
  srv.Start();
  Fixture f;
  // The control plane's address comes from the global configuration, so it has to point at the
  // local server before Prepare makes the clients.
  ScopedEnv host("ZORVIN_VYX_CONTROL_PLANE_HOST", srv.URL());
  ScopedEnv pat("ZORVIN_VYX_PAT", "stored-token");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  ASSERT_NE(f.ec->QuarnClient, nullptr);
  gql::Request req{"query Q { a }", std::nullopt, "Q"};
  gql::Response resp;
  // Accepts whatever data the reply holds, as only the request matters here.
  resp.data = [](const nlohmann::json&) -> Error { return nullptr; };
  ASSERT_EQ(f.ec->QuarnClient->MakeRequest(f.ec->Context, req, resp), nullptr);

  auto bearer = f.ec->CreateBearerTokenClient("access-token");
  ASSERT_TRUE(bearer.ok()) << bearer.error();
  gql::Response resp2;
  resp2.data = [](const nlohmann::json&) -> Error { return nullptr; };
  ASSERT_EQ((*bearer)->MakeRequest(f.ec->Context, req, resp2), nullptr);

  auto reqs = srv.Requests();
  // The requests were made one after the other, so index 0 is the stored-token client and index 1
  // the bearer client.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "pat stored-token");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer access-token");
  EXPECT_EQ(reqs[1].path, "/v1/graphql");
}

// The maker looks up the CA setting at each call and doesn't reuse what Prepare saw: Prepare
// succeeds without the variable, then the call fails once it is set. The error lacks the "creating
// http client failed" prefix, as it doesn't pass through Prepare.
TEST(ContextHttpTest, BearerClientReadsTheCASettingsWhenMade) {
  Fixture f;
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  ScopedEnv ca("ZORVIN_VYX_CERTIFICATE-AUTHORITY", f.t.file("missing.pem"));
  auto bearer = f.ec->CreateBearerTokenClient("tok");
  ASSERT_FALSE(bearer.ok());
  EXPECT_THAT(common::TextOf(bearer.error()), ::testing::StartsWith("error reading CA "));
}

}  // namespace
}  // namespace vyx::pkg::context
