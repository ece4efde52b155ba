// Ignore files of container-image build contexts ("node_modules", "!node_modules/keep.txt",
// "**/*.log", "/build"): reading their lines into patterns and deciding whether a relative path
// is left out.
//
//   auto patterns = ignore::ReadAll(text);            // lines: comments, blanks, "!" exceptions
//   auto m = ignore::Matcher::New(*patterns);          // checks the pattern syntax
//   auto out = m->MatchesOrParentMatches("node_modules/x/y.js");
//
// Pattern syntax: "*" matches any run of characters within one path element, "?" one character
// other than "/", "[...]" a character class ("[a-z]", "[^0-9]", "[α-ω]"), "\\" quotes the next
// character, and "**" any number of path elements ("**/x", "a/**", "a/**/b"). A character is a
// whole UTF-8 sequence; where a name or pattern is not valid UTF-8, each stray byte is one
// character. Matching takes constant extra space (linear in the pattern for a "**/" inside an
// element, as in "a**/b"). A pattern applies to a path when it matches the path or one of its
// parent directories; of the patterns that apply, the last decides, and an exception ("!") puts
// the path back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::ignore {

// The patterns of an ignore file, in order: a byte-order mark at the start is dropped, lines
// whose first character is "#" are comments, blanks around a line are trimmed, empty lines are
// skipped; each pattern is cleaned as a path and loses a leading "/" (an exception keeps its "!").
// A line that is only "!" is an error.
Result<std::vector<std::string>> ReadAll(std::string_view text);

class Matcher {
 public:
  // Fails on a pattern with a malformed character class or a trailing "\\".
  static Result<Matcher> New(const std::vector<std::string>& patterns);

  // Whether the slash-separated relative `path` is left out.
  bool MatchesOrParentMatches(std::string_view path) const;

  struct Pattern {
    std::string text;  // cleaned, without "!"
    bool exclusion = false;
    bool inner_elements = false;  // holds a "**/" that follows a character other than "/"
  };
  const std::vector<Pattern>& patterns() const { return patterns_; }

 private:
  std::vector<Pattern> patterns_;
};

// Whether `pattern` matches the whole of `path` (both slash-separated); the syntax is checked by
// Matcher::New.
bool Match(std::string_view pattern, std::string_view path);

}  // namespace vyx::platform::ignore
