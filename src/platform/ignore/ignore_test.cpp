#include "platform/ignore/ignore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vyx::platform::ignore {
namespace {

TEST(Ignore, ReadAllRules) {
  auto got = ReadAll(
      "\xEF\xBB\xBF# comment\n"
      "  node_modules  \r\n"
      "\n"
      " # not a comment once trimmed\n"
      "/build//out/./x/../\n"
      "!  keep.txt\n"
      "/\n");
  ASSERT_TRUE(got.ok()) << common::TextOf(got.error());
  EXPECT_EQ(*got, (std::vector<std::string>{"node_modules", "# not a comment once trimmed", "build/out", "!keep.txt", "/"}));

  auto bad = ReadAll("a\n  !  \n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(common::TextOf(bad.error()), "illegal exclusion pattern: \"!\"");
}

TEST(Ignore, MatcherRefusesMalformedPatterns) {
  for (const char* p : {"[", "a[b", "[]", "[z-a]", "x\\", "[-a]"}) {
    EXPECT_FALSE(Matcher::New({p}).ok()) << p;
  }
  EXPECT_FALSE(Matcher::New({"!"}).ok());
  EXPECT_TRUE(Matcher::New({"[a-z]", "[^0-9]", "\\*", "[\\]]"}).ok());
}

TEST(Ignore, VerdictTable) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {{"node_modules"}, "node_modules", true},
      {{"node_modules"}, "node_modules/a/b.js", true},  // a parent directory matches
      {{"node_modules"}, "src/node_modules/a.js", false},
      {{"node_modules", "!node_modules/keep.txt"}, "node_modules/keep.txt", false},
      {{"node_modules", "!node_modules/keep.txt"}, "node_modules/other.txt", true},
      {{"!keep.txt", "*.txt"}, "keep.txt", true},  // the last applicable pattern decides
      {{"*.txt", "!keep.txt"}, "keep.txt", false},
      {{"*.log"}, "a.log", true},
      {{"*.log"}, "dir/a.log", false},  // "*" stays within one element
      {{"*/*.log"}, "dir/a.log", true},
      {{"**/*.log"}, "a.log", true},
      {{"**/*.log"}, "x/y/z/a.log", true},
      {{"a/**"}, "a/b/c", true},
      {{"a/**/b"}, "a/b", true},
      {{"a/**/b"}, "a/x/y/b", true},
      {{"a/**/b"}, "a/x/yb", false},
      {{"**"}, "anything/at/all", true},
      {{"file?.go"}, "file1.go", true},
      {{"file?.go"}, "file10.go", false},
      {{"a?b"}, "a/b", false},
      {{"[a-c]*.md"}, "b-notes.md", true},
      {{"[a-c]*.md"}, "d.md", false},
      {{"[^a-c]*.md"}, "d.md", true},
      {{"\\*.md"}, "*.md", true},
      {{"\\*.md"}, "x.md", false},
      {{"/build"}, "build/out.o", true},  // a leading "/" is dropped when read
      {{"build/"}, "build/out.o", true},
      {{"./src/../dist"}, "dist/app.js", true},
      {{".git"}, ".github/workflow.yml", false},
      {{"*", "!src"}, "src/main.go", false},
      {{"*", "!src", "src/*.tmp"}, "src/x.tmp", true},
      {{}, "anything", false},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const auto& p : c.patterns) text += p + "\n";
    auto patterns = ReadAll(text);
    ASSERT_TRUE(patterns.ok());
    auto m = Matcher::New(*patterns);
    ASSERT_TRUE(m.ok()) << text;
    EXPECT_EQ(m->MatchesOrParentMatches(c.path), c.excluded)
        << ::testing::PrintToString(c.patterns) << " on " << c.path;
  }
}

}  // namespace
}  // namespace vyx::platform::ignore
