#include "platform/ignore/ignore.h"

#include <fmt/format.h>

#include <cstdint>

#include "common/base/json_quote.h"
#include "platform/fs/fs.h"

namespace vyx::platform::ignore {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr size_t kNone = std::string_view::npos;

std::string_view TrimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

Error BadPattern() { return common::New("syntax error in pattern"); }

// One character of a name or a pattern: a whole UTF-8 sequence, or a single byte where the bytes
// are not valid UTF-8. Such a byte gets a code above the Unicode range, so it equals only the same
// byte and orders among the other stray bytes by its value.
struct Char {
  uint32_t code;
  size_t len;
};

Char CharAt(std::string_view s, size_t i) {
  uint32_t cp = 0;
  size_t n = common::DecodeUTF8(s, i, cp);
  if (n == 0) return {0x110000u + static_cast<unsigned char>(s[i]), 1};
  return {cp, n};
}

// Reads one member character of a class at p[k], quoted by a "\\" or not, and moves k past it;
// false at the end of the pattern or at an unquoted "-" or "]".
bool ClassChar(std::string_view p, size_t& k, uint32_t& code) {
  if (k >= p.size()) return false;
  if (p[k] == '\\') {
    if (++k >= p.size()) return false;
  } else if (p[k] == '-' || p[k] == ']') {
    return false;
  }
  Char c = CharAt(p, k);
  code = c.code;
  k += c.len;
  return true;
}

// Reads the class starting at p[i] == '['; on success sets `end` to the index of its ']'.
bool ParseClass(std::string_view p, size_t i, size_t& end) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') j++;
  for (bool first = true;; first = false) {
    if (j >= p.size()) return false;
    if (p[j] == ']' && !first) {
      end = j;
      return true;
    }
    // One character or a range lo-hi.
    uint32_t lo = 0, hi = 0;
    if (!ClassChar(p, j, lo)) return false;
    if (j < p.size() && p[j] == '-') {
      j++;
      if (!ClassChar(p, j, hi) || lo > hi) return false;
    }
  }
}

// Whether the well-formed class p[i..end] takes the character `code`.
bool ClassMatches(std::string_view p, size_t i, size_t end, uint32_t code) {
  size_t j = i + 1;
  bool negated = p[j] == '^';
  if (negated) j++;
  bool hit = false;
  while (j < end) {
    uint32_t lo = 0;
    ClassChar(p, j, lo);
    uint32_t hi = lo;
    if (j < end && p[j] == '-') {
      j++;
      ClassChar(p, j, hi);
    }
    if (code >= lo && code <= hi) hit = true;
  }
  return hit != negated;
}

// The pieces of a pattern. "*" is a run of characters other than "/"; two or more stars are
// "**": followed by "/" they take nothing or a run that ends with "/" (whole elements), else any
// run at all.
enum class Kind { kChar, kAny, kClass, kStar, kAnyRun, kElements, kBad };

struct Token {
  Kind kind;
  size_t len;     // bytes of the pattern
  uint32_t code;  // of a kChar
};

Token TokenAt(std::string_view p, size_t i) {
  switch (p[i]) {
    case '*': {
      size_t q = i + 1;
      while (q < p.size() && p[q] == '*') q++;
      if (q - i == 1) return {Kind::kStar, 1, 0};
      if (q < p.size() && p[q] == '/') return {Kind::kElements, q + 1 - i, 0};
      return {Kind::kAnyRun, q - i, 0};
    }
    case '?':
      return {Kind::kAny, 1, 0};
    case '[': {
      size_t end = 0;
      if (!ParseClass(p, i, end)) return {Kind::kBad, 1, 0};
      return {Kind::kClass, end + 1 - i, 0};
    }
    case '\\': {
      if (i + 1 >= p.size()) return {Kind::kBad, 1, 0};
      Char c = CharAt(p, i + 1);
      return {Kind::kChar, 1 + c.len, c.code};
    }
    default: {
      Char c = CharAt(p, i);
      return {Kind::kChar, c.len, c.code};
    }
  }
}

// Whether a token that takes exactly one character takes `c`.
bool TakesOne(std::string_view p, size_t i, const Token& t, const Char& c) {
  switch (t.kind) {
    case Kind::kChar:
      return c.code == t.code;
    case Kind::kAny:
      return c.code != '/';
    case Kind::kClass:
      return c.code != '/' && ClassMatches(p, i, i + t.len - 1, c.code);
    default:
      return false;
  }
}

Error Validate(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    Token t = TokenAt(p, i);
    if (t.kind == Kind::kBad) return BadPattern();
    i += t.len;
  }
  return nullptr;
}

// Whether a "**/" of `p` follows a character other than "/" ("a**/b"). Such a "**/" may take
// nothing, gluing its neighbours into one element, and then the choices made before it still
// count, which the backtracking matcher below does not keep.
bool HasInnerElements(std::string_view p) {
  bool after_slash = true;  // at the start, or after a "/"
  for (size_t i = 0; i < p.size();) {
    Token t = TokenAt(p, i);
    if (t.kind == Kind::kBad) return false;
    if (t.kind == Kind::kElements && !after_slash) return true;
    // After a "**/" the place is where it was, or after a "/".
    if (t.kind != Kind::kElements) after_slash = t.kind == Kind::kChar && t.code == '/';
    i += t.len;
  }
  return false;
}

// Whether `p` matches the whole of `s`, by matching from left to right and, on a mismatch,
// letting the last "*" of the current element take one more character, or else the last "**"
// take one more character (one more element for "**/"). This keeps two resume points and nothing
// else. Forgetting the earlier ones is sound: a "*" can't reach past the "/" that follows it, so
// once that "/" is matched every longer run of the "*" ends in the same place; and the first time
// a "**" is reached is the earliest place, from which it can take whatever a later start would
// have skipped. The last holds for a "**/" only where it begins an element (see HasInnerElements).
// Time is at worst pattern length x path length, extra space constant.
bool MatchBacktracking(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t star_p = kNone, star_s = 0;  // after the last "*" of this element; where its run ends
  size_t run_p = kNone, run_s = 0;    // the same for the last "**"
  bool run_elements = false;
  while (true) {
    if (pi < p.size()) {
      Token t = TokenAt(p, pi);
      if (t.kind == Kind::kBad) return false;
      if (t.kind == Kind::kStar) {
        star_p = pi + t.len;
        star_s = si;
        pi = star_p;
        continue;
      }
      if (t.kind == Kind::kAnyRun || t.kind == Kind::kElements) {
        run_p = pi + t.len;
        run_s = si;
        run_elements = t.kind == Kind::kElements;
        star_p = kNone;
        pi = run_p;
        if (pi == p.size() && !run_elements) return true;
        continue;
      }
      if (si < s.size()) {
        Char c = CharAt(s, si);
        if (TakesOne(p, pi, t, c)) {
          if (c.code == '/') star_p = kNone;
          pi += t.len;
          si += c.len;
          continue;
        }
      }
    } else if (si == s.size()) {
      return true;
    }
    if (star_p != kNone && star_s < s.size()) {
      Char c = CharAt(s, star_s);
      if (c.code != '/') {
        star_s += c.len;
        si = star_s;
        pi = star_p;
        continue;
      }
    }
    if (run_p == kNone || run_s >= s.size()) return false;
    if (run_elements) {
      size_t slash = s.find('/', run_s);
      if (slash == std::string_view::npos) return false;
      run_s = slash + 1;
    } else {
      run_s += CharAt(s, run_s).len;
    }
    si = run_s;
    pi = run_p;
    star_p = kNone;
  }
}

// Whether `p` matches the whole of `s`, following every way at once: the set of places in the
// pattern reached after each character of `s`, two bits per pattern byte (a token's start, and
// for a "**/" the state of having taken part of a run that must still end with "/"). For the
// patterns MatchBacktracking can't take; extra space is linear in the pattern, not in the path.
bool MatchAllWays(std::string_view p, std::string_view s) {
  const size_t n = p.size() + 1;
  std::vector<bool> cur(2 * n), next(2 * n);
  // Marks the token at q reached, with what an empty run of stars reaches from it.
  auto reach = [&](std::vector<bool>& set, size_t q) {
    while (true) {
      set[2 * q] = true;
      if (q == p.size()) return;
      Token t = TokenAt(p, q);
      if (t.kind != Kind::kStar && t.kind != Kind::kAnyRun && t.kind != Kind::kElements) return;
      q += t.len;
    }
  };
  reach(cur, 0);
  for (size_t si = 0; si < s.size();) {
    Char c = CharAt(s, si);
    si += c.len;
    std::fill(next.begin(), next.end(), false);
    bool any = false;
    for (size_t q = 0; q < p.size(); q++) {
      bool at = cur[2 * q], inside = cur[2 * q + 1];
      if (!at && !inside) continue;
      any = true;
      Token t = TokenAt(p, q);
      switch (t.kind) {
        case Kind::kStar:
          if (c.code != '/') reach(next, q);
          break;
        case Kind::kAnyRun:
          reach(next, q);
          break;
        case Kind::kElements:
          next[2 * q + 1] = true;
          if (c.code == '/') reach(next, q + t.len);
          break;
        case Kind::kBad:
          return false;
        default:
          if (TakesOne(p, q, t, c)) reach(next, q + t.len);
      }
    }
    if (!any) return false;
    cur.swap(next);
  }
  return cur[2 * p.size()];
}

std::string CleanPattern(std::string_view p) {
  std::string out = fs::Clean(p);
  if (out.size() > 1 && out[0] == '/') out.erase(0, 1);
  return out;
}

bool MatchPattern(std::string_view pattern, bool inner_elements, std::string_view path) {
  return inner_elements ? MatchAllWays(pattern, path) : MatchBacktracking(pattern, path);
}

}  // namespace

bool Match(std::string_view pattern, std::string_view path) {
  return MatchPattern(pattern, HasInnerElements(pattern), path);
}

Result<std::vector<std::string>> ReadAll(std::string_view text) {
  std::vector<std::string> out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line[0] == '#') continue;
    line = TrimBlanks(line);
    if (line.empty()) continue;
    bool invert = line[0] == '!';
    if (invert) {
      line = TrimBlanks(line.substr(1));
      if (line.empty()) return common::New(fmt::format("illegal exclusion pattern: \"{}\"", "!"));
    }
    std::string pattern = CleanPattern(line);
    out.push_back(invert ? "!" + pattern : pattern);
  }
  return out;
}

Result<Matcher> Matcher::New(const std::vector<std::string>& patterns) {
  Matcher m;
  for (const std::string& raw : patterns) {
    std::string_view p = TrimBlanks(raw);
    if (p.empty()) continue;
    Pattern pat;
    if (p[0] == '!') {
      if (p.size() == 1) return common::New(fmt::format("illegal exclusion pattern: \"{}\"", "!"));
      pat.exclusion = true;
      p.remove_prefix(1);
    }
    pat.text = fs::Clean(p);
    if (Error err = Validate(pat.text)) return err;
    pat.inner_elements = HasInnerElements(pat.text);
    m.patterns_.push_back(std::move(pat));
  }
  return m;
}

bool Matcher::MatchesOrParentMatches(std::string_view path) const {
  size_t slash = path.rfind('/');
  std::string_view parent = slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
  bool matched = false;
  for (const Pattern& pat : patterns_) {
    // An inclusion cannot change a path already left out, nor an exception one not left out.
    if (pat.exclusion != matched) continue;
    bool m = MatchPattern(pat.text, pat.inner_elements, path);
    if (!m && parent != ".") {
      for (size_t i = 0; i <= parent.size() && !m; i++) {
        if (i == parent.size() || parent[i] == '/') m = MatchPattern(pat.text, pat.inner_elements, parent.substr(0, i));
      }
    }
    if (m) matched = !pat.exclusion;
  }
  return matched;
}

}  // namespace vyx::platform::ignore
