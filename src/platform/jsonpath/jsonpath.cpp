/*
 * Splits a path into fragments in one pass from left to right, with no backtracking. Run checks
 * the root, then picks a handler by the next character, '.' or '['. The handlers share the offset
 * i_ and the list out_: each moves i_ past what it has read and appends its fragments, or returns
 * an error that ends the run. Index texts stay as written, so a number too large for int64_t is
 * found by ParseInt, not by Parse.
 */
#include "platform/jsonpath/jsonpath.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "common/base/quote.h"

namespace vyx::platform::jsonpath {

namespace {

// At least one digit must follow the optional minus sign, so "" and "-" fail. The size of the
// number isn't looked at.
bool is_integer(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Good for one run: Run moves out_ away and doesn't clear the state first.
class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  Result<std::vector<Fragment>> Run() {
    if (p_.empty() || p_[0] != '$') return fail("a path starts with \"$\"", 0);
    out_.push_back({Kind::Root, "$"});
    i_ = 1;
    while (i_ < p_.size()) {
      Error err;
      if (p_[i_] == '.') {
        err = dot();
      } else if (p_[i_] == '[') {
        err = bracket();
      } else {
        err = unexpected();
      }
      // The first error wins and the fragments read so far are dropped. A handler that succeeds
      // has moved i_ forward, which is what ends this loop.
      if (err) return err;
    }
    return std::move(out_);
  }

 private:
  Error fail(std::string_view what, size_t at) const {
    return common::New(fmt::format("invalid JSONPath {}: {} at offset {}", common::Quote(p_), what, at));
  }
  Error unexpected() const {
    if (i_ >= p_.size()) return fail("unexpected end", i_);
    return fail(fmt::format("unexpected character '{}'", p_[i_]), i_);
  }

  // ".name", ".*" or "..", with what follows "..".
  Error dot() {
    if (i_ + 1 < p_.size() && p_[i_ + 1] == '.') {
      out_.push_back({Kind::Recursive, ".."});
      i_ += 2;
      // Leaves the '[' to Run's next turn, so "$..[0]" gives a recursive fragment and then an
      // index.
      if (i_ < p_.size() && p_[i_] == '[') return nullptr;
      return member();
    }
    ++i_;
    return member();
  }

  // A name or "*" after a dot.
  Error member() {
    if (i_ < p_.size() && p_[i_] == '*') {
      out_.push_back({Kind::Wildcard, "*"});
      ++i_;
      return nullptr;
    }
    size_t start = i_;
    while (i_ < p_.size() && p_[i_] != '.' && p_[i_] != '[' && p_[i_] != ']') ++i_;
    // "$." stops at the end and is an empty name at offset 2, while "$.]" names the ']' found
    // there.
    if (i_ == start) return i_ < p_.size() ? unexpected() : fail("empty name", i_);
    out_.push_back({Kind::Name, std::string(p_.substr(start, i_ - start))});
    return nullptr;
  }

  Error bracket() {
    // Keeps the offset of the '[' for error messages and for the fragments that store their source
    // text, brackets included.
    size_t open = i_++;
    if (i_ >= p_.size()) return unexpected();
    char c = p_[i_];
    if (c == '\'' || c == '"') return quoted(c);
    if (c == '*') {
      ++i_;
      if (Error err = close()) return err;
      out_.push_back({Kind::Wildcard, "[*]"});
      return nullptr;
    }
    if (c == '?') return filter(open);
    // Quoted names and filters have branched off above because they may contain a ']' of their
    // own; here the first one closes the subscript.
    size_t end = p_.find(']', i_);
    if (end == std::string_view::npos) return fail("unclosed '['", open);
    std::string_view inner = p_.substr(i_, end - i_);
    if (is_integer(inner)) {
      out_.push_back({Kind::Index, std::string(inner)});
    } else if (is_slice(inner)) {
      out_.push_back({Kind::Slice, std::string(p_.substr(open, end + 1 - open))});
    } else {
      return fail(fmt::format("invalid subscript {}", common::Quote(inner)), i_);
    }
    i_ = end + 1;
    return nullptr;
  }

  // Runs k one past the end so that the last part is checked too: "1:2" yields "1" at k = 1 and
  // "2" at k = 3, with one colon counted. Empty parts pass, so ":" is a slice.
  static bool is_slice(std::string_view s) {
    int colons = 0;
    size_t start = 0;
    for (size_t k = 0; k <= s.size(); ++k) {
      if (k < s.size() && s[k] != ':') continue;
      std::string_view part = s.substr(start, k - start);
      if (!part.empty() && !is_integer(part)) return false;
      if (k < s.size()) ++colons;
      start = k + 1;
    }
    return colons >= 1 && colons <= 2;
  }

  Error close() {
    if (i_ >= p_.size() || p_[i_] != ']') return unexpected();
    ++i_;
    return nullptr;
  }

  // ['name'] or ["name"]; a backslash takes the next character as it is.
  Error quoted(char q) {
    size_t start = i_++;
    std::string name;
    while (i_ < p_.size() && p_[i_] != q) {
      // Steps over the backslash so that the character after it, even the closing quote, joins the
      // name: 'it\'s' gives it's.
      if (p_[i_] == '\\' && i_ + 1 < p_.size()) ++i_;
      name += p_[i_++];
    }
    if (i_ >= p_.size()) return fail("unclosed quote", start);
    ++i_;
    if (Error err = close()) return err;
    out_.push_back({Kind::Name, std::move(name)});
    return nullptr;
  }

  // [?(...)]: parentheses balanced, quoted texts skipped.
  Error filter(size_t open) {
    ++i_;
    if (i_ >= p_.size() || p_[i_] != '(') return unexpected();
    int depth = 0;
    char quote = 0;
    for (; i_ < p_.size(); ++i_) {
      char c = p_[i_];
      if (quote) {
        // Skips the escaped character as well. After a backslash at the very end i_ passes the
        // size, which the >= check below the loop allows for.
        if (c == '\\') ++i_;
        else if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') quote = c;
      else if (c == '(') ++depth;
      else if (c == ')' && --depth == 0) break;
    }
    // Reached when a quote or a parenthesis is still open; otherwise the break left i_ on the ')'
    // that matches the first '('.
    if (i_ >= p_.size()) return fail("unclosed filter", open);
    ++i_;
    if (Error err = close()) return err;
    out_.push_back({Kind::Filter, std::string(p_.substr(open, i_ - open))});
    return nullptr;
  }

  // A view, not a copy: the path must outlive the parser. The fragments own their texts.
  std::string_view p_;
  size_t i_ = 0;
  std::vector<Fragment> out_;
};

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Root: return "root";
    case Kind::Name: return "name";
    case Kind::Index: return "index";
    case Kind::Wildcard: return "wildcard";
    case Kind::Filter: return "filter";
    case Kind::Slice: return "slice";
    case Kind::Recursive: return "recursive";
  }
  return "unknown";
}

Result<std::vector<Fragment>> Parse(std::string_view path) { return Parser(path).Run(); }

Result<int64_t> ParseInt(std::string_view text) {
  if (!is_integer(text)) return common::New(fmt::format("invalid integer {}", common::Quote(text)));
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The digits were checked above, so what remains to fail is the range, as with
  // 9223372036854775808, one above the largest int64_t.
  if (ec == std::errc::result_out_of_range) {
    return common::New(fmt::format("integer {} is out of range", common::Quote(text)));
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return common::New(fmt::format("invalid integer {}", common::Quote(text)));
  }
  return v;
}

}  // namespace vyx::platform::jsonpath
