/*
 * Checks how a settings store picks a value when several sources offer one, and how it turns
 * stored text into booleans and integers. Each test fills a store through its setters and reads
 * one key back through a getter. Environment variables are set up by a scoped object declared
 * before the store that reads them.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>

#include "testutil/testutil.h"

namespace vyx::platform::settings {
namespace {

using testutil::ScopedEnv;

TEST(SettingsTest, EnvNamesKeepHyphens) {
  Store s;
  s.SetEnvPrefix("ZORVIN_VYX");
  EXPECT_EQ(s.EnvName("timeout"), "ZORVIN_VYX_TIMEOUT");
  // The key is upper-cased and joined to the prefix by an underscore, but its hyphens are not
  // turned into underscores.
  EXPECT_EQ(s.EnvName("certificate-authority"), "ZORVIN_VYX_CERTIFICATE-AUTHORITY");
  EXPECT_EQ(s.EnvName("insecure-skip-tls-verify"), "ZORVIN_VYX_INSECURE-SKIP-TLS-VERIFY");
}

TEST(SettingsTest, Precedence) {
  // flag on the command line > environment > file > flag default > registered default
  struct Case {
    const char* name;
    bool flag_given;
    std::optional<std::string> env;
    bool file;
    bool def;
    // Each source supplies its own number, so the result tells which one won: 30 flag, 60
    // environment, 45 file, 100 flag default, 7 registered default.
    int want;
  };
  std::vector<Case> cases = {
      {"flag beats env", true, "60", true, true, 30},
      {"env beats file", false, "60", true, true, 60},
      {"empty env is unset", false, "", true, true, 45},
      {"file beats flag default", false, std::nullopt, true, true, 45},
      {"flag default beats registered default", false, std::nullopt, false, true, 100},
  };
  for (const auto& c : cases) {
    cli::FlagSet fs;
    fs.Int("timeout", "", 100, "");
    if (c.flag_given) {
      ASSERT_EQ(fs.Set("timeout", "30"), nullptr);
    }
    ScopedEnv env("ZORVIN_VYX_TIMEOUT", c.env);
    Store s;
    s.SetEnvPrefix("ZORVIN_VYX");
    s.AutomaticEnv();
    s.BindFlag("timeout", fs.Shared("timeout"));
    if (c.file) s.SetConfigValue("timeout", "45");
    if (c.def) s.SetDefault("timeout", "7");
    EXPECT_EQ(s.GetInt("timeout"), c.want) << c.name;
  }
  // The table never yields 7, because a flag with default 100 is bound in each case; this store
  // has no flag.
  Store only_default;
  only_default.SetDefault("timeout", "7");
  EXPECT_EQ(only_default.GetInt("timeout"), 7);
  EXPECT_EQ(only_default.GetInt("missing"), 0);
  EXPECT_FALSE(only_default.IsSet("missing"));
}

TEST(SettingsTest, EnvironmentOnlyWithAutomaticEnv) {
  ScopedEnv env("ZORVIN_VYX_CERTIFICATE-AUTHORITY", "/ca.pem");
  Store plain;
  plain.SetEnvPrefix("ZORVIN_VYX");
  EXPECT_EQ(plain.GetString("certificate-authority"), "");
  Store s;
  s.SetEnvPrefix("ZORVIN_VYX");
  s.AutomaticEnv();
  EXPECT_EQ(s.GetString("certificate-authority"), "/ca.pem");
}

TEST(SettingsTest, TypedGetters) {
  Store s;
  for (const char* w : {"1", "t", "T", "TRUE", "true", "True"}) {
    s.SetDefault("b", w);
    EXPECT_TRUE(s.GetBool("b")) << w;
  }
  for (const char* w : {"0", "false", "yes", "on", ""}) {
    s.SetDefault("b", w);
    EXPECT_FALSE(s.GetBool("b")) << w;
  }
  // The whole text must be a number: "12x" gives 0, not 12, and a value too large for int gives 0
  // as well.
  for (auto [text, want] : std::vector<std::pair<const char*, int>>{
           {"30", 30}, {"-5", -5}, {"abc", 0}, {"12x", 0}, {" 3", 0}, {"99999999999", 0}}) {
    s.SetDefault("n", text);
    EXPECT_EQ(s.GetInt("n"), want) << text;
  }
}

}  // namespace
}  // namespace vyx::platform::settings
