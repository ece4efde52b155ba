/*
 * Pins the exact user-visible texts and the accept and reject rules of the small helpers. Colour
 * depends on the environment and on standard output, so those tests set NO_COLOR and TERM, and one
 * moves standard output to a pseudo-terminal. The flag tests reuse one object across several Set
 * calls to show what a failure leaves behind.
 */
#include "util/util.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "common/interror/interror.h"
#include "platform/term/term.h"
#include "testutil/terminal.h"
#include "testutil/testutil.h"

namespace vyx::util {
namespace {

using common::interror::Ops;

// Full strings are compared, so any change of wording, quoting or punctuation shows up here.
TEST(Messages, Texts) {
  EXPECT_EQ(GetLoggedOutMsg(), "Not logged in. Run `vyx login` to log in to Zorvin VYX");
  EXPECT_EQ(InvalidPat(), "Invalid user session. Login with `vyx login` to continue.");
  EXPECT_EQ(RequireProject(), "Invalid Project. Specify using `--project` or `--dir`.");
  EXPECT_EQ(RequireLocalProject("/tmp/my dir"),
            "The directory \"/tmp/my dir\" is not a valid Zorvin directory. Specify using `--dir`.");
  EXPECT_EQ(DeleteResourceConfirmation("subgraph", "app", "project", "shop"),
            "Are you sure that you want to delete subgraph \"app\" in project \"shop\"? This action is irreversible.");
  EXPECT_EQ(ProjectConfigNotFoundErr()->Text(),
            "Project directory/zorvin.yaml not found. Please provide the path to the Zorvin local project via --dir "
            "flag");
}

// The text is written to a string stream, and NO_COLOR settles the matter wherever standard output
// happens to lead.
TEST(WriteHint, PlainWhenColoursAreOff) {
  testutil::ScopedEnv nc("NO_COLOR", "1");
  std::ostringstream out;
  WriteHint(out, "run `vyx build`");
  EXPECT_EQ(out.str(), "HINT run `vyx build`\n");
}

// Each row changes one condition. An empty NO_COLOR counts as not set and a missing TERM does not
// prevent colours, while "1", "dumb" or a standard output that is no terminal each turn them off.
TEST(WriteHint, BlueOnlyWhenStandardOutputIsAConsoleThatAllowsColours) {
  using To = testutil::ScopedStdout::To;
  struct Case {
    To stdout_on;
    std::optional<std::string> no_color, term;
    std::string want;
  } cases[] = {
      {To::Terminal, std::nullopt, "xterm", "\x1b[34mHINT \x1b[0mx\n"},
      {To::Terminal, "", std::nullopt, "\x1b[34mHINT \x1b[0mx\n"},
      {To::Terminal, "1", "xterm", "HINT x\n"},
      {To::Terminal, std::nullopt, "dumb", "HINT x\n"},
      {To::NoTerminal, std::nullopt, "xterm", "HINT x\n"},
  };
  for (const Case& c : cases) {
    // Set anew for each row and undone at the end of it, so no row sees the values of the one
    // before. An absent optional stands for an unset variable.
    testutil::ScopedEnv nc("NO_COLOR", c.no_color), t("TERM", c.term);
    std::ostringstream out;
    {
      // Confined to this block so that standard output is back before the check below, whose
      // failure message the test framework prints there.
      testutil::ScopedStdout moved(c.stdout_on);
      if (!moved.ok()) GTEST_SKIP() << "standard output cannot be moved onto a pseudo-terminal here";
      WriteHint(out, "x");
    }
    EXPECT_EQ(out.str(), c.want) << "NO_COLOR=" << c.no_color.value_or("(unset)")
                                 << " TERM=" << c.term.value_or("(unset)");
  }
}

// Shows what the style does to the header: "api_url" becomes "API URL", upper-cased, with the
// underscore as a space and centred over its column. The bold label stays plain because colours
// are off.
TEST(NewTableWriter, HouseStyle) {
  testutil::ScopedEnv nc("NO_COLOR", "1");
  std::ostringstream out;
  auto t = NewTableWriter(out);
  t.SetHeader({"name", "api_url"});
  t.Rich({"Build", "https://x"}, {{1}, {}});
  t.Render();
  EXPECT_EQ(out.str(),
            "+-------+-----------+\n"
            "| NAME  |  API URL  |\n"
            "+-------+-----------+\n"
            "| Build | https://x |\n"
            "+-------+-----------+\n");
}

TEST(ValidateName, Table) {
  for (const char* ok : {"a", "A1", "a_b_1", "Zz9"}) EXPECT_EQ(ValidateName(ok), nullptr) << ok;
  // These cover a digit or underscore in first place, a forbidden character later on, the empty
  // name, a trailing line break and a letter outside ASCII.
  for (std::string bad : {"1a", "_a", "a-b", "", "a\n", "é", "a b"}) {
    Error err = ValidateName(bad);
    ASSERT_NE(err, nullptr) << bad;
    EXPECT_EQ(err->Text(),
              "ConnectorManifest name must start with an alphabet and must only contain alphanumeric characters and _");
  }
}

// The same flag is set three times. The failed third call must still show the second version,
// pre-release and build parts included.
TEST(VersionFlag, SetNormalisesAndKeepsOldValueOnFailure) {
  VersionFlag f;
  EXPECT_EQ(f.Type(), "string");
  EXPECT_EQ(f.String(), "");
  ASSERT_EQ(f.Set("v1.2"), nullptr);
  EXPECT_EQ(f.String(), "1.2.0");
  ASSERT_EQ(f.Set("2.0.1-beta.1+build5"), nullptr);
  EXPECT_EQ(f.String(), "2.0.1-beta.1+build5");
  Error err = f.Set("not-a-version");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(Ops(err), std::vector<common::interror::Op>{"util.VersionFlag.Set"});
  EXPECT_EQ(f.String(), "2.0.1-beta.1+build5");
}

// Empty text is tried on a fresh flag, where it must succeed and leave no value.
TEST(UUIDFlag, FormsAndFailures) {
  UUIDFlag f;
  EXPECT_EQ(f.Type(), "uuid");
  ASSERT_EQ(f.Set(""), nullptr);
  EXPECT_FALSE(f.Value.has_value());
  EXPECT_EQ(f.String(), "");
  const std::string want = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  // Upper case, braces, the urn prefix and bare digits without hyphens all name the same UUID and
  // must come out in one canonical form.
  for (const char* in : {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                         "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8"}) {
    UUIDFlag g;
    ASSERT_EQ(g.Set(in), nullptr) << in;
    EXPECT_EQ(g.String(), want) << in;
  }
  ASSERT_EQ(f.Set(want), nullptr);
  // The final Z is no hexadecimal digit, so this parse fails although the length is right, and the
  // stored value must survive it.
  Error err = f.Set("6ba7b810-9dad-11d1-80b4-00c04fd430cZ");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(Ops(err), std::vector<common::interror::Op>{"util.UUIDFlag.Set"});
  EXPECT_EQ(f.String(), want);
}

}  // namespace
}  // namespace vyx::util
