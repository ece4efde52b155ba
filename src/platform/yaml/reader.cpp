#include "platform/yaml/reader.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace vyx::platform::yaml {
namespace {

// Alias expansion budget: a document may expand to this many nodes through aliases, or to 100
// times the nodes it really has, whichever is more.
constexpr uint64_t kMinAliasBudget = 20000;
constexpr uint64_t kAliasFactor = 100;
constexpr uint64_t kWeightCap = uint64_t{1} << 62;

uint64_t sat_add(uint64_t a, uint64_t b) { return std::min(kWeightCap, a + std::min(b, kWeightCap)); }

std::string normalize_tag(const char* tag) {
  if (!tag) return {};
  std::string_view t(tag);
  constexpr std::string_view std_prefix = "tag:yaml.org,2002:";
  if (t.substr(0, std_prefix.size()) == std_prefix) return "!!" + std::string(t.substr(std_prefix.size()));
  return std::string(t);
}

struct Comment {
  std::string text;
  int line = 0;  // 0-based
  int col = 0;   // 0-based, characters
  bool trailing = false;
};

struct Frame {
  Node* node;  // owned by its parent's content (or the document root)
  uint64_t weight = 1;
  int height = 1;
  int indent = 0;  // the collection's column (0-based): its first key or "-"
};

struct AnchorInfo {
  NodePtr node;
  uint64_t weight = 1;
  int height = 1;
};

}  // namespace

struct Reader::Impl {
  std::string_view src;
  yaml_parser_t parser{};
  bool parser_ok = false;
  bool at_end = false;
  Error failed;

  // Character index -> byte offset, with a cursor that mostly moves forward.
  size_t cur_char = 0, cur_byte = 0;

  // End of the text already accounted for (by events or scanned for comments).
  size_t prev_end_byte = 0;
  int prev_end_line = 0, prev_end_col = 0;

  // Per-document tree state.
  std::vector<Frame> stack;
  NodePtr root;
  std::unordered_map<std::string, AnchorInfo> anchors;
  uint64_t doc_nodes = 0, doc_alias_expansion = 0;
  bool doc_top = true;
  Node* last_done = nullptr;
  int last_done_line = -1;
  bool last_done_is_key = false;
  std::vector<Comment> pending_head;
  std::string pending_line;

  // Bytes before `src` in the text given (a byte order mark): added to every node's span.
  size_t base = 0;

  explicit Impl(std::string_view text) : src(text) {
    if (src.substr(0, 3) == "\xEF\xBB\xBF") {
      src.remove_prefix(3);
      base = 3;
    }
    ascii = all_ascii(src);
    parser_ok = yaml_parser_initialize(&parser) != 0;
    if (parser_ok) {
      yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(src.data()),
                                   src.size());
      yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    }
  }
  ~Impl() {
    if (parser_ok) yaml_parser_delete(&parser);
  }

  // Whether the text is all ASCII, where a character index is a byte offset.
  bool ascii = false;

  // Whether the eight bytes at p are all ASCII.
  static bool ascii_word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return (w & 0x8080808080808080ull) == 0;
  }

  static bool all_ascii(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      if (!ascii_word(s.data() + i)) return false;
    }
    for (; i < s.size(); ++i) {
      if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    }
    return true;
  }

  size_t to_byte(size_t ci) {
    if (ascii) return std::min(ci, src.size());
    auto u = [&](size_t i) { return static_cast<unsigned char>(src[i]); };
    // Runs of ASCII eight bytes at a time.
    while (ci > cur_char && ci - cur_char >= 8 && cur_byte + 8 <= src.size() && ascii_word(src.data() + cur_byte)) {
      cur_byte += 8;
      cur_char += 8;
    }
    while (cur_char < ci && cur_byte < src.size()) {
      unsigned char c = u(cur_byte);
      size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      cur_byte = std::min(src.size(), cur_byte + n);
      ++cur_char;
    }
    while (cur_char > ci && cur_byte > 0) {
      --cur_byte;
      while (cur_byte > 0 && (u(cur_byte) & 0xC0) == 0x80) --cur_byte;
      --cur_char;
    }
    return cur_byte;
  }

  // Length of the line break at byte i (CRLF counts as one), or 0.
  size_t break_at(size_t i) const {
    if (i >= src.size()) return 0;
    unsigned char c = static_cast<unsigned char>(src[i]);
    if (c == '\n') return 1;
    if (c == '\r') return (i + 1 < src.size() && src[i + 1] == '\n') ? 2 : 1;
    if (c == 0xC2 && i + 1 < src.size() && static_cast<unsigned char>(src[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < src.size() && static_cast<unsigned char>(src[i + 1]) == 0x80) {
      unsigned char d = static_cast<unsigned char>(src[i + 2]);
      if (d == 0xA8 || d == 0xA9) return 3;
    }
    return 0;
  }

  // True when byte j is the last byte of a line break.
  bool break_ends_at(size_t j) const {
    unsigned char c = static_cast<unsigned char>(src[j]);
    if (c == '\n' || c == '\r') return true;
    if (c == 0x85) return j >= 1 && static_cast<unsigned char>(src[j - 1]) == 0xC2;
    if (c == 0xA8 || c == 0xA9) {
      return j >= 2 && static_cast<unsigned char>(src[j - 2]) == 0xE2 &&
             static_cast<unsigned char>(src[j - 1]) == 0x80;
    }
    return false;
  }

  // True when a break or a blank ends just before byte i (or i is the start).
  bool space_before(size_t i) const {
    return i == 0 || src[i - 1] == ' ' || src[i - 1] == '\t' || break_ends_at(i - 1);
  }

  size_t line_end(size_t i) const {
    while (i < src.size() && break_at(i) == 0) ++i;
    return i;
  }

  // True when something other than blanks stands before byte i on its line.
  bool content_before_on_line(size_t i) const {
    while (i > 0) {
      if (break_ends_at(i - 1)) return false;
      if (src[i - 1] != ' ' && src[i - 1] != '\t') return true;
      --i;
    }
    return false;
  }

  // The end of a block scalar's span: the end of its last line that is not blank (its header's
  // line when it has none), so that the breaks and blank lines after it stay outside.
  size_t block_scalar_end(size_t start, size_t end) const {
    size_t e = end;
    while (e > start && (src[e - 1] == ' ' || src[e - 1] == '\t' || break_ends_at(e - 1))) --e;
    return std::min(end, line_end(e));
  }

  // Finds the comments in src[from, to), where `from` is at (line, col).
  void scan_gap(size_t from, size_t to, int line, int col, std::vector<Comment>& out) {
    // Most gaps are a few blanks and a line break: without a '#' there is nothing to find.
    if (to <= from || !std::memchr(src.data() + from, '#', to - from)) return;
    size_t i = from;
    while (i < to) {
      if (size_t b = break_at(i)) {
        i += b;
        ++line;
        col = 0;
        continue;
      }
      if (src[i] == '#' && space_before(i)) {
        size_t e = line_end(i);
        out.push_back(Comment{std::string(src.substr(i, e - i)), line, col, content_before_on_line(i)});
        for (size_t k = i; k < e; ++k) {
          if ((static_cast<unsigned char>(src[k]) & 0xC0) != 0x80) ++col;
        }
        i = e;
        continue;
      }
      if ((static_cast<unsigned char>(src[i]) & 0xC0) != 0x80) ++col;
      ++i;
    }
  }

  // For an empty plain scalar that is a mapping value without text of its own (not even a ":"),
  // which the parser places at the start of the next token (only blanks before it on its line,
  // past its key), that key; otherwise null. A value after ":" sits right after the ":" instead.
  const Node* key_of_implied_value(const yaml_event_t& ev, size_t start, size_t end) const {
    if (start != end || ev.data.scalar.length != 0 || ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE ||
        ev.data.scalar.anchor || ev.data.scalar.tag) {
      return nullptr;
    }
    if (stack.empty() || stack.back().node->kind != Kind::Mapping || stack.back().node->content.size() % 2 != 1) {
      return nullptr;
    }
    const Node* key = stack.back().node->content.back().get();
    if (key->end < base || key->end - base >= start) return nullptr;
    const size_t from = key->end - base;
    bool own_line = false;
    for (size_t i = start; i > from; --i) {
      char c = src[i - 1];
      if (c == '\n' || c == '\r') {
        own_line = true;
        break;
      }
      if (c != ' ' && c != '\t') return nullptr;
    }
    if (!own_line) return nullptr;
    // No ":" between the key and the value (a flow value after "key:" is put at the next token too).
    for (size_t i = from; i < start; ++i) {
      if (src[i] == ':') return nullptr;
      if (src[i] == '#') {
        while (i < start && src[i] != '\n' && src[i] != '\r') ++i;
      }
    }
    return key;
  }

  // Moves a 1-based line and column at byte `from` of `src` on to byte `to`.
  void advance(size_t from, size_t to, int& line, int& column) const {
    for (size_t i = from; i < to && i < src.size(); ++i) {
      if (src[i] == '\n' || (src[i] == '\r' && (i + 1 >= src.size() || src[i + 1] != '\n'))) {
        ++line;
        column = 1;
      } else if (src[i] != '\r' && (static_cast<unsigned char>(src[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
  }

  // The comment on the header line of a block scalar ("key: |- # c"), if any.
  std::string block_header_comment(size_t start, size_t end) const {
    size_t i = start;
    auto skip_blanks = [&] {
      while (i < end && (src[i] == ' ' || src[i] == '\t')) ++i;
    };
    while (i < end && (src[i] == '&' || src[i] == '!')) {
      while (i < end && src[i] != ' ' && src[i] != '\t' && !break_at(i)) ++i;
      skip_blanks();
    }
    if (i >= end || (src[i] != '|' && src[i] != '>')) return {};
    ++i;
    while (i < end && ((src[i] >= '0' && src[i] <= '9') || src[i] == '+' || src[i] == '-')) ++i;
    size_t blanks = i;
    skip_blanks();
    if (i < end && src[i] == '#' && i > blanks) return std::string(src.substr(i, line_end(i) - i));
    return {};
  }

  static void append_line(std::string& dst, const std::string& text) {
    if (!dst.empty()) dst += '\n';
    dst += text;
  }

  // Joins comment lines, keeping blank lines between them.
  static std::string join(const std::vector<Comment>& cs) {
    std::string out;
    for (size_t k = 0; k < cs.size(); ++k) {
      if (k > 0) {
        out += '\n';
        for (int gap = cs[k].line - cs[k - 1].line - 1; gap > 0; --gap) out += '\n';
      }
      out += cs[k].text;
    }
    return out;
  }

  // The node whose foot a comment at column `col` belongs to.
  Node* foot_target(int col) {
    if (stack.empty()) return root.get();
    const Frame* f = &stack.front();
    for (const Frame& fr : stack) {
      if (fr.indent <= col) f = &fr;
    }
    const auto& c = f->node->content;
    if (c.empty()) return f->node;
    if (f->node->kind == Kind::Mapping) return c.size() % 2 == 0 ? c[c.size() - 2].get() : c.back().get();
    return c.back().get();
  }

  void attach_feet(const std::vector<Comment>& cs) {
    // Consecutive lines with the same target are joined with their blank lines kept.
    std::vector<Comment> run;
    Node* run_target = nullptr;
    auto flush = [&] {
      if (run_target && !run.empty()) append_line(run_target->extra().foot_comment, join(run));
      run.clear();
    };
    for (const Comment& c : cs) {
      Node* t = foot_target(c.col);
      if (t != run_target) {
        flush();
        run_target = t;
      }
      run.push_back(c);
    }
    flush();
  }

  enum class Next { NodeStart, InnerEnd, FinalEnd };

  // Attaches the comments found before an event of the given sort starting at (line, col).
  void attach(std::vector<Comment>& cs, Next next, int line, int col) {
    std::vector<Comment> full;
    for (Comment& c : cs) {
      if (c.trailing) {
        if (last_done && c.line == last_done_line) {
          if (last_done_is_key) {
            append_line(pending_line, c.text);
          } else {
            append_line(last_done->extra().line_comment, c.text);
          }
          continue;
        }
        if (next == Next::NodeStart && c.line < line) {
          // after "-", "?" or "key:" with the node on a later line
          append_line(pending_line, c.text);
          continue;
        }
      }
      full.push_back(std::move(c));
    }
    if (full.empty()) return;
    if (next == Next::FinalEnd) {
      attach_feet(full);
      return;
    }
    if (next == Next::NodeStart && doc_top) {
      // Up to the last blank line: the document's head; the rest: the first entry's.
      size_t split = 0;
      for (size_t k = 0; k < full.size(); ++k) {
        int following = k + 1 < full.size() ? full[k + 1].line : line;
        if (following > full[k].line + 1) split = k + 1;
      }
      std::vector<Comment> head(full.begin(), full.begin() + static_cast<long>(split));
      if (!head.empty()) {
        doc_head_pending = join(head);
      }
      pending_head.insert(pending_head.end(), full.begin() + static_cast<long>(split), full.end());
      return;
    }
    size_t k = 0;
    std::vector<Comment> feet;
    while (k < full.size() && full[k].col > col) feet.push_back(full[k++]);
    attach_feet(feet);
    pending_head.insert(pending_head.end(), full.begin() + static_cast<long>(k), full.end());
  }
  std::string doc_head_pending;
  std::vector<Comment> carry;

  Error fail(const yaml_mark_t& m, const std::string& what) {
    failed = common::New(fmt::format("yaml: line {}: {}", m.line + 1, what));
    return failed;
  }

  Error parser_error() {
    std::string problem = parser.problem ? parser.problem : "unknown syntax error";
    yaml_mark_t m = parser.problem_mark;
    if (parser.error == YAML_READER_ERROR) {
      // The reader reports a byte offset; count the lines up to it.
      size_t off = std::min(parser.problem_offset, src.size());
      m = {};
      for (size_t i = 0; i < off;) {
        size_t b = break_at(i);
        if (b) {
          ++m.line;
          i += b;
        } else {
          ++i;
        }
      }
      if (parser.problem_value != -1) {
        problem = fmt::format("{} (#x{:x})", problem, parser.problem_value);
      }
    } else if (parser.context) {
      problem = fmt::format("{} {}", problem, parser.context);
    }
    return fail(m, problem);
  }

  void reset_document() {
    stack.clear();
    root.reset();
    anchors.clear();
    doc_nodes = doc_alias_expansion = 0;
    doc_top = true;
    last_done = nullptr;
    last_done_line = -1;
    last_done_is_key = false;
    pending_head.clear();
    pending_line.clear();
    doc_head_pending.clear();
  }

  // Adds a new node at its place; tells whether it is a mapping key.
  bool place(NodePtr n) {
    ++doc_nodes;
    if (doc_top) {
      if (!doc_head_pending.empty()) n->extra().head_comment = std::move(doc_head_pending);
      doc_head_pending.clear();
      doc_top = false;
    }
    bool is_block_collection = n->kind != Kind::Scalar && n->kind != Kind::Alias && n->style == Style::Block;
    if (!pending_head.empty() && !is_block_collection) {
      append_line(n->extra().head_comment, join(pending_head));
      pending_head.clear();
    }
    if (!pending_line.empty()) {
      append_line(n->extra().line_comment, pending_line);
      pending_line.clear();
    }
    if (stack.empty()) {
      root = std::move(n);
      return false;
    }
    Frame& f = stack.back();
    f.node->content.push_back(std::move(n));
    return f.node->kind == Kind::Mapping && f.node->content.size() % 2 == 1;
  }

  void account(uint64_t weight, int height) {
    if (stack.empty()) return;
    Frame& f = stack.back();
    f.weight = sat_add(f.weight, weight);
    f.height = std::max(f.height, height + 1);
  }

  static std::string anchor_of(const unsigned char* a) {
    return a ? std::string(reinterpret_cast<const char*>(a)) : std::string();
  }

  // Where an event sits: its bytes in the source and its first line and column (from 0).
  struct Span {
    size_t start = 0, end = 0;
    int line = 0, col = 0;
  };

  // The event's span. The character-to-byte cursor mostly moves forward: every event is measured
  // once, in the order the parser gives them.
  Span span_of(const yaml_event_t& ev) {
    Span s;
    s.start = to_byte(ev.start_mark.index);
    s.end = std::max(s.start, to_byte(ev.end_mark.index));
    s.line = static_cast<int>(ev.start_mark.line);
    s.col = static_cast<int>(ev.start_mark.column);
    return s;
  }

  static bool is_collection_end(yaml_event_type_t t) {
    return t == YAML_SEQUENCE_END_EVENT || t == YAML_MAPPING_END_EVENT;
  }

  // What the comments before an event of sort `t` are waiting for.
  Next next_after_comments(yaml_event_type_t t) const {
    switch (t) {
      case YAML_SCALAR_EVENT: case YAML_ALIAS_EVENT:
      case YAML_SEQUENCE_START_EVENT: case YAML_MAPPING_START_EVENT:
        return Next::NodeStart;
      case YAML_SEQUENCE_END_EVENT: case YAML_MAPPING_END_EVENT:
        return stack.size() <= 1 ? Next::FinalEnd : Next::InnerEnd;
      default:
        return Next::FinalEnd;
    }
  }

  // Files the comments between the end of the previous event and this one, then moves that end
  // to this event's.
  void take_comments(const yaml_event_t& ev, const Span& s) {
    if (ev.type == YAML_DOCUMENT_START_EVENT) {
      // Comments above "---" belong to the document it starts.
      if (s.start >= prev_end_byte) scan_gap(prev_end_byte, s.start, prev_end_line, prev_end_col, carry);
      for (Comment& c : carry) c.trailing = false;
    } else if (s.start >= prev_end_byte) {
      std::vector<Comment> cs = std::move(carry);
      carry.clear();
      scan_gap(prev_end_byte, s.start, prev_end_line, prev_end_col, cs);
      if (!cs.empty()) attach(cs, next_after_comments(ev.type), s.line, s.col);
    }
    if (is_collection_end(ev.type) && stack.size() <= 1 && !pending_head.empty()) {
      // Nothing follows in this document: comments waiting for a next entry are feet.
      attach_feet(pending_head);
      pending_head.clear();
    }
    if (s.end >= prev_end_byte) {
      prev_end_byte = s.end;
      prev_end_line = static_cast<int>(ev.end_mark.line);
      prev_end_col = static_cast<int>(ev.end_mark.column);
    }
  }

  // The end of a document: the comments still waiting go to its root, which is handed out (null
  // for a document without one).
  NodePtr on_document_end() {
    if (!pending_head.empty()) {
      attach_feet(pending_head);
      pending_head.clear();
    }
    if (!pending_line.empty() && root) append_line(root->extra().foot_comment, pending_line);
    NodePtr doc = std::move(root);
    reset_document();
    return doc;
  }

  Error on_alias(const yaml_event_t& ev, const Span& s) {
    std::string name = anchor_of(ev.data.alias.anchor);
    auto it = anchors.find(name);
    if (it == anchors.end()) return fail(ev.start_mark, fmt::format("unknown anchor '{}' referenced", name));
    const AnchorInfo& a = it->second;
    doc_alias_expansion = sat_add(doc_alias_expansion, a.weight);
    if (doc_alias_expansion > std::max(kMinAliasBudget, kAliasFactor * doc_nodes)) {
      return fail(ev.start_mark, "document contains excessive aliasing");
    }
    if (static_cast<int>(stack.size()) + a.height > kMaxDepth) {
      return fail(ev.start_mark, fmt::format("exceeded max depth of {}", kMaxDepth));
    }
    auto n = MakeNode();
    n->kind = Kind::Alias;
    n->set_alias(a.node);
    n->value = name;
    n->line = s.line + 1;
    n->column = s.col + 1;
    n->start = base + s.start;
    n->end = base + s.end;
    bool key = place(n);
    account(a.weight, a.height);
    last_done = n.get();
    last_done_line = static_cast<int>(ev.end_mark.line);
    last_done_is_key = key;
    return nullptr;
  }

  static Style scalar_style(yaml_scalar_style_t s) {
    switch (s) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
      case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
      case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
      default: return Style::Plain;
    }
  }

  // The tag written, "!" read as a string, or, untagged, what the scalar's style and text resolve to.
  static void set_scalar_tag(Node& n, const yaml_event_t& ev) {
    std::string tag =
        ev.data.scalar.tag ? normalize_tag(reinterpret_cast<const char*>(ev.data.scalar.tag)) : std::string();
    if (tag.empty()) {
      n.tag.assign(n.style == Style::Plain ? ResolvePlain(n.value) : kStrTag);
    } else if (tag == "!") {
      n.tag.assign(kStrTag);
    } else {
      n.tag = std::move(tag);
    }
  }

  void on_scalar(const yaml_event_t& ev, const Span& s) {
    auto n = MakeNode();
    n->kind = Kind::Scalar;
    n->line = s.line + 1;
    n->column = s.col + 1;
    n->value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
    n->style = scalar_style(ev.data.scalar.style);
    set_scalar_tag(*n, ev);
    if (ev.data.scalar.anchor) n->extra().anchor = anchor_of(ev.data.scalar.anchor);
    n->start = base + s.start;
    n->end = base + s.end;
    if (const Node* key = key_of_implied_value(ev, s.start, s.end)) {
      // An explicit key's missing value (or a flow entry's): the parser puts it at the next
      // token, which may be lines (or documents) further on. It belongs right after its key.
      n->start = n->end = key->end;
      n->line = key->line;
      n->column = key->column;
      advance(key->start - base, key->end - base, n->line, n->column);
    }
    bool block = n->style == Style::Literal || n->style == Style::Folded;
    if (block) {
      std::string c = block_header_comment(s.start, s.end);
      if (!c.empty()) append_line(n->extra().line_comment, c);
      n->end = base + block_scalar_end(s.start, s.end);
    }
    if (!n->anchor().empty()) anchors[n->anchor()] = AnchorInfo{n, 1, 1};
    last_done = n.get();
    bool key = place(std::move(n));
    account(1, 1);
    last_done_line = block ? -1 : static_cast<int>(ev.end_mark.line);
    last_done_is_key = key;
  }

  Error on_collection_start(const yaml_event_t& ev, const Span& s) {
    bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
    if (static_cast<int>(stack.size()) + 1 > kMaxDepth) {
      return fail(ev.start_mark, fmt::format("exceeded max depth of {}", kMaxDepth));
    }
    auto n = MakeNode();
    n->kind = seq ? Kind::Sequence : Kind::Mapping;
    n->line = s.line + 1;
    n->column = s.col + 1;
    bool flow = seq ? ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                    : ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
    n->style = flow ? Style::Flow : Style::Block;
    n->start = base + s.start;
    n->end = base + s.end;
    std::string tag =
        normalize_tag(reinterpret_cast<const char*>(seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag));
    n->tag = (tag.empty() || tag == "!") ? std::string(seq ? kSeqTag : kMapTag) : std::move(tag);
    if (const unsigned char* a = seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor) {
      n->extra().anchor = anchor_of(a);
    }
    n->content.reserve(8);  // most mappings of metadata have up to four entries
    Node* raw = n.get();
    place(std::move(n));
    stack.push_back(Frame{raw, 1, 1, s.col});
    last_done = nullptr;
    return nullptr;
  }

  void on_collection_end(const yaml_event_t& ev, const Span& s) {
    if (stack.empty()) return;
    Frame f = std::move(stack.back());
    stack.pop_back();
    account(f.weight, f.height);
    if (f.node->style == Style::Flow) {
      f.node->end = base + s.end;
    } else if (!f.node->content.empty()) {
      f.node->end = f.node->content.back()->end;
    }
    if (!f.node->anchor().empty()) {
      // A finished collection is the last node placed in its parent.
      NodePtr owner = stack.empty() ? root : stack.back().node->content.back();
      anchors[f.node->anchor()] = AnchorInfo{std::move(owner), f.weight, f.height};
    }
    bool key =
        !stack.empty() && stack.back().node->kind == Kind::Mapping && stack.back().node->content.size() % 2 == 1;
    if (f.node->style == Style::Flow) {
      last_done = f.node;
      last_done_line = static_cast<int>(ev.end_mark.line);
      last_done_is_key = key;
    } else {
      last_done = nullptr;
    }
  }

  // Reads one event into the document being built; a finished document is left in `doc`.
  Error on_event(const yaml_event_t& ev, NodePtr& doc) {
    const Span s = span_of(ev);
    if (ev.type == YAML_STREAM_START_EVENT ||
        (ev.type == YAML_DOCUMENT_START_EVENT && ev.data.document_start.implicit)) {
      return nullptr;  // zero width; the comments before it go to the document's first node
    }
    take_comments(ev, s);
    switch (ev.type) {
      case YAML_STREAM_END_EVENT:
        at_end = true;
        return nullptr;
      case YAML_DOCUMENT_END_EVENT:
        doc = on_document_end();
        return nullptr;
      case YAML_ALIAS_EVENT:
        return on_alias(ev, s);
      case YAML_SCALAR_EVENT:
        on_scalar(ev, s);
        return nullptr;
      case YAML_SEQUENCE_START_EVENT: case YAML_MAPPING_START_EVENT:
        return on_collection_start(ev, s);
      case YAML_SEQUENCE_END_EVENT: case YAML_MAPPING_END_EVENT:
        on_collection_end(ev, s);
        return nullptr;
      default:
        return nullptr;
    }
  }

  Result<NodePtr> next_document() {
    if (failed) return failed;
    if (!parser_ok) return failed = common::New("yaml: cannot initialise the parser");
    while (!at_end) {
      yaml_event_t ev;
      if (!yaml_parser_parse(&parser, &ev)) return parser_error();
      struct Guard {
        yaml_event_t* e;
        ~Guard() { yaml_event_delete(e); }
      } guard{&ev};
      NodePtr doc;
      if (Error err = on_event(ev, doc)) return err;
      if (doc) return doc;
    }
    return NodePtr();
  }
};

Reader::Reader(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
Reader::~Reader() = default;

Result<NodePtr> Reader::Next() { return impl_->next_document(); }

Result<std::vector<NodePtr>> ReadAll(std::string_view text) {
  Reader r(text);
  std::vector<NodePtr> docs;
  for (;;) {
    auto d = r.Next();
    if (!d.ok()) return d.error();
    if (!*d) return docs;
    docs.push_back(std::move(*d));
  }
}

}  // namespace vyx::platform::yaml
