#include "platform/ignore/ignore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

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

// "?", "[...]" and "[^...]" take one character, a whole UTF-8 sequence; in a name or pattern that
// is not valid UTF-8 each stray byte is one character.
TEST(Ignore, VerdictTableUTF8) {
  struct Case {
    std::string pattern;
    std::string path;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {"r?sum?.pdf", "résumé.pdf", true},
      {"r??sum??.pdf", "résumé.pdf", false},
      {"[α]", "α", true},
      {"[α]", "docs/α/x.txt", false},
      {"*/[α]/*", "docs/α/x.txt", true},
      {"[α-ω]", "λ", true},
      {"[α-ω]", "a", false},
      {"[^α-ω]", "λ", false},
      {"[^a]", "é", true},
      {"[a-z]", "é", false},
      {"a?b", "a☺b", true},
      {"a??b", "a☺b", false},
      {"a???b", "a☺b", false},
      {"?", "😀", true},  // four bytes
      {"??", "😀", false},
      {"\\é", "é", true},
      {"[\\α]", "α", true},
      {"*é", "résumé", true},
      {"r*s*é", "résumé", true},
      {"*\xA9", "é", false},  // a run never splits a character
      {"d/?", "d/é/x.txt", true},
      // Names that are not valid UTF-8: one character per stray byte.
      {"r?sum?.pdf", "r\xE9sum\xE9.pdf", true},
      {"a?b", "a\xE2\x98" "b", false},  // a cut sequence is two stray bytes
      {"a??b", "a\xE2\x98" "b", true},
      {"[^x]", "\xFF", true},
      {"[\xE9]", "\xE9", true},
      {"[\xE9]", "é", false},  // a stray byte is not the character with its value
      {"[é]", "\xE9", false},
      {"[\x80-\xFF]", "\xC3", true},
      {"\xED\xA0\x80", "\xED\xA0\x80", true},  // an encoded surrogate: three stray bytes
      {"?", "\xED\xA0\x80", false},
      {"???", "\xED\xA0\x80", true},
  };
  for (const Case& c : cases) {
    auto patterns = ReadAll(c.pattern + "\n");
    ASSERT_TRUE(patterns.ok());
    auto m = Matcher::New(*patterns);
    ASSERT_TRUE(m.ok()) << c.pattern;
    EXPECT_EQ(m->MatchesOrParentMatches(c.path), c.excluded) << c.pattern << " on " << c.path;
  }
  EXPECT_FALSE(Matcher::New({"[ω-α]"}).ok());
  EXPECT_FALSE(Matcher::New({"[\xFF-\xFE]"}).ok());
  EXPECT_TRUE(Matcher::New({"[\xFE-\xFF]", "[\\ω]", "\\ω"}).ok());
}

// The matching rules spelt out as a plain search over every way ("*" no "/", "**/" nothing or a
// run ending with "/", any other "**" any run), byte by byte: the inputs below are ASCII.
bool ReferenceMatch(std::string_view p, std::string_view s) {
  if (p.empty()) return s.empty();
  if (p[0] == '*') {
    size_t q = 1;
    while (q < p.size() && p[q] == '*') q++;
    std::string_view rest = p.substr(q);
    if (q == 1) {
      for (size_t k = 0;; k++) {
        if (ReferenceMatch(rest, s.substr(k))) return true;
        if (k == s.size() || s[k] == '/') return false;
      }
    }
    if (!rest.empty() && rest[0] == '/') {
      if (ReferenceMatch(rest.substr(1), s)) return true;
      for (size_t k = 0; k < s.size(); k++) {
        if (s[k] == '/' && ReferenceMatch(rest.substr(1), s.substr(k + 1))) return true;
      }
      return false;
    }
    for (size_t k = 0; k <= s.size(); k++) {
      if (ReferenceMatch(rest, s.substr(k))) return true;
    }
    return false;
  }
  if (s.empty()) return false;
  if (p[0] == '?') return s[0] != '/' && ReferenceMatch(p.substr(1), s.substr(1));
  if (p[0] == '[') {  // the generator below writes "[ab]" and "[^a]" only
    size_t end = p.find(']');
    bool negated = p[1] == '^';
    bool in = p.substr(negated ? 2 : 1, end - (negated ? 2 : 1)).find(s[0]) != std::string_view::npos;
    return s[0] != '/' && in != negated && ReferenceMatch(p.substr(end + 1), s.substr(1));
  }
  if (p[0] == '\\') return p[1] == s[0] && ReferenceMatch(p.substr(2), s.substr(1));
  return p[0] == s[0] && ReferenceMatch(p.substr(1), s.substr(1));
}

// Random short patterns and paths over a small alphabet, so that stars, "**" in every position
// ("a**/b", "**b", "a/**/b", "***") and slashes meet often.
TEST(Ignore, MatchAgreesWithPlainSearch) {
  std::mt19937 rng(20261217);
  const std::vector<std::string> pieces = {"a", "b", "/", "*", "**", "**/", "?", "[ab]", "[^a]", "\\*", "\\b"};
  const std::string name_chars = "ab/*";
  int matched = 0;
  for (int i = 0; i < 200000; i++) {
    std::string p, s;
    for (int n = rng() % 7; n > 0; n--) p += pieces[rng() % pieces.size()];
    for (int n = rng() % 9; n > 0; n--) s += name_chars[rng() % name_chars.size()];
    bool want = ReferenceMatch(p, s);
    matched += want;
    ASSERT_EQ(Match(p, s), want) << p << " on " << s;
  }
  EXPECT_GT(matched, 5000);  // the cases are not all misses
}

// Long patterns and paths: the results, for the kinds of patterns whose matching used to take
// pattern length x path length of memory.
TEST(Ignore, LongPatternsAndPaths) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
  };
  const std::string mb_of_a(1 << 20, 'a');
  EXPECT_TRUE(Match(mb_of_a, mb_of_a));
  EXPECT_FALSE(Match(mb_of_a, mb_of_a.substr(1) + "b"));
  EXPECT_FALSE(Match(mb_of_a + "a", mb_of_a));

  const std::string stars = repeat("a*", 100000) + "b";  // "a*a*...a*b"
  EXPECT_TRUE(Match(stars, repeat("a", 100000) + "xb"));
  EXPECT_FALSE(Match(stars, repeat("a", 100000) + "xc"));
  EXPECT_FALSE(Match(stars, repeat("a", 99999) + "b"));

  const std::string deep = repeat("dir/", 50000);
  EXPECT_TRUE(Match("**/z.log", deep + "z.log"));
  EXPECT_TRUE(Match(deep + "**/*.log", deep + "x/y/z.log"));
  EXPECT_FALSE(Match(deep + "**/*.log", deep + "x/y/z.txt"));
  EXPECT_TRUE(Match(repeat("*/", 50000) + "*.log", deep + "z.log"));
  EXPECT_FALSE(Match(repeat("*/", 50001) + "*.log", deep + "z.log"));
  EXPECT_TRUE(Match(repeat("**/", 1000) + "z", deep + "z"));

  // "**/" inside an element.
  EXPECT_TRUE(Match(repeat("a**/", 400) + "b", repeat("a/", 200) + repeat("a", 200) + "b"));
  EXPECT_FALSE(Match(repeat("a**/", 400) + "b", repeat("a/", 200) + repeat("a", 199) + "b"));

  const std::string dirs = repeat("dir/", 1000);
  auto m = Matcher::New({dirs + "x", "!" + dirs + "x/keep", repeat("a**/", 100) + "tmp"});
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->MatchesOrParentMatches(dirs + "x/a/b"));
  EXPECT_FALSE(m->MatchesOrParentMatches(dirs + "x/keep"));
  EXPECT_TRUE(m->MatchesOrParentMatches(repeat("a/", 100) + "atmp/x"));
}

}  // namespace
}  // namespace vyx::platform::ignore
