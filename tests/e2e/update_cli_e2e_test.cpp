// Black-box runs of the update check and `update-cli` against the loopback release store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/vyx_runner.h"
#include "fakes/release_store.h"
#include "update/check_time.h"

namespace vyx::e2e {
namespace {

namespace stdfs = std::filesystem;

const std::string kNewExe = std::string("\x7f" "ELF", 4) + std::string(4096, 'n');

class UpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    releases.Start();
    sandbox.env["ZORVIN_VYX_INTERNAL_RELEASE_STORE_URL"] = releases.SettingURL();
    // Switched on explicitly, so the tests do not rest on a default; one test turns it off again.
    sandbox.env["ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION"] = "true";
  }
  // The file in the sandbox's home where vyx keeps the time of its last check, which decides
  // whether the next command checks again.
  std::string StateFile() const { return sandbox.home.file(".vyx/last_update_check_at"); }

  Sandbox sandbox;
  fakes::ReleaseStore releases;
};

TEST_F(UpdateE2E, CommandsAnnounceANewerReleaseAtMostEveryTwoHours) {
  releases.SetLatest("2099.01.01");
  auto first = sandbox.Run({"version"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("VYX CLI Version:"), std::string::npos);
  // A source build's version is "dev", which no release is newer than.
  EXPECT_NE(first.err.find("Checking for update..."), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("vyx cli is up to date"), std::string::npos) << first.err;
  ASSERT_TRUE(update::ParseCheckTime(testutil::ReadFile(StateFile())).has_value());
  struct stat st {};
  ASSERT_EQ(stat(StateFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The check costs one request. The second run must leave this count as it is, because the
  // recorded time is less than two hours old.
  EXPECT_EQ(releases.RequestedPaths().size(), 1u);

  auto second = sandbox.Run({"version"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err.find("Checking for update..."), std::string::npos) << second.err;
  EXPECT_EQ(releases.RequestedPaths().size(), 1u);

  // An unreadable time counts as no time at all: vyx checks again and replaces the contents with a
  // valid one, so a damaged file cannot block later checks.
  testutil::WriteFile(StateFile(), "garbage");
  auto third = sandbox.Run({"version"});
  EXPECT_NE(third.err.find("Checking for update..."), std::string::npos) << third.err;
  EXPECT_TRUE(update::ParseCheckTime(testutil::ReadFile(StateFile())).has_value());
}

TEST_F(UpdateE2E, SwitchedOffOrUpdateCliItselfDoesNotCheck) {
  releases.SetLatest("2099.01.01");
  sandbox.env["ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION"] = "false";
  auto r = sandbox.Run({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(releases.RequestedPaths().size(), 0u);
  // With checks off the time is not recorded either, so switching them on later is not delayed by
  // this run.
  EXPECT_FALSE(stdfs::exists(StateFile()));

  sandbox.env["ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION"] = "true";
  // 1.2 is not a valid version, so the command fails before it downloads anything. Any request or
  // state file seen afterwards could then only come from the update check.
  auto u = sandbox.Run({"update-cli", "--version", "1.2"});
  EXPECT_EQ(u.exit_code, 1);
  EXPECT_EQ(u.err.find("Checking for update..."), std::string::npos) << u.err;
  EXPECT_EQ(releases.RequestedPaths().size(), 0u);
  EXPECT_FALSE(stdfs::exists(StateFile()));
}

TEST_F(UpdateE2E, AFailingStoreNeverFailsTheCommand) {
  fakes::Reply page;
  page.status = 500;
  page.body = "<html>Internal Server Error</html>";
  page.content_type = "text/html";
  // The store answers with status 500 and HTML where the check expects a manifest; version must
  // still print its result and exit with 0.
  releases.SetManifestReply(page);
  auto r = sandbox.Run({"version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("VYX CLI Version:"), std::string::npos);
  // "dev" builds do not warn about a failed check.
  EXPECT_EQ(r.err.find("Auto-update failed"), std::string::npos) << r.err;
}

TEST_F(UpdateE2E, UpdateCliReplacesItsOwnExecutable) {
  releases.AddRelease("2023.11.20", kNewExe);
  // A copy of the tool, so that the build's own binary stays.
  testutil::TempDir bin;
  const std::string copy = bin.file("vyx");
  stdfs::copy_file(VYX_BINARY, copy);
  // The owner needs execute permission to start the copy.
  stdfs::permissions(copy, stdfs::perms::owner_all);
  auto spec = sandbox.Spec({"update-cli", "--version", "2023.11.20"});
  // Spec supplies the sandbox's environment and arguments; changing the path makes the copy the
  // running executable, and so the one that gets replaced.
  spec.path = copy;
  auto st = platform::proc::Run(spec);
  ASSERT_TRUE(st.ok()) << common::TextOf(st.error());
  EXPECT_EQ(st->exit_code, 0) << st->err;
  EXPECT_NE(st->err.find("Updated to latest version"), std::string::npos) << st->err;
  EXPECT_EQ(testutil::ReadFile(copy), kNewExe);
  // Neither the old executable nor the new one may stay behind under a temporary name beside the
  // replaced file.
  EXPECT_FALSE(stdfs::exists(bin.file(".vyx.old")));
  EXPECT_FALSE(stdfs::exists(bin.file(".vyx.new")));
  // The whole list is compared: an explicit version leads straight to its asset, with no manifest
  // request and no update check.
  EXPECT_EQ(releases.RequestedPaths(),
            std::vector<std::string>{"/vyx/cli/v1/2023.11.20/" + fakes::ReleaseStore::AssetName()});
}

TEST_F(UpdateE2E, UpdateCliLeavesItselfAloneOnABadDownload) {
  // A sign-in page in place of the asset, as a proxy might return. Its content has to be
  // recognised as no executable before the file is touched.
  fakes::Reply page;
  page.body = "<!DOCTYPE html><html>Sign in</html>";
  page.content_type = "text/html";
  releases.SetReleaseReply("2023.11.20", page);
  testutil::TempDir bin;
  const std::string copy = bin.file("vyx");
  stdfs::copy_file(VYX_BINARY, copy);
  const std::string before = testutil::ReadFile(copy);
  auto spec = sandbox.Spec({"update-cli", "--version", "2023.11.20"});
  spec.path = copy;
  auto st = platform::proc::Run(spec);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->exit_code, 1);
  EXPECT_NE(st->err.find("apply update: download asset: the release asset is not a"), std::string::npos) << st->err;
  // Compares inside EXPECT_TRUE so that a failure does not print two whole binaries.
  EXPECT_TRUE(testutil::ReadFile(copy) == before);

  // This run can use the built binary itself, because the version is refused before any update
  // starts.
  auto bad = sandbox.Run({"update-cli", "--version", "1.2"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("Unable to parse version: unable to parse version 1.2."), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace vyx::e2e
