#include "platform/ignore/ignore.h"

#include <fmt/format.h>

#include "platform/fs/fs.h"

namespace vyx::platform::ignore {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view TrimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

Error BadPattern() { return common::New("syntax error in pattern"); }

// Reads the class starting at p[i] == '['; on success sets `end` to the index of its ']'.
bool ParseClass(std::string_view p, size_t i, size_t& end) {
  size_t j = i + 1;
  if (j < p.size() && p[j] == '^') j++;
  bool first = true;
  while (true) {
    if (j >= p.size()) return false;
    if (p[j] == ']' && !first) {
      end = j;
      return true;
    }
    first = false;
    // One character or a range lo-hi, each possibly quoted.
    auto one = [&](size_t& k) {
      if (k >= p.size()) return false;
      if (p[k] == '\\') {
        k++;
        if (k >= p.size()) return false;
      } else if (p[k] == '-' || p[k] == ']') {
        return false;
      }
      k++;
      return true;
    };
    size_t lo = j;
    if (!one(j)) return false;
    if (j < p.size() && p[j] == '-') {
      j++;
      size_t hi = j;
      if (!one(j)) return false;
      char l = p[lo] == '\\' ? p[lo + 1] : p[lo];
      char h = p[hi] == '\\' ? p[hi + 1] : p[hi];
      if (static_cast<unsigned char>(l) > static_cast<unsigned char>(h)) return false;
    }
  }
}

bool ClassMatches(std::string_view p, size_t i, size_t end, char c) {
  size_t j = i + 1;
  bool negated = false;
  if (p[j] == '^') {
    negated = true;
    j++;
  }
  bool hit = false;
  while (j < end) {
    char lo = p[j] == '\\' ? p[++j] : p[j];
    j++;
    char hi = lo;
    if (j < end && p[j] == '-') {
      j++;
      hi = p[j] == '\\' ? p[++j] : p[j];
      j++;
    }
    auto u = static_cast<unsigned char>(c);
    if (u >= static_cast<unsigned char>(lo) && u <= static_cast<unsigned char>(hi)) hit = true;
  }
  return hit != negated;
}

Error Validate(std::string_view p) {
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == '\\') {
      if (++i >= p.size()) return BadPattern();
    } else if (p[i] == '[') {
      size_t end = 0;
      if (!ParseClass(p, i, end)) return BadPattern();
      i = end;
    }
  }
  return nullptr;
}

class Matching {
 public:
  Matching(std::string_view p, std::string_view s) : p_(p), s_(s), memo_((p.size() + 1) * (s.size() + 1), -1) {}
  bool Run() { return at(0, 0); }

 private:
  bool at(size_t pi, size_t si) {
    int8_t& m = memo_[pi * (s_.size() + 1) + si];
    if (m < 0) m = compute(pi, si) ? 1 : 0;
    return m == 1;
  }
  bool compute(size_t pi, size_t si) {
    if (pi == p_.size()) return si == s_.size();
    char c = p_[pi];
    if (c == '*') {
      size_t q = pi + 1;
      while (q < p_.size() && p_[q] == '*') q++;
      if (q - pi >= 2) {
        // "**/": no element at all, or any run of whole elements.
        if (q < p_.size() && p_[q] == '/') {
          if (at(q + 1, si)) return true;
          for (size_t k = si; k < s_.size(); k++) {
            if (s_[k] == '/' && at(q + 1, k + 1)) return true;
          }
          return false;
        }
        for (size_t k = si; k <= s_.size(); k++) {
          if (at(q, k)) return true;
        }
        return false;
      }
      for (size_t k = si; k <= s_.size(); k++) {
        if (at(q, k)) return true;
        if (k < s_.size() && s_[k] == '/') break;
      }
      return false;
    }
    if (si >= s_.size()) return false;
    char s = s_[si];
    if (c == '?') return s != '/' && at(pi + 1, si + 1);
    if (c == '[') {
      size_t end = 0;
      if (!ParseClass(p_, pi, end) || s == '/') return false;
      return ClassMatches(p_, pi, end, s) && at(end + 1, si + 1);
    }
    if (c == '\\') {
      if (pi + 1 >= p_.size()) return false;
      return p_[pi + 1] == s && at(pi + 2, si + 1);
    }
    return c == s && at(pi + 1, si + 1);
  }

  std::string_view p_, s_;
  std::vector<int8_t> memo_;
};

std::string CleanPattern(std::string_view p) {
  std::string out = fs::Clean(p);
  if (out.size() > 1 && out[0] == '/') out.erase(0, 1);
  return out;
}

}  // namespace

bool Match(std::string_view pattern, std::string_view path) { return Matching(pattern, path).Run(); }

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
    bool m = Match(pat.text, path);
    if (!m && parent != ".") {
      for (size_t i = 0; i <= parent.size() && !m; i++) {
        if (i == parent.size() || parent[i] == '/') m = Match(pat.text, parent.substr(0, i));
      }
    }
    if (m) matched = !pat.exclusion;
  }
  return matched;
}

}  // namespace vyx::platform::ignore
