/*
 * Checks the flag set from declaration to help text, mostly by parsing word lists and comparing
 * the bound variables, the returned arguments and the exact error texts. The table-driven tests
 * build a fresh fixture for each case, because parsed values and changed marks stay in a set after
 * a parse. The remaining tests declare small sets of their own to cover list values, a custom
 * value type, declaration errors, marks and the usage layout. Error and help texts are compared
 * whole, so a change of wording or spacing in the parser shows up here.
 */
#include "platform/cli/flags.h"

#include <gtest/gtest.h>

namespace vyx::platform::cli {
namespace {

// The set holds pointers to the sibling fields, so a Vars must stay where it was built: a copy's
// flags would still write to the original's variables.
struct Vars {
  std::string out, project, dir;
  bool verbose = false, all = false;
  int timeout = 0;
  std::vector<std::string> env;
  FlagSet set;
  Vars() {
    set.StringVar(&out, "out", "", "table", "Output format.");
    set.StringVar(&project, "project", "p", "", "Project name");
    set.StringVar(&dir, "dir", "", ".", "Directory");
    set.BoolVar(&verbose, "verbose", "v", false, "Verbose");
    set.BoolVar(&all, "all", "a", false, "All");
    set.IntVar(&timeout, "timeout", "t", 100, "Timeout");
    set.StringListVar(&env, "env", "e", {}, "Env overrides");
  }
};

TEST(FlagsTest, DeclarationAssignsDefaults) {
  Vars v;
  EXPECT_EQ(v.out, "table");
  EXPECT_EQ(v.dir, ".");
  // The field starts at 0, so 100 here shows that the declaration itself wrote the default, before
  // any parsing.
  EXPECT_EQ(v.timeout, 100);
  EXPECT_FALSE(v.set.Changed("out"));
}

TEST(FlagsTest, GnuStyleForms) {
  struct Case {
    std::vector<std::string> words;
    std::string project;
    int timeout;
    bool verbose;
    std::vector<std::string> args;
  };
  // In "-vp demo" the boolean v takes no value, so p is read as the next flag of the group and
  // takes the following word. "0x10" gives 16 because the integer parser honours the base prefix.
  // After "--project" a lone "-" is its value, while elsewhere it is an argument.
  std::vector<Case> cases = {
      {{"--project=demo"}, "demo", 100, false, {}},
      {{"--project", "demo"}, "demo", 100, false, {}},
      {{"-p", "demo"}, "demo", 100, false, {}},
      {{"-pdemo"}, "demo", 100, false, {}},
      {{"-p=demo"}, "demo", 100, false, {}},
      {{"--verbose"}, "", 100, true, {}},
      {{"--verbose=false"}, "", 100, false, {}},
      {{"-va", "x"}, "", 100, true, {"x"}},
      {{"-vp", "demo"}, "demo", 100, true, {}},
      {{"a", "--timeout", "30", "b", "-v"}, "", 30, true, {"a", "b"}},
      {{"--timeout=0x10"}, "", 16, false, {}},
      {{"--", "--project", "x", "-v"}, "", 100, false, {"--project", "x", "-v"}},
      {{"-", "--project", "-"}, "-", 100, false, {"-"}},
      {{"--project="}, "", 100, false, {}},
  };
  for (const auto& c : cases) {
    Vars v;
    auto args = ParseFlags(v.set, c.words);
    // A failed parse has no arguments to dereference, so this must stop the test before the
    // comparisons below.
    ASSERT_TRUE(args.ok()) << fmt::format("{}", fmt::join(c.words, " ")) << ": " << args.error();
    EXPECT_EQ(*args, c.args) << fmt::format("{}", fmt::join(c.words, " "));
    EXPECT_EQ(v.project, c.project) << fmt::format("{}", fmt::join(c.words, " "));
    EXPECT_EQ(v.timeout, c.timeout) << fmt::format("{}", fmt::join(c.words, " "));
    EXPECT_EQ(v.verbose, c.verbose) << fmt::format("{}", fmt::join(c.words, " "));
  }
}

TEST(FlagsTest, ChangedOnlyWhenGiven) {
  Vars v;
  ASSERT_TRUE(ParseFlags(v.set, {"-p", "x", "--out=table"}).ok());
  EXPECT_TRUE(v.set.Changed("project"));
  EXPECT_TRUE(v.set.Changed("out"));  // given, even though equal to the default
  EXPECT_FALSE(v.set.Changed("dir"));
  EXPECT_FALSE(v.set.Changed("nope"));
}

TEST(FlagsTest, ParseErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  // For a grouped word the message names the failing character but quotes the whole word, as "-vx"
  // shows. Text that is no number and a number too large for an int give different reasons.
  std::vector<Case> cases = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -vx"},
      {{"--project"}, "flag needs an argument: --project"},
      {{"-p"}, "flag needs an argument: 'p' in -p"},
      {{"--timeout", "abc"}, "invalid argument \"abc\" for \"-t, --timeout\" flag: parsing \"abc\": invalid syntax"},
      {{"--timeout=99999999999"},
       "invalid argument \"99999999999\" for \"-t, --timeout\" flag: parsing \"99999999999\": value out of range"},
      {{"--verbose=yes"}, "invalid argument \"yes\" for \"-v, --verbose\" flag: parsing \"yes\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Vars v;
    auto args = ParseFlags(v.set, c.words);
    ASSERT_FALSE(args.ok()) << c.text;
    EXPECT_EQ(common::TextOf(args.error()), c.text);
  }
}

TEST(FlagsTest, BoolWords) {
  for (const char* w : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(w)) << w;
  for (const char* w : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(w)) << w;
  // Matching is exact: mixed case such as "tRUE" is refused and a leading space is not trimmed.
  for (const char* w : {"yes", "tRUE", "", " true"}) EXPECT_FALSE(ParseBool(w).ok()) << w;
}

TEST(FlagsTest, StringListReplacesDefaultThenAppends) {
  FlagSet s;
  std::vector<std::string> v;
  s.StringListVar(&v, "env", "e", {"d"}, "");
  // The first use drops the default "d" and stores a=1 and b=2; the second appends. The escaped
  // quotes are part of the word, so the comma in "c=3,4" does not split it.
  ASSERT_TRUE(ParseFlags(s, {"--env", "a=1,b=2", "-e", "\"c=3,4\""}).ok());
  EXPECT_EQ(v, (std::vector<std::string>{"a=1", "b=2", "c=3,4"}));
  EXPECT_EQ(*s.GetStringList("env"), v);
  // A quote that is never closed is an error, not a field running to the end.
  auto bad = SplitList("\"abc");
  EXPECT_FALSE(bad.ok());
}

// A value type with a restricted vocabulary. It leaves IsBool at false, so the flag needs an
// argument, and Set checks the text before storing it, so a refused text keeps the previous level.
class Level final : public Value {
 public:
  Error Set(const std::string& t) override {
    if (t != "low" && t != "high") return common::New("must be low or high");
    v_ = t;
    return nullptr;
  }
  std::string Type() const override { return "level"; }
  std::string String() const override { return v_; }

 private:
  std::string v_ = "low";
};

TEST(FlagsTest, CustomValueAndGetters) {
  FlagSet s;
  // The test keeps its own pointer to the value the flag holds, so it can read the parsed level
  // without a getter.
  auto lvl = std::make_shared<Level>();
  s.Var(lvl, "level", "", "Level");
  s.Int("n", "", 3, "");
  EXPECT_EQ(s.Lookup("level")->DefValue, "low");
  ASSERT_TRUE(ParseFlags(s, {"--level", "high"}).ok());
  EXPECT_EQ(lvl->String(), "high");
  auto bad = ParseFlags(s, {"--level=mid"});
  ASSERT_FALSE(bad.ok());
  // Without a shorthand the quoted flag label is just "--level", and the reason is the text
  // returned by Level::Set.
  EXPECT_EQ(common::TextOf(bad.error()), "invalid argument \"mid\" for \"--level\" flag: must be low or high");
  EXPECT_EQ(*s.GetInt("n"), 3);
  auto wrong = s.GetString("n");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(common::TextOf(wrong.error()), "trying to get string value of flag of type int");
  // Unlike Changed, which answers false, a typed read of an unknown name is an error.
  EXPECT_FALSE(s.GetBool("missing").ok());
}

TEST(FlagsTest, RedefinitionIsAProgrammingError) {
  FlagSet s;
  s.String("dir", "d", "", "");
  // Each declaration breaks one rule only: a repeated long name, then a shorthand already taken,
  // then a shorthand of two characters.
  EXPECT_THROW(s.String("dir", "", "", ""), std::logic_error);
  EXPECT_THROW(s.String("other", "d", "", ""), std::logic_error);
  EXPECT_THROW(s.String("x", "xy", "", ""), std::logic_error);
}

TEST(FlagsTest, MarksOnUnknownNames) {
  FlagSet s;
  s.String("dir", "", "", "");
  EXPECT_EQ(s.MarkRequired("dir"), nullptr);
  EXPECT_TRUE(s.Lookup("dir")->Required);
  EXPECT_EQ(common::TextOf(s.MarkHidden("nope")), "no such flag -nope");
}

TEST(FlagsTest, UsageListing) {
  FlagSet s;
  s.String("out", "", "table", "Output format.");
  s.String("project", "p", "", "VYX Project name");
  s.Bool("no-prompt", "", false, "Do not prompt");
  s.Int("timeout", "", 100, "Request timeout in seconds");
  s.StringList("env", "", {}, "Env\nsecond line");
  s.String("secret", "", "", "hidden one");
  ASSERT_EQ(s.MarkHidden("secret"), nullptr);
  // The widest left part, "  -p, --project string", has 22 characters; three spaces follow, so
  // usage text and continuation lines start after 25. The empty list, false and the empty string
  // show no default.
  EXPECT_EQ(FlagUsages(s),
            "      --env strings      Env\n"
            "                         second line\n"
            "      --no-prompt        Do not prompt\n"
            "      --out string       Output format. (default \"table\")\n"
            "  -p, --project string   VYX Project name\n"
            "      --timeout int      Request timeout in seconds (default 100)\n");
}

}  // namespace
}  // namespace vyx::platform::cli
