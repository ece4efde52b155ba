/*
 * Tests the global configuration mostly end to end, by running ExecutionContext's Prepare, Login
 * and Logout on a temporary directory and then comparing the file's text and mode with the record
 * in memory. ConfigFixture clears the overriding variables and points the context at its own
 * directory; tests that need an override set it afterwards with a ScopedEnv. A second context on
 * the same directory stands for a later run, since a context builds its record once. Small checks
 * of redaction and directory names call the functions directly.
 */
#include "pkg/context/global_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pkg/context/context.h"
#include "version/settings.h"
#include "testutil/testutil.h"

namespace vyx::pkg::context {
namespace {

using testutil::ReadFile;
using testutil::ScopedEnv;
using testutil::TempDir;
using testutil::WriteFile;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr const char* kUUID = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

// The mask drops the file type bits and keeps the permission and special bits, so the result
// compares directly with values such as 0600. A failed stat is reported with the path and does not
// stop the test.
mode_t ModeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Clears every variable that could change the effective configuration.
struct CleanEnv {
  // A nullopt value means the variable is unset while the member lives.
  ScopedEnv a{"ZORVIN_VYX_UUID", std::nullopt};
  ScopedEnv b{"ZORVIN_VYX_ENABLE_TELEMETRY", std::nullopt};
  ScopedEnv c{"ZORVIN_VYX_SHOW_UPDATE_NOTIFICATION", std::nullopt};
  ScopedEnv d{"ZORVIN_VYX_CLI_ENVIRONMENT", std::nullopt};
  ScopedEnv e{"ZORVIN_VYX_PAT", std::nullopt};
  ScopedEnv f{"ZORVIN_VYX_CONTROL_PLANE_HOST", std::nullopt};
  ScopedEnv g{"ZORVIN_VYX_CONSOLE_HOST", std::nullopt};
  ScopedEnv h{"ZORVIN_VYX_INTERNAL_GOD_MODE", std::nullopt};
};

// A context whose global configuration lives in a temporary directory.
struct ConfigFixture {
  // Member order matters: env clears the variables before the constructor body creates the
  // context, and destruction in reverse order releases ec before the streams it was given and
  // before the temporary directory.
  CleanEnv env;
  TempDir home;
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<ExecutionContext> ec;
  std::string dir, file;
  ConfigFixture() {
    dir = home.file(".vyx");
    file = dir + "/config.yaml";
    ec = ExecutionContext::New({"vyx"}, out, err, in);
    // Set before Prepare so that the test works in the temporary directory and not in the user's
    // home. The directory does not exist yet; tests that need a file beforehand create it
    // themselves.
    ec->GlobalConfigDir = dir;
  }
  // A second process on the same files.
  std::unique_ptr<ExecutionContext> Next() {
    auto n = ExecutionContext::New({"vyx"}, out, err, in);
    n->GlobalConfigDir = dir;
    return n;
  }
};

// MatchesRegex must match the whole text, so this also proves that no address keys are written
// even though the effective record has defaults for them. The uuid pattern requires version digit
// 4 and a variant digit of 8, 9, a or b.
TEST(GlobalConfigTest, FirstRunCreatesTheFile) {
  ConfigFixture f;
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  std::string text = ReadFile(f.file);
  EXPECT_THAT(text, MatchesRegex("uuid: \"?[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\"?\n"
                                 "enable_telemetry: true\n"
                                 "show_update_notification: true\n"
                                 "cli_environment: default\n"
                                 "pat: null\n"));
  EXPECT_EQ(ModeOf(f.file), 0600u);
  EXPECT_EQ(ModeOf(f.dir), 0700u);
  ASSERT_TRUE(f.ec->GlobalConfig.has_value());
  // The record must use the uuid that was stored, not a second random one.
  EXPECT_NE(text.find(f.ec->GlobalConfig->UUID.String()), std::string::npos);
  EXPECT_TRUE(f.ec->GlobalConfig->EnableTelemetry);
  EXPECT_EQ(f.ec->GlobalConfig->CLIEnvironment, "default");
  EXPECT_FALSE(f.ec->IsLoggedIn());
  EXPECT_EQ(f.ec->LastUpdateCheckFile, f.dir + "/last_update_check_at");
  // A second preparation changes nothing.
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_EQ(ReadFile(f.file), text);
}

// Each case starts from a file with mode 0644 and tells whether Prepare must rewrite it. The
// rewrite is triggered by a missing or null uuid, enable_telemetry or show_update_notification,
// and the new text then holds the known keys in Marshal's order.
TEST(GlobalConfigTest, CompletionAndRepair) {
  struct Case {
    const char* name;
    std::string before;
    bool rewritten;
    std::string after_regex;  // when rewritten
  };
  std::vector<Case> cases = {
      {"missing uuid is added, other values kept",
       "enable_telemetry: false\nshow_update_notification: false\ncli_environment: docker\npat: tok\n", true,
       "uuid: \"?[0-9a-f-]{36}\"?\nenable_telemetry: false\nshow_update_notification: false\ncli_environment: docker\n"
       "pat: tok\n"},
      {"null counts as missing",
       std::string("uuid: ") + kUUID + "\nenable_telemetry: null\nshow_update_notification: true\n", true,
       std::string("uuid: \"") + kUUID +
           "\"\nenable_telemetry: true\nshow_update_notification: true\ncli_environment: default\npat: null\n"},
      {"extra keys and comments dropped by a rewrite",
       "# mine\nextra: 1\nenable_telemetry: true\nshow_update_notification: true\nconsole_host: http://c\n", true,
       "uuid: \"?[0-9a-f-]{36}\"?\nenable_telemetry: true\nshow_update_notification: true\ncli_environment: default\n"
       "pat: null\nconsole_host: http://c\n"},
      {"only cli_environment missing: no rewrite",
       std::string("# kept\nuuid: ") + kUUID + "\nenable_telemetry: true\nshow_update_notification: true\nx: 1\n",
       false, ""},
  };
  for (const auto& c : cases) {
    ConfigFixture f;
    std::filesystem::create_directories(f.dir);
    WriteFile(f.file, c.before);
    ::chmod(f.file.c_str(), 0644);
    ASSERT_EQ(f.ec->Prepare(), nullptr) << c.name;
    std::string after = ReadFile(f.file);
    // An untouched file must match byte for byte, comment and unknown key included, while the
    // record in memory still gets "default". A rewritten file must also have gone from 0644 to
    // 0600.
    if (c.rewritten) {
      EXPECT_THAT(after, MatchesRegex(c.after_regex)) << c.name;
      EXPECT_EQ(ModeOf(f.file), 0600u) << c.name;
    } else {
      EXPECT_EQ(after, c.before) << c.name;
      EXPECT_EQ(f.ec->GlobalConfig->CLIEnvironment, "default") << c.name;
    }
  }
}

// Each content fails at a different step of Unmarshal: no document, uuid parsing ("abc" has length
// 3), the root's kind, and the boolean tag. The full text is compared, so the prefixes added by
// each layer are fixed here too.
TEST(GlobalConfigTest, BadFilesFailThePreparation) {
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  std::vector<Case> cases = {
      {"empty file", "", "setting up global config failed: reading global config file failed: parse file EOF"},
      {"bad uuid", "uuid: abc\n", "setting up global config failed: reading global config file failed: parse file "
                                  "invalid UUID length: 3"},
      {"not a mapping", "- a\n", "setting up global config failed: reading global config file failed: parse file "
                                 "line 1: the configuration is not a mapping"},
      {"boolean of another type", "enable_telemetry: yes\n",
       "setting up global config failed: reading global config file failed: parse file line 1: cannot read the "
       "value of enable_telemetry as a boolean"},
  };
  for (const auto& c : cases) {
    ConfigFixture f;
    std::filesystem::create_directories(f.dir);
    WriteFile(f.file, c.content);
    Error e = f.ec->Prepare();
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(common::TextOf(e), c.error) << c.name;
    // A file that cannot be parsed may still hold a token or hand edits, so Prepare must report it
    // and not overwrite it with fresh defaults.
    EXPECT_EQ(ReadFile(f.file), c.content) << c.name;  // never replaced
  }
}

TEST(GlobalConfigTest, FileThatCannotBeExaminedIsNotReplaced) {
  ConfigFixture f;
  std::filesystem::create_directories(f.dir);
  // A regular file is used as if it were a directory, so stat on the path below it fails with "not
  // a directory" and not with "no such file". Only the latter may count as a first run.
  WriteFile(f.dir + "/blocker", "pat: keep\n");
  f.ec->GlobalConfigFile = f.dir + "/blocker/config.yaml";
  Error e = f.ec->Prepare();
  ASSERT_NE(e, nullptr);
  EXPECT_THAT(common::TextOf(e), HasSubstr("reading global config file failed: stat "));
  EXPECT_EQ(ReadFile(f.dir + "/blocker"), "pat: keep\n");
}

TEST(GlobalConfigTest, EnvironmentOverridesNeverReachTheFile) {
  ConfigFixture f;
  // The overrides are declared after the fixture because its CleanEnv unsets these same variables;
  // in the other order they would be cleared before Prepare.
  ScopedEnv pat("ZORVIN_VYX_PAT", "env-token");
  ScopedEnv tel("ZORVIN_VYX_ENABLE_TELEMETRY", "yes");
  ScopedEnv host("ZORVIN_VYX_CONTROL_PLANE_HOST", "http://127.0.0.1:1");
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  EXPECT_TRUE(f.ec->IsLoggedIn());
  EXPECT_EQ(f.ec->GlobalConfig->PAT, "env-token");
  // The same Prepare stores true in the new file, as checked below, so the false here can only
  // come from the override.
  EXPECT_FALSE(f.ec->GlobalConfig->EnableTelemetry);  // "yes" is not a boolean word
  EXPECT_EQ(f.ec->GetDataAPIURL(), "http://127.0.0.1:1/v1/graphql");
  std::string text = ReadFile(f.file);
  EXPECT_THAT(text, Not(HasSubstr("env-token")));
  EXPECT_THAT(text, HasSubstr("enable_telemetry: true"));
  EXPECT_THAT(text, Not(HasSubstr("127.0.0.1")));
}

// The file step succeeds first, so the message lacks the "reading global config file failed" part
// seen with a bad uuid in the file. The length 4 is that of "nope".
TEST(GlobalConfigTest, BadUUIDFromTheEnvironmentFails) {
  ConfigFixture f;
  ScopedEnv u("ZORVIN_VYX_UUID", "nope");
  Error e = f.ec->Prepare();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(common::TextOf(e), "setting up global config failed: invalid UUID length: 4");
}

TEST(GlobalConfigTest, TheRecordIsBuiltOncePerProcess) {
  ConfigFixture f;
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  auto first = f.ec->GlobalConfig->UUID;
  {
    // The variable is set only after the first Prepare; the second one must keep the existing
    // record and not pick up the new token.
    ScopedEnv pat("ZORVIN_VYX_PAT", "later");
    ASSERT_EQ(f.ec->Prepare(), nullptr);
    EXPECT_EQ(f.ec->GlobalConfig->PAT, "");
  }
  EXPECT_EQ(f.ec->GlobalConfig->UUID, first);
}

// Follows one token through its life: a blank one is refused without touching the file, a real one
// is stored, the next context sees it, and logout sets it back to null.
TEST(GlobalConfigTest, LoginAndLogout) {
  ConfigFixture f;
  ASSERT_EQ(f.ec->Prepare(), nullptr);
  std::string before = ReadFile(f.file);

  Error e = f.ec->Login("  \t ");
  EXPECT_EQ(common::TextOf(e), "pat cannot be empty");
  EXPECT_EQ(ReadFile(f.file), before);

  ::chmod(f.file.c_str(), 0644);
  // Only the blank check ignores whitespace; the token itself is stored untrimmed. The emitter has
  // to quote it, because a plain YAML scalar would lose the outer spaces.
  ASSERT_EQ(f.ec->Login(" tok en "), nullptr);
  EXPECT_THAT(ReadFile(f.file), HasSubstr("pat: \" tok en \"\n"));
  EXPECT_EQ(ModeOf(f.file), 0600u);
  EXPECT_EQ(f.ec->GlobalConfig->PAT, "");  // the record in memory keeps its old token

  auto next = f.Next();
  ASSERT_EQ(next->Prepare(), nullptr);
  EXPECT_EQ(next->GlobalConfig->PAT, " tok en ");
  EXPECT_TRUE(next->IsLoggedIn());

  {
    // Logout runs while an environment token is in effect, to show that it rewrites the file from
    // the file's own values and does not save the override.
    ScopedEnv pat("ZORVIN_VYX_PAT", "env-token");
    ASSERT_EQ(f.ec->Logout(), nullptr);
  }
  std::string after = ReadFile(f.file);
  EXPECT_THAT(after, HasSubstr("pat: null\n"));
  EXPECT_THAT(after, Not(HasSubstr("env-token")));
  // 43 characters cover the uuid in either form: "uuid: " is 6, an opening quote 1 and the uuid
  // 36; without quotes, the line break takes the last place.
  EXPECT_EQ(after.substr(0, 43), before.substr(0, 43));  // uuid kept
}

// Prepare is not called, so nothing exists on disk. Logging out then succeeds and must not create
// a file just to store a null token.
TEST(GlobalConfigTest, LogoutWithoutAFile) {
  ConfigFixture f;
  f.ec->GlobalConfigFile = f.dir + "/none.yaml";
  EXPECT_EQ(f.ec->Logout(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(f.ec->GlobalConfigFile));
}

// The raw record prints the marker without quotes, as OptSecret returns it, whereas GlobalConfig's
// format puts quotes around it.
TEST(GlobalConfigTest, RedactedTextsHideTheToken) {
  RawGlobalConfig raw;
  raw.PAT = "secret-token";
  EXPECT_THAT(raw.Redacted(), Not(HasSubstr("secret-token")));
  EXPECT_THAT(raw.Redacted(), HasSubstr("PAT:<redacted>"));
  GlobalConfig gc;
  gc.PAT = "secret-token";
  EXPECT_THAT(gc.Redacted(), Not(HasSubstr("secret-token")));
}

TEST(GlobalConfigTest, DirectoryByBuildType) {
  EXPECT_EQ(ConfigDirName("Prod"), ".vyx");
  EXPECT_EQ(ConfigDirName("Staging"), ".vyx-staging");
  EXPECT_EQ(ConfigDirName("Local"), ".vyx-local");
  EXPECT_EQ(ConfigDirName("other"), ".vyx");
}

// Does without ConfigFixture, which would set GlobalConfigDir and bypass the lookup under test.
// With HOME and USERPROFILE unset, the home is HOMEDRIVE followed by HOMEPATH, here the temporary
// path plus "/h".
TEST(GlobalConfigTest, HomeDirectoryFallbacks) {
  CleanEnv env;
  TempDir t;
  std::ostringstream out, err;
  std::istringstream in;
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv drive("HOMEDRIVE", t.path());
  ScopedEnv hpath("HOMEPATH", "/h");
  auto ec = ExecutionContext::New({"vyx"}, out, err, in);
  ASSERT_EQ(ec->Prepare(), nullptr);
  // The expected name is computed from the build type, so the test holds for staging and local
  // builds as well. The "/h" directory was not created by the test, so Prepare has to make the
  // missing parents.
  EXPECT_EQ(ec->GlobalConfigDir, t.path() + "/h/" + ConfigDirName(version::BuildType()));
  EXPECT_TRUE(std::filesystem::exists(ec->GlobalConfigDir + "/config.yaml"));
}

}  // namespace
}  // namespace vyx::pkg::context
