/*
 * Drives the update command and the automatic update check against a fake release store, then
 * checks the log, the requested paths and the executable on disk. The base fixture lays out a
 * temporary installation for each test, and its `Run` helper passes RunUpdate an options record
 * that points at it. A test sets up the store's replies first, runs, and then searches the log
 * stream. The derived fixture calls RunUpdateCheckIfDue, which finds its store through the
 * environment and not through the fixture's `store`, so those tests skip themselves outside a dev
 * build.
 */
#include "commands/update_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/interror/interror.h"
#include "fakes/release_store.h"
#include "pkg/context/context.h"
#include "platform/fs/self_exe.h"
#include "testutil/testutil.h"
#include "update/check_time.h"
#include "update/http_fetcher.h"
#include "version/settings.h"

namespace vyx::commands {
namespace {

namespace stdfs = std::filesystem;
using testutil::ReadFile;
using testutil::WriteFile;

// Both contents begin with the ELF magic bytes, which sets them apart from the HTML body that the
// "not an executable" case expects to be refused. The literal is split after \x7f because 'E' is a
// hexadecimal digit and would otherwise be read as part of the escape.
const std::string kNewExe = std::string("\x7f" "ELF", 4) + "the new release";
const std::string kOldExe = std::string("\x7f" "ELF", 4) + "the running tool";

// The operating system's files, except that renaming `deny` fails with "permission denied".
class DenyingFiles final : public update::Files {
 public:
  // Compared as exact text with the source path of a rename, so it must be spelled just as the
  // updater passes it; the target path is not looked at.
  std::string deny;
  Result<std::string> ReadFile(const std::string& p) override { return update::OsFiles().ReadFile(p); }
  Error ReplaceFile(const std::string& p, std::string_view c, unsigned m) override {
    return update::OsFiles().ReplaceFile(p, c, m);
  }
  Result<std::unique_ptr<update::FileSink>> Create(const std::string& p, unsigned m) override {
    return update::OsFiles().Create(p, m);
  }
  Error Rename(const std::string& from, const std::string& to) override {
    if (from == deny) return update::MakeFileError("rename", from, std::make_error_code(std::errc::permission_denied));
    return update::OsFiles().Rename(from, to);
  }
  Error Remove(const std::string& p) override { return update::OsFiles().Remove(p); }
};

class UpdateCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Preparations elsewhere in the process move the global threshold; these tests read debug lines.
    saved_level = common::GlobalLevel();
    common::SetGlobalLevel(common::Level::Debug);
    // JSON output matters here: several tests search for raw fragments such as "level":"warn",
    // which a different log format would not contain.
    ec->Logger = common::Logger(log, common::Logger::Format::Json).SetLevel(common::Level::Debug);
    ec->Version = version::FromText("2024.05.23");
    ec->LastUpdateCheckFile = tmp.file("last_update_check_at");
    exe = tmp.file("bin/vyx");
    stdfs::create_directories(tmp.file("bin"));
    WriteFile(exe, kOldExe);
    // The running version 2024.05.23 lies between these two releases, so one is an upgrade and the
    // other a downgrade for the test that names its version.
    releases.AddRelease("2099.01.01", kNewExe);
    releases.AddRelease("2023.11.20", kNewExe);
    releases.Start();
    fetcher = update::NewHttpFetcher(ec->Context);
    // The store record holds a bare pointer to the fetcher, which the fixture owns, so `fetcher`
    // has to stay in place for as long as `store` is used.
    store = update::Store{releases.BaseURL(), fetcher.get()};
  }

  // The level is global to the process, so leaving it at Debug would change what later tests log.
  void TearDown() override { common::SetGlobalLevel(saved_level); }

  // Calls RunUpdate directly, without a command line. An empty `version` makes it ask the store
  // for the latest release, while a named one goes straight to that release. The version, the file
  // layer and the path are read at each call, so a test may change `ec->Version` or `files`
  // beforehand.
  Error Run(bool show_prompt, const std::string& version = "") {
    return RunUpdate(updateOptions{.Version = version,
                                   .OnlyAnnounce = show_prompt,
                                   .Log = &ec->Logger,
                                   .Err = &err,
                                   .Running = ec->Version,
                                   .LastCheckFile = ec->LastUpdateCheckFile,
                                   .Store = &store,
                                   .Files = files,
                                   .ExePath = exe});
  }
  // Searches everything logged since the stream was last emptied. A test that runs twice must call
  // log.str("") in between, or a line from the first run will satisfy a check on the second.
  bool Logged(const std::string& text) const { return log.str().find(text) != std::string::npos; }

  std::ostringstream out, err, log;
  std::istringstream in;
  // Members are initialised in the order they are declared, so the three streams passed here must
  // stay above this line.
  std::unique_ptr<pkg::context::ExecutionContext> ec = pkg::context::ExecutionContext::New({"vyx"}, out, err, in);
  testutil::TempDir tmp;
  std::string exe;
  fakes::ReleaseStore releases;
  std::unique_ptr<update::Fetcher> fetcher;
  update::Store store;
  // Null except in the permission test; with null, the install test still sees the executable
  // replaced on disk.
  update::Files* files = nullptr;
  common::Level saved_level = common::Level::Trace;
};

// With OnlyAnnounce set, the single request is for the manifest. The asset is not fetched and the
// executable keeps its bytes, yet the time of the check is still recorded.
TEST_F(UpdateCliTest, AnnouncesANewerReleaseWithoutInstalling) {
  releases.SetLatest("2099.01.01");
  ASSERT_EQ(Run(true), nullptr);
  EXPECT_TRUE(Logged(R"("level":"info","message":"Checking for update...")")) << log.str();
  // The two spaces before "currentVersion" belong to the expected message.
  EXPECT_TRUE(Logged("hasUpdate: true, latestVersion: 2099.01.01,  currentVersion: 2024.05.23"));
  EXPECT_TRUE(Logged("A new version (2099.01.01) is available for the CLI, you can update by running 'vyx update-cli'"));
  EXPECT_EQ(ReadFile(exe), kOldExe);
  EXPECT_EQ(releases.RequestedPaths(), std::vector<std::string>{"/vyx/cli/v1/latest.json"});
  EXPECT_TRUE(update::ParseCheckTime(ReadFile(ec->LastUpdateCheckFile)).has_value());
}

TEST_F(UpdateCliTest, UpToDate) {
  // One latest version equals the running one and the other is older: 2024.05.22.7 loses to
  // 2024.05.23 because the day is compared before the patch number.
  for (const char* latest : {"2024.05.23", "2024.05.22.7"}) {
    for (bool show : {true, false}) {
      SCOPED_TRACE(std::string(latest) + (show ? " announce" : " install"));
      // Four runs share one fixture. Without emptying the log and the request list, lines from an
      // earlier round would satisfy the checks, and the count of one request would fail from the
      // second round on.
      log.str("");
      releases.server().ClearRequests();
      releases.SetLatest(latest);
      ASSERT_EQ(Run(show), nullptr);
      EXPECT_TRUE(Logged(R"("version":{"CalVer":"2024.05.23"})")) << log.str();
      EXPECT_TRUE(Logged("vyx cli is up to date"));
      EXPECT_EQ(releases.RequestedPaths().size(), 1u);
      EXPECT_EQ(ReadFile(exe), kOldExe);
    }
  }
}

// A running version of "dev" counts as up to date even against 2099.01.01, so an install run
// leaves the executable alone.
TEST_F(UpdateCliTest, DevBuildIsNeverOutdated) {
  ec->Version = version::FromText("dev");
  releases.SetLatest("2099.01.01");
  ASSERT_EQ(Run(false), nullptr);
  EXPECT_TRUE(Logged("vyx cli is up to date"));
  EXPECT_EQ(ReadFile(exe), kOldExe);
}

TEST_F(UpdateCliTest, InstallsTheNewerRelease) {
  releases.SetLatest("2099.01.01");
  ASSERT_EQ(Run(false), nullptr);
  EXPECT_EQ(ReadFile(exe), kNewExe);
  // Neither side file may remain beside the executable once an install has succeeded.
  EXPECT_FALSE(stdfs::exists(tmp.file("bin/.vyx.old")));
  EXPECT_FALSE(stdfs::exists(tmp.file("bin/.vyx.new")));
  EXPECT_TRUE(Logged("versionToBeInstalled: 2099.01.01"));
  EXPECT_TRUE(Logged("Updating CLI to v2099.01.01... "));
  EXPECT_TRUE(Logged(R"("version":"2099.01.01","message":"Updated to latest version")")) << log.str();
  // The comparison covers order as well as content: first the manifest, then the asset of the
  // version that the manifest named.
  EXPECT_EQ(releases.RequestedPaths(),
            (std::vector<std::string>{"/vyx/cli/v1/latest.json",
                                      "/vyx/cli/v1/2099.01.01/" + fakes::ReleaseStore::AssetName()}));
}

// 2023.11.20 is older than the running 2024.05.23 and is installed all the same, so naming a
// version bypasses the comparison. No manifest is requested and no check time is written, and the
// log says "latest version" even for this downgrade.
TEST_F(UpdateCliTest, NamedVersionIsInstalledWithoutACheck) {
  ASSERT_EQ(Run(false, "2023.11.20"), nullptr);
  EXPECT_EQ(ReadFile(exe), kNewExe);
  EXPECT_TRUE(Logged("Updated to latest version"));
  EXPECT_EQ(releases.RequestedPaths(),
            std::vector<std::string>{"/vyx/cli/v1/2023.11.20/" + fakes::ReleaseStore::AssetName()});
  EXPECT_FALSE(stdfs::exists(ec->LastUpdateCheckFile));
}

// The cases share one fixture and run in order, so what one sets in the store is still there for
// the next. The error page set as manifest in the third case is replaced by SetLatest in the
// fourth; a new case that reads the manifest should likewise set its own.
TEST_F(UpdateCliTest, Failures) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string version;
    std::string text;  // prefix of the error text
  } cases[] = {
      {"bad --version", [] {}, "1.2",
       "Unable to parse version: unable to parse version 1.2. should be of the form year.month.day or "
       "year.month.day.patch. ex. 2023.11.20 or 2023.11.20.1"},
      {"release missing", [] {}, "2098.01.01", "apply update: download asset: could not find the release asset"},
      {"manifest is an error page",
       [&] {
         fakes::Reply r;
         // Although the status is 502, the expected error comes from decoding the reply, not from
         // the status.
         r.status = 502;
         r.body = "<html><body>Bad Gateway</body></html>";
         r.content_type = "text/html";
         releases.SetManifestReply(r);
       },
       "", "Command: check update: get latest version: decoding update check response: "},
      {"not an executable",
       [&] {
         releases.SetLatest("2099.02.02");
         // The manifest is good here and the asset is at fault. The expected text stops before the
         // word that names the executable format, which leaves that word open.
         releases.AddRelease("2099.02.02", "<!DOCTYPE html><html>sign in</html>");
       },
       "", "apply update: download asset: the release asset is not a "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    Error e = Run(false, c.version);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(common::TextOf(e).starts_with(c.text)) << common::TextOf(e);
    // Whichever step failed, the first op in the chain is the command's own run.
    EXPECT_EQ(common::interror::Ops(e).front(), "commands.updateOptions.run");
    EXPECT_EQ(ReadFile(exe), kOldExe);
  }
}

TEST_F(UpdateCliTest, PermissionDenied) {
  DenyingFiles denying;
  // Makes moving the executable away from its path fail, which leaves the old tool in place. The
  // user then gets one plain sentence in place of the chain of rename errors.
  denying.deny = exe;
  files = &denying;
  releases.SetLatest("2099.01.01");
  EXPECT_EQ(common::TextOf(Run(false)), "Permission denied, please try again as admin or with sudo");
  EXPECT_EQ(ReadFile(exe), kOldExe);
}

TEST_F(UpdateCliTest, TheCommandRecord) {
  auto cmd = NewUpdateCLICmd(ec.get());
  EXPECT_EQ(cmd->Use, "update-cli");
  EXPECT_EQ(cmd->GroupID, "other");
  EXPECT_TRUE(cmd->Aliases.empty());
  EXPECT_EQ(cmd->Short, "Update this CLI to the latest version or to a specific version");
  EXPECT_TRUE(cmd->Example.starts_with("  # Update CLI to latest version:\n  vyx update-cli\n"));
  auto* f = cmd->Flags().Lookup("version");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Shorthand, "");
  EXPECT_EQ(f->DefValue, "");
  EXPECT_EQ(f->Usage, "A specific version to install");

  // The run gets the flag, the context's version and stamp, the built-in store and this executable.
  std::optional<updateOptions> seen;
  bool had_store = false;
  // The second command gets a callback that copies the options and returns success, so the flag
  // wiring is tested without any update taking place.
  cmd = NewUpdateCLICmd(ec.get(), [&](const updateOptions& o) {
    seen = o;
    // Only the presence of the store is noted, and that while the callback runs; the copied
    // pointer in `seen` is not followed after Execute has returned.
    had_store = o.Store != nullptr;
    return Error();
  });
  cmd->PreRun = nullptr;  // the preparation would read this user's configuration
  ASSERT_EQ(cmd->Execute({"--version", "2023.11.20"}), nullptr);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->Version, "2023.11.20");
  EXPECT_FALSE(seen->OnlyAnnounce);
  EXPECT_TRUE(had_store);
  EXPECT_EQ(seen->Running.CalVer, "2024.05.23");
  EXPECT_EQ(seen->LastCheckFile, ec->LastUpdateCheckFile);
  EXPECT_EQ(seen->Log, &ec->Logger);
  ASSERT_TRUE(seen->ExePath.ok());
  EXPECT_EQ(*seen->ExePath, *platform::fs::ExecutablePath());
}

// The automatic check reaches the built-in store, which a source build lets the environment name.
class AutomaticCheckTest : public UpdateCliTest {
 protected:
  void SetUp() override {
    // The base set-up must come first, since it fills in the context and starts the store that
    // PointAtFake asks for its address.
    UpdateCliTest::SetUp();
    ec->GlobalConfig.emplace();
    ec->GlobalConfig->ShowUpdateNotification = true;
    cmd.Use = "version";
  }
  // The variable is held in a fixture member because a local would end with this function, before
  // the test body runs the check.
  void PointAtFake() { store_env.emplace("ZORVIN_VYX_INTERNAL_RELEASE_STORE_URL", releases.SettingURL()); }
  std::optional<testutil::ScopedEnv> store_env;
  platform::cli::Command cmd;
};

TEST_F(AutomaticCheckTest, RunsWhenDueAndNotifies) {
  if (!version::IsDevBuild()) GTEST_SKIP() << "the store address can be moved only in a source build";
  PointAtFake();
  releases.SetLatest("2099.01.01");
  RunUpdateCheckIfDue(ec.get(), cmd);
  EXPECT_TRUE(Logged("A new version (2099.01.01) is available")) << log.str();
  EXPECT_EQ(releases.RequestedPaths().size(), 1u);
  // Checked just now: the next command does not ask again.
  log.str("");
  RunUpdateCheckIfDue(ec.get(), cmd);
  // Still one request in total: the first run wrote its check time, and the second found it too
  // recent.
  EXPECT_EQ(releases.RequestedPaths().size(), 1u);
  EXPECT_EQ(log.str(), "");
  // Two hours later it does.
  WriteFile(ec->LastUpdateCheckFile,
            update::FormatCheckTime(update::Clock::now() - std::chrono::hours(2) - std::chrono::seconds(1)));
  // The stamp now lies 7200 + 1 = 7201 seconds back, just past the two hours and not on the
  // boundary itself.
  RunUpdateCheckIfDue(ec.get(), cmd);
  EXPECT_EQ(releases.RequestedPaths().size(), 2u);
}

TEST_F(AutomaticCheckTest, SkippedForUpdateCliAndWhenSwitchedOff) {
  if (!version::IsDevBuild()) GTEST_SKIP() << "the store address can be moved only in a source build";
  PointAtFake();
  releases.SetLatest("2099.01.01");
  platform::cli::Command update_cli;
  update_cli.Use = "update-cli";
  // The notification setting is still true at this point, so it is the command's name alone that
  // prevents the check. The second call turns this round, with an ordinary command and the setting
  // off.
  RunUpdateCheckIfDue(ec.get(), update_cli);
  ec->GlobalConfig->ShowUpdateNotification = false;
  RunUpdateCheckIfDue(ec.get(), cmd);
  EXPECT_EQ(releases.RequestedPaths().size(), 0u);
  // A skipped check leaves no stamp, so it does not put off the next real one.
  EXPECT_FALSE(stdfs::exists(ec->LastUpdateCheckFile));
  EXPECT_EQ(log.str(), "");
}

TEST_F(AutomaticCheckTest, AFailedCheckIsOneWarningExceptForDev) {
  if (!version::IsDevBuild()) GTEST_SKIP() << "the store address can be moved only in a source build";
  PointAtFake();
  fakes::Reply r;
  r.status = 500;
  r.body = "<html>oops</html>";
  releases.SetManifestReply(r);
  RunUpdateCheckIfDue(ec.get(), cmd);
  EXPECT_TRUE(Logged(R"("level":"warn")")) << log.str();
  EXPECT_TRUE(Logged("Auto-update failed, run 'vyx update-cli' to update manually"));
  // A failed check records its time too, so a broken store is not asked again by the very next
  // command.
  EXPECT_TRUE(update::ParseCheckTime(ReadFile(ec->LastUpdateCheckFile)).has_value());

  // Without removing the stamp the second run would not be due, and the "Checking for update..."
  // line expected below would be missing.
  stdfs::remove(ec->LastUpdateCheckFile);
  log.str("");
  ec->Version = version::FromText("dev");
  RunUpdateCheckIfDue(ec.get(), cmd);
  // For a dev version the check still runs and still fails, but the warning is withheld.
  EXPECT_FALSE(Logged("Auto-update failed")) << log.str();
  EXPECT_TRUE(Logged("Checking for update..."));
}

// The check's own bound: a store that stalls is given up within seconds.
static_assert(update::kAutomaticCheckLimits.connect_timeout > std::chrono::seconds(0) &&
              update::kAutomaticCheckLimits.total_timeout > std::chrono::seconds(0) &&
              update::kAutomaticCheckLimits.total_timeout <= std::chrono::seconds(30));

TEST_F(AutomaticCheckTest, AStalledStoreDoesNotHoldUpTheCommand) {
  if (!version::IsDevBuild()) GTEST_SKIP() << "the store address can be moved only in a source build";
  PointAtFake();
  fakes::Reply r;
  // The manifest itself is valid and newer, so only the delay can cause the warning: the reply
  // needs five minutes and the whole check is allowed 300 milliseconds.
  r.body = R"({"latest":"2099.01.01"})";
  r.delay = std::chrono::minutes(5);
  releases.SetManifestReply(r);
  // A shorter bound than the production one, which would make this test wait its ten seconds.
  RunUpdateCheckIfDue(ec.get(), cmd, {.connect_timeout = std::chrono::seconds(5),
                                      .total_timeout = std::chrono::milliseconds(300)});
  EXPECT_TRUE(Logged("Auto-update failed, run 'vyx update-cli' to update manually")) << log.str();
  // Stops the store inside the test body, as its delayed reply may still be pending.
  releases.Stop();
}

}  // namespace
}  // namespace vyx::commands
