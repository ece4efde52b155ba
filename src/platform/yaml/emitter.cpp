#include "platform/yaml/emitter.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/base/json_quote.h"

namespace vyx::platform::yaml {
namespace {

using common::DecodeUTF8;

// The lines of `s` (split at '\n'; a final empty line after a trailing '\n' included).
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t e = s.find('\n', start);
    if (e == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, e - start));
    start = e + 1;
  }
}

// Characters a YAML reader takes as line breaks or refuses raw.
bool is_special(uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

// Set when a text to be written is not valid UTF-8; checked once the document is written.
thread_local bool g_invalid = false;

// Scans `s`: tells whether it holds special characters; notes invalid UTF-8.
bool has_special(std::string_view s, bool allow_newline_tab) {
  bool special = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      g_invalid = true;
      return true;
    }
    if (is_special(cp) && !(allow_newline_tab && (cp == '\n' || cp == '\t'))) special = true;
    i += n;
  }
  return special;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto x : list) {
    if (s == x) return true;
  }
  return false;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `n` digits at `i` (at least `min`, at most `max`).
bool digits(std::string_view s, size_t& i, size_t min, size_t max) {
  size_t start = i;
  while (i < s.size() && i - start < max && ascii_digit(s[i])) i++;
  return i - start >= min;
}

bool expect(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  i++;
  return true;
}

// YYYY-MM-DD, optionally followed by Thh:mm:ss, a fraction and Z or an offset ±hh:mm.
bool timestamp_form(std::string_view s) {
  size_t i = 0;
  if (!(digits(s, i, 4, 4) && expect(s, i, '-') && digits(s, i, 1, 2) && expect(s, i, '-') && digits(s, i, 1, 2))) {
    return false;
  }
  if (i == s.size()) return true;
  if (!(expect(s, i, 'T') || expect(s, i, 't'))) return false;
  if (!(digits(s, i, 1, 2) && expect(s, i, ':') && digits(s, i, 2, 2) && expect(s, i, ':') && digits(s, i, 2, 2))) {
    return false;
  }
  if (expect(s, i, '.') && !digits(s, i, 1, s.size())) return false;
  if (i == s.size()) return true;
  if (expect(s, i, 'Z')) return i == s.size();
  if (!(expect(s, i, '+') || expect(s, i, '-'))) return false;
  if (!digits(s, i, 1, 2)) return false;
  if (expect(s, i, ':') && !digits(s, i, 2, 2)) return false;
  return i == s.size();
}

bool plain_ok(std::string_view s) {
  if (s.empty()) return false;
  if (ResolvePlain(s) != kStrTag) return false;
  // Forms that readers of the older YAML rules take for booleans, numbers, dates or merge keys.
  if (one_of(s, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off",
                 "Off", "OFF", "=", "<<"})) {
    return false;
  }
  char c = s[0];
  if (ascii_digit(c)) return false;
  if ((c == '-' || c == '+' || c == '.') && s.size() > 1 && (ascii_digit(s[1]) || s[1] == '.')) return false;
  std::string lower;
  for (char ch : s) lower += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  if (one_of(lower, {".inf", "-.inf", "+.inf", ".nan"})) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos) return false;
  if (c == ' ' || c == '\t' || s.back() == ' ' || s.back() == '\t' || s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (has_special(s, false)) return false;
  if (s.find('\t') != std::string_view::npos) return false;
  return true;
}

// Characters that end a plain scalar inside a flow collection.
bool has_flow_indicator(std::string_view s) { return s.find_first_of(",[]{}") != std::string_view::npos; }

// A single-quoted scalar holds a text on one line without characters that need escapes.
bool single_ok(std::string_view s) {
  return s.find('\n') == std::string_view::npos && s.find('\t') == std::string_view::npos && !has_special(s, false);
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A literal block keeps the text exactly when every line is free of trailing blanks and of
// characters that must be escaped, and the text has a line that is not empty.
bool literal_ok(std::string_view s) {
  if (s.find('\n') == std::string_view::npos) return false;
  if (has_special(s, true)) return false;
  bool content = false;
  for (std::string_view line : lines_of(s)) {
    if (!line.empty()) {
      content = true;
      if (line.back() == ' ' || line.back() == '\t') return false;
    }
  }
  return content;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      g_invalid = true;
      out += "\\uFFFD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case 0x1B: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0xA0: out += "\\_"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (is_special(cp)) {
          out += cp <= 0xFF ? fmt::format("\\x{:02X}", cp) : fmt::format("\\u{:04X}", cp);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

bool standard_tag(std::string_view t) {
  return t == kStrTag || t == kIntTag || t == kFloatTag || t == kBoolTag || t == kNullTag ||
         t == kSeqTag || t == kMapTag;
}

// Characters a tag may hold as written (the reader decodes %XX escapes of the others).
bool tag_char(char c, bool allow_bang) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c == '!') return allow_bang;
  return std::string_view("_-;/?:@&=+$.~*'()").find(c) != std::string_view::npos;
}

bool all_tag_chars(std::string_view s, bool allow_bang) {
  for (char c : s) {
    if (!tag_char(c, allow_bang)) return false;
  }
  return !s.empty();
}

std::string tag_text(std::string_view t) {
  if (t.substr(0, 2) == "!!" && all_tag_chars(t.substr(2), false)) return std::string(t);
  if (t.substr(0, 1) == "!" && t.substr(0, 2) != "!!" && all_tag_chars(t.substr(1), false)) return std::string(t);
  std::string full = t.substr(0, 2) == "!!" ? "tag:yaml.org,2002:" + std::string(t.substr(2)) : std::string(t);
  std::string out = "!<";
  for (char c : full) {
    if (tag_char(c, true) && c != ',') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out + ">";
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  Writer(std::string& out, const FragmentStyle& fs) : out_(out), step_(fs.indent > 0 ? fs.indent : 2), keep_(true) {}

  // A node in flow form on one line: scalars, "[a, b]" and "{k: v}"; comments are left out.
  void flow(const Node& n) {
    const Node& r = *resolved(n);
    if (r.kind == Kind::Sequence || r.kind == Kind::Mapping) {
      if (custom_tag(r)) out_ += tag_text(r.tag) + " ";
      bool seq = r.kind == Kind::Sequence;
      out_ += seq ? '[' : '{';
      for (size_t i = 0; i < r.content.size(); ++i) {
        if (i > 0) out_ += (seq || i % 2 == 0) ? ", " : ": ";
        flow(*r.content[i]);
      }
      out_ += seq ? ']' : '}';
      return;
    }
    out_ += scalar_text(r, true);
  }

  void document(const Node& root) {
    const Node& r = *resolved(root);
    if (!root.head_comment().empty()) {
      comment_block(root.head_comment(), 0);
      out_ += '\n';
    }
    if (block_collection(r)) {
      if (!r.tag.empty() && !standard_tag(r.tag)) {
        out_ += tag_text(r.tag);
        line_comment(root.line_comment());
        out_ += '\n';
      } else if (!root.line_comment().empty()) {
        comment_block(root.line_comment(), 0);
      }
      collection(r, 0, false);
    } else {
      inline_value(r, 0, root.line_comment());
    }
    comment_block(root.foot_comment(), 0);
  }

 private:
  std::string& out_;
  int step_ = 2;       // spaces per nesting level of block collections
  bool keep_ = false;  // keep the nodes' own scalar and collection styles where they hold the value

  static const Node* resolved(const Node& n) {
    const Node* r = Resolve(&n);
    return r ? r : &n;
  }

  bool block_collection(const Node& r) const {
    return (r.kind == Kind::Sequence || r.kind == Kind::Mapping) && !r.content.empty() &&
           !(keep_ && r.style == Style::Flow);
  }

  // A text scalar in the quoting its node asks for, when the styles are kept and that quoting
  // holds the text; else empty.
  std::string kept_quoting(const Node& r) const {
    if (!keep_) return {};
    if (r.style == Style::SingleQuoted && single_ok(r.value)) return single_quoted(r.value);
    if (r.style == Style::DoubleQuoted) return double_quoted(r.value);
    return {};
  }

  // A scalar on one line (`in_flow`: inside a flow collection).
  std::string scalar_text(const Node& r, bool in_flow) const {
    std::string_view tag = ScalarTag(r);
    const std::string& s = r.value;
    if (tag == kStrTag) {
      std::string q = kept_quoting(r);
      if (!q.empty()) return q;
      if (plain_ok(s) && !(in_flow && has_flow_indicator(s))) return s;
      return double_quoted(s);
    }
    if (tag == kTimestampTag && timestamp_form(s)) return s;
    if (tag == kNullTag && (s.empty() || ResolvePlain(s) != kNullTag)) return "null";
    if (standard_tag(tag) && ResolvePlain(s) == tag) {
      has_special(s, false);
      return s;
    }
    if (!standard_tag(tag) && plain_ok(s) && !(in_flow && has_flow_indicator(s))) return tag_text(tag) + " " + s;
    return tag_text(tag) + " " + double_quoted(s);
  }

  static bool custom_tag(const Node& r) { return !r.tag.empty() && !standard_tag(r.tag); }

  void indent(int n) { out_.append(static_cast<size_t>(n), ' '); }

  void comment_block(const std::string& text, int ind) {
    if (text.empty()) return;
    has_special(text, true);
    for (std::string_view line : lines_of(text)) {
      if (!line.empty()) {
        indent(ind);
        if (line[0] != '#') out_ += "# ";
        out_.append(line);
      }
      out_ += '\n';
    }
  }

  void line_comment(const std::string& text) {
    if (text.empty()) return;
    has_special(text, true);
    std::string one;
    for (std::string_view line : lines_of(text)) {
      if (!line.empty()) {
        if (!one.empty()) one += ' ';
        if (line[0] != '#') one += "# ";
        one.append(line);
      }
    }
    if (!one.empty()) out_ += " " + one;
  }

  // A scalar or empty collection on one line (or a literal block) at the current position; block
  // lines are indented by `ind` + 2. Ends the line.
  void inline_value(const Node& r, int ind, const std::string& lc) {
    if ((r.kind == Kind::Sequence || r.kind == Kind::Mapping) && !r.content.empty()) {
      flow(r);  // a flow collection whose style is kept
      line_comment(lc);
      out_ += '\n';
      return;
    }
    if (r.kind == Kind::Sequence || r.kind == Kind::Mapping) {
      if (custom_tag(r)) out_ += tag_text(r.tag) + " ";
      out_ += r.kind == Kind::Sequence ? "[]" : "{}";
      line_comment(lc);
      out_ += '\n';
      return;
    }
    std::string_view tag = ScalarTag(r);
    const std::string& s = r.value;
    if (tag == kStrTag) {
      std::string q = kept_quoting(r);
      if (!q.empty()) {
        out_ += q;
      } else if (plain_ok(s)) {
        out_ += s;
      } else if (literal_ok(s)) {
        literal(s, ind, lc);
        return;
      } else {
        out_ += double_quoted(s);
      }
    } else if (tag == kTimestampTag && timestamp_form(s)) {
      out_ += s;
    } else if (tag == kNullTag && (s.empty() || ResolvePlain(s) != kNullTag)) {
      out_ += "null";
    } else if (standard_tag(tag) && ResolvePlain(s) == tag) {
      has_special(s, false);
      out_ += s;
    } else if (!standard_tag(tag) && plain_ok(s)) {
      out_ += tag_text(tag) + " " + s;
    } else {
      out_ += tag_text(tag) + " " + double_quoted(s);
    }
    line_comment(lc);
    out_ += '\n';
  }

  void literal(std::string_view s, int ind, const std::string& lc) {
    size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    out_ += '|';
    size_t first = s.find_first_not_of('\n');
    if (first != std::string_view::npos && (s[first] == ' ' || s[first] == '\t')) out_ += '2';
    if (trailing == 0) out_ += '-';
    if (trailing > 1) out_ += '+';
    line_comment(lc);
    out_ += '\n';
    std::string_view body = s.substr(0, s.size() - (trailing > 0 ? 1 : 0));
    for (std::string_view line : lines_of(body)) {
      if (!line.empty()) {
        indent(ind + step_);
        out_.append(line);
      }
      out_ += '\n';
    }
  }

  // A key on one line, or "" when it needs the explicit "? " form.
  std::string simple_key(const Node& k) {
    if (k.kind != Kind::Scalar) return {};
    // A merge key stays one: quoted, "<<" would read back as an ordinary key.
    if (IsMergeKey(k)) return "<<";
    std::string_view tag = ScalarTag(k);
    std::string text;
    if (tag == kStrTag) {
      text = kept_quoting(k);
      if (text.empty()) text = plain_ok(k.value) ? k.value : double_quoted(k.value);
    } else if (tag == kNullTag && (k.value.empty() || ResolvePlain(k.value) != kNullTag)) {
      text = "null";
    } else if (standard_tag(tag) && ResolvePlain(k.value) == tag) {
      has_special(k.value, false);
      text = k.value;
    } else {
      text = tag_text(tag) + " " + double_quoted(k.value);
    }
    if (text.size() > 1000) return {};
    return text;
  }

  // Head comments that are written above a "- " or "? " line because the collection's first
  // entry starts on that line.
  void hoisted_heads(const Node& r, int ind) {
    if (!compact(r)) return;
    const Node& first = *r.content[0];
    comment_block(first.head_comment(), ind);
    if (r.kind == Kind::Mapping) {
      comment_block(r.content[1]->head_comment(), ind);
    } else {
      hoisted_heads(*resolved(first), ind);
    }
  }

  // A block collection written on the line of its "- " indicator.
  bool compact(const Node& r) const { return block_collection(r) && !custom_tag(r); }

  // An item after "- ", "? " or ": " at column `ind` (the indicator's column).
  void item(const Node& n, int ind, bool heads_written) {
    const Node& r = *resolved(n);
    if (block_collection(r)) {
      if (compact(r) && n.line_comment().empty()) {
        collection(r, ind + 2, true);
      } else {
        if (custom_tag(r)) out_ += tag_text(r.tag);
        if (!out_.empty() && out_.back() == ' ') out_.pop_back();
        line_comment(n.line_comment());
        out_ += '\n';
        collection(r, ind + 2, false);
      }
      (void)heads_written;
      return;
    }
    inline_value(r, ind, n.line_comment());
  }

  // A non-empty block collection at indentation `ind`. With `first_inline` the current line
  // already holds the indicator before the first entry, whose head comments were written above.
  void collection(const Node& r, int ind, bool first_inline) {
    if (r.kind == Kind::Sequence) {
      for (size_t i = 0; i < r.content.size(); ++i) {
        const Node& n = *r.content[i];
        const Node& nr = *resolved(n);
        bool inline_here = first_inline && i == 0;
        if (!inline_here) {
          comment_block(n.head_comment(), ind);
          if (n.line_comment().empty()) hoisted_heads(nr, ind);
          indent(ind);
        }
        out_ += "- ";
        item(n, ind, true);
        comment_block(n.foot_comment(), ind);
      }
      return;
    }
    for (size_t i = 0; i + 1 < r.content.size(); i += 2) {
      const Node& k = *r.content[i];
      const Node& v = *r.content[i + 1];
      const Node& kr = *resolved(k);
      const Node& vr = *resolved(v);
      bool inline_here = first_inline && i == 0;
      if (!inline_here) {
        comment_block(k.head_comment(), ind);
        comment_block(v.head_comment(), ind);
      }
      std::string key = simple_key(kr);
      const std::string& lc = v.line_comment().empty() ? k.line_comment() : v.line_comment();
      if (!key.empty()) {
        if (!inline_here) indent(ind);
        out_ += key;
        out_ += ':';
        if (block_collection(vr)) {
          if (custom_tag(vr)) out_ += " " + tag_text(vr.tag);
          line_comment(lc);
          out_ += '\n';
          collection(vr, ind + step_, false);
        } else {
          out_ += ' ';
          inline_value(vr, ind, lc);
        }
      } else {
        if (!inline_here) {
          if (k.line_comment().empty()) hoisted_heads(kr, ind);
          indent(ind);
        }
        out_ += "? ";
        item(k, ind, true);
        if (v.line_comment().empty()) hoisted_heads(vr, ind);
        indent(ind);
        out_ += ": ";
        item(v, ind, true);
      }
      comment_block(v.foot_comment(), ind);
      comment_block(k.foot_comment(), ind);
    }
  }
};

}  // namespace

Error Emitter::Add(const Node& root) {
  std::string doc;
  g_invalid = false;
  Writer w(doc);
  w.document(root);
  if (g_invalid) return common::New("yaml: cannot write text that is not valid UTF-8");
  if (docs_ > 0) out_ += "---\n";
  out_ += doc;
  ++docs_;
  return nullptr;
}

Result<std::string> EmitFragment(const Node& n, const FragmentStyle& style) {
  std::string out;
  g_invalid = false;
  Writer w(out, style);
  if (style.flow) {
    w.flow(n);
  } else {
    w.document(n);
    if (!out.empty() && out.back() == '\n') out.pop_back();
  }
  if (g_invalid) return common::New("yaml: cannot write text that is not valid UTF-8");
  return out;
}

Result<std::string> Emit(const Node& root) {
  Emitter e;
  if (Error err = e.Add(root)) return err;
  return e.Take();
}

}  // namespace vyx::platform::yaml
