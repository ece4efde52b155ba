/*
 * Turns version and constraint texts into numbers plus identifier lists, and orders or matches
 * them. Both parsers peel the text from the outside in: the leading "v", then the metadata after
 * "+", then the pre-release after "-", and the rest is split at the dots. Identifiers are checked
 * before they are stored, and the comparison helpers rely on that, above all on numeric
 * pre-release identifiers having no leading zero. Malformed text comes back as an error that
 * quotes the whole input.
 */
#include "platform/semver/semver.h"

#include <fmt/format.h>

#include <limits>

namespace vyx::platform::semver {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for an empty text, so an empty part is never taken for a number.
bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return !s.empty();
}

// Keeps empty pieces, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty text
// gives one empty piece. The views point into `s` and must not outlive its text.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Parses a decimal number into `out`; false when it is not all digits or too large.
bool ParseNumber(std::string_view s, uint64_t& out) {
  if (!AllDigits(s)) return false;
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as the product would wrap. With v at 1844674407370955161, a next
    // digit 5 gives the limit 1844674407370955161 and passes, while 6 gives 1844674407370955160
    // and is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Checks a dot-separated identifier list; `pre` adds the leading-zero rule of pre-releases.
const char* CheckIdentifiers(std::string_view s, bool pre) {
  for (std::string_view id : Split(s, '.')) {
    if (id.empty()) return "empty identifier";
    for (char c : id)
      if (!IsIdentChar(c)) return "invalid character in identifier";
    // The size test lets a plain "0" through, and "0a" passes because it is not all digits.
    // Metadata skips the rule, so "007" is fine there.
    if (pre && id.size() > 1 && id[0] == '0' && AllDigits(id)) return "numeric identifier has a leading zero";
  }
  return nullptr;
}

int CompareIdent(std::string_view a, std::string_view b) {
  bool an = AllDigits(a), bn = AllDigits(b);
  if (an && bn) {
    // Without leading zeros, a longer number is larger; equal lengths compare as text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (an) return -1;  // numeric identifiers have lower precedence
  if (bn) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Identifiers are compared pairwise and the first difference decides. When one list runs out first
// it is the lower: "alpha" is below "alpha.1".
int ComparePre(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;  // a release is above its pre-releases
  if (b.empty()) return -1;
  auto x = Split(a, '.'), y = Split(b, '.');
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    int c = CompareIdent(x[i], y[i]);
    if (c != 0) return c;
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

int Cmp(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool IsWildcard(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Version::Version(uint64_t major, uint64_t minor, uint64_t patch)
    : major_(major), minor_(minor), patch_(patch) {
  original_ = String();
}

std::string Version::String() const {
  std::string s = fmt::format("{}.{}.{}", major_, minor_, patch_);
  if (!pre_.empty()) s += "-" + pre_;
  if (!meta_.empty()) s += "+" + meta_;
  return s;
}

int Version::Compare(const Version& o) const {
  if (int c = Cmp(major_, o.major_)) return c;
  if (int c = Cmp(minor_, o.minor_)) return c;
  if (int c = Cmp(patch_, o.patch_)) return c;
  return ComparePre(pre_, o.pre_);
}

common::Result<Version> Parse(std::string_view text) {
  auto fail = [&](const char* why) {
    return common::New(fmt::format("invalid semantic version \"{}\": {}", text, why));
  };
  std::string_view s = text;
  if (s.empty()) return fail("empty text");
  if (s[0] == 'v' || s[0] == 'V') s.remove_prefix(1);
  Version v;
  // The "+" is cut first because metadata may itself hold a "-": "1.0.0+a-b" has no pre-release. A
  // second "+" stays in the metadata and is refused as an invalid character.
  size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    std::string_view meta = s.substr(plus + 1);
    if (const char* why = CheckIdentifiers(meta, false)) return fail(why);
    v.meta_ = std::string(meta);
    s = s.substr(0, plus);
  }
  // Only the first "-" separates, so "1.2.3-rc-1" has the pre-release "rc-1".
  size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    std::string_view pre = s.substr(dash + 1);
    if (const char* why = CheckIdentifiers(pre, true)) return fail(why);
    v.pre_ = std::string(pre);
    s = s.substr(0, dash);
  }
  auto parts = Split(s, '.');
  if (parts.size() > 3) return fail("more than three version numbers");
  static const char* const kNames[] = {"major", "minor", "patch"};
  // Numbers are written straight into `v`, and those the text leaves out keep their 0: "V2" sets
  // the major number alone. The limit of three parts above keeps the index inside this array.
  uint64_t* fields[] = {&v.major_, &v.minor_, &v.patch_};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) return fail(i == 0 ? "missing major number" : "empty version number");
    if (!ParseNumber(parts[i], *fields[i])) {
      return common::New(
          fmt::format("invalid semantic version \"{}\": {} is not a number", text, kNames[i]));
    }
  }
  v.original_ = std::string(text);
  return v;
}

common::Result<Constraint> ParseConstraint(std::string_view text) {
  auto fail = [&](const char* why) {
    return common::New(fmt::format("invalid version constraint \"{}\": {}", text, why));
  };
  Constraint c;
  c.text_ = std::string(text);
  std::string_view s = Trim(text);
  // One "=" is dropped, with blanks on either side of it: " =1.2.x " becomes "1.2.x".
  if (!s.empty() && s[0] == '=') s = Trim(s.substr(1));
  // No part and no pre-release is set at this point, so a lone "=" matches every release, just as
  // an empty text does.
  if (s.empty()) return c;
  if (s[0] == 'v' || s[0] == 'V') s.remove_prefix(1);
  size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    if (const char* why = CheckIdentifiers(s.substr(plus + 1), false)) return fail(why);
    s = s.substr(0, plus);  // metadata plays no part in matching
  }
  size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    std::string_view pre = s.substr(dash + 1);
    if (const char* why = CheckIdentifiers(pre, true)) return fail(why);
    c.pre_ = std::string(pre);
    s = s.substr(0, dash);
  }
  auto parts = Split(s, '.');
  if (parts.size() > 3) return fail("more than three version numbers");
  bool wild = false;
  // A wildcard leaves its part unset, as does a missing one, and Check skips unset parts. Thus
  // "1", "1.x" and "1.*.*" end up with the same parts.
  for (size_t i = 0; i < parts.size(); ++i) {
    if (IsWildcard(parts[i])) {
      wild = true;
      continue;
    }
    if (wild) return fail("a number follows a wildcard");
    uint64_t n = 0;
    if (!ParseNumber(parts[i], n)) return fail("not a number or wildcard");
    c.parts_[i] = n;
  }
  // Without this, "1.2-rc" would match the pre-release "rc" of any patch number.
  if (!c.pre_.empty() && (wild || parts.size() < 3)) {
    return fail("a pre-release needs all three numbers");
  }
  return c;
}

bool Constraint::Check(const Version& v) const {
  const uint64_t got[] = {v.Major(), v.Minor(), v.Patch()};
  for (int i = 0; i < 3; ++i) {
    if (parts_[i] && *parts_[i] != got[i]) return false;
  }
  // Numbers alone are not enough: both sides must be releases, or both must carry an equal
  // pre-release. So "1.2.3-rc.1" matches neither 1.2.3 nor 1.2.3-rc.2.
  if (v.Prerelease().empty()) return pre_.empty();
  return !pre_.empty() && ComparePre(pre_, v.Prerelease()) == 0;
}

}  // namespace vyx::platform::semver
