// The global configuration as a user meets it: the first run creates it, later runs complete or
// refuse it, and the token never shows in the log.
#include <sys/stat.h>

#include <filesystem>

#include "e2e/vyx_runner.h"

namespace vyx::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks the life of the configuration file in the user's home directory by running the built vyx
// there. Each case starts from its own sandbox, either with no file, so that the run creates one,
// or with a file written beforehand. The tests then look at the exit code, the log and the file's
// exact text and permissions.
int ModeOf(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  // The mask drops the file type but keeps the set-id and sticky bits, so a stray one also fails
  // the comparison. The -1 above equals no real mode.
  return st.st_mode & 07777;
}

TEST(GlobalConfigE2E, FirstRunCreatesAnOwnerOnlyFileAndShowsTheNoticeOnce) {
  Sandbox sb;
  const std::string dir = sb.home.path() + "/.vyx";
  auto r = sb.Run({"version", "--log-level", "error"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("VYX CLI Version: "));
  EXPECT_THAT(r.err, HasSubstr("Help us improve VYX!"));  // before flags apply, so at info level
  EXPECT_EQ(ModeOf(dir), 0700);
  EXPECT_EQ(ModeOf(dir + "/config.yaml"), 0600);
  std::string first = testutil::ReadFile(dir + "/config.yaml");
  // The sandbox sets ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION=false: environment values never reach the file.
  EXPECT_THAT(first, HasSubstr("\nenable_telemetry: true\nshow_update_notification: true\ncli_environment: default\n"
                               "pat: null\n"));
  EXPECT_THAT(first, Not(HasSubstr("127.0.0.1")));
}

TEST(GlobalConfigE2E, SecondRunKeepsTheFile) {
  Sandbox sb;
  const std::string file = sb.home.path() + "/.vyx/config.yaml";
  ASSERT_EQ(sb.Run({"version"}).exit_code, 0);
  std::string first = testutil::ReadFile(file);
  auto r = sb.Run({"version"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("Help us improve VYX!")));
  EXPECT_EQ(testutil::ReadFile(file), first);
}

TEST(GlobalConfigE2E, BrokenFilesFailEveryRunWithoutBeingReplaced) {
  struct Case {
    std::string content;
    std::string error;
  };
  // An empty file counts as broken, not as missing, so it is not filled in with defaults. "nope"
  // has the four characters the second message reports.
  for (const Case& c : std::vector<Case>{{"", "parse file EOF"}, {"uuid: nope\n", "parse file invalid UUID length: 4"}}) {
    Sandbox sb;
    const std::string dir = sb.home.path() + "/.vyx";
    std::filesystem::create_directories(dir);
    testutil::WriteFile(dir + "/config.yaml", c.content);
    auto r = sb.Run({"version"});
    EXPECT_EQ(r.exit_code, 1) << c.error;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_EQ(testutil::ReadFile(dir + "/config.yaml"), c.content);
  }
}

TEST(GlobalConfigE2E, BadUUIDInTheEnvironmentFailsWithoutACrash) {
  Sandbox sb;
  // "not-a-uuid" is ten characters long, the length named in the message.
  auto r = sb.Run({"version"}, {{"ZORVIN_VYX_UUID", "not-a-uuid"}});
  EXPECT_EQ(r.exit_code, 1);
  // Zero means that the process exited by itself and was not ended by a signal.
  EXPECT_EQ(r.signal, 0);
  EXPECT_THAT(r.err, HasSubstr("invalid UUID length: 10"));
  EXPECT_THAT(r.err, Not(HasSubstr("crashed")));
}

TEST(GlobalConfigE2E, TheTokenNeverReachesTheLog) {
  Sandbox sb;
  const std::string dir = sb.home.path() + "/.vyx";
  std::filesystem::create_directories(dir);
  testutil::WriteFile(dir + "/config.yaml",
                      "uuid: 6ba7b810-9dad-41d1-80b4-00c04fd430c8\nenable_telemetry: false\n"
                      "show_update_notification: false\ncli_environment: default\npat: FILE-SECRET\n");
  // The file and the environment carry different tokens, so a leak from either source can be told
  // apart.
  auto r = sb.Run({"version", "--log-level", "debug"}, {{"ZORVIN_VYX_PAT", "ENV-SECRET"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Proves that the configuration was logged at all; without this line the two checks below could
  // pass on an empty log.
  EXPECT_THAT(r.err, HasSubstr("global config is pre-set to"));
  EXPECT_THAT(r.err, Not(HasSubstr("FILE-SECRET")));
  EXPECT_THAT(r.err, Not(HasSubstr("ENV-SECRET")));
}

}  // namespace
}  // namespace vyx::e2e
