#include "platform/yaml/edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace vyx::platform::yaml {
namespace {

bool from_text(const Node& n) { return n.line > 0; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_break(char c) { return c == '\n' || c == '\r'; }
bool is_collection(const Node& n) { return n.kind == Kind::Sequence || n.kind == Kind::Mapping; }
bool is_block_collection(const Node& n) { return is_collection(n) && n.style == Style::Block && !n.content.empty(); }

// Gives a new node (and the new nodes inside it) the styles of `like`, an existing neighbour: see
// edit.h. Nodes read from text keep their own; with Layout::kBlock, block collections stay block.
void follow_style(Node& t, const Node* like, Layout layout = Layout::kLikeNeighbours) {
  like = Resolve(like);
  if (!like || from_text(t)) return;
  if (t.kind == Kind::Scalar) {
    if (like->kind == Kind::Scalar && t.style == Style::Plain && ScalarTag(t) == kStrTag &&
        (like->style == Style::SingleQuoted || like->style == Style::DoubleQuoted)) {
      t.style = like->style;
    }
    return;
  }
  if (t.kind != like->kind || !is_collection(t)) return;
  if (t.style == Style::Block && like->style == Style::Flow && layout == Layout::kLikeNeighbours) t.style = Style::Flow;
  if (like->content.empty()) return;
  if (t.kind == Kind::Sequence) {
    for (auto& item : t.content) follow_style(*item, like->content[0].get(), layout);
    return;
  }
  for (size_t i = 0; i + 1 < t.content.size(); i += 2) {
    const Node* key = Resolve(t.content[i].get());
    const Node* same = nullptr;
    for (size_t j = 0; key && key->kind == Kind::Scalar && j + 1 < like->content.size(); j += 2) {
      const Node* k = Resolve(like->content[j].get());
      if (k && k->kind == Kind::Scalar && k->value == key->value) same = like->content[j].get();
      if (same) {
        follow_style(*t.content[i + 1], like->content[j + 1].get(), layout);
        break;
      }
    }
    follow_style(*t.content[i], same ? same : like->content[0].get(), layout);
  }
}

// One change of the text: bytes [begin, end) become `text`. Changes at the same place go in the
// order of (rank, deeper first, seq).
struct Patch {
  size_t begin = 0, end = 0;
  int rank = 0;
  size_t depth = 0;
  size_t seq = 0;
  std::string text;
};

}  // namespace

struct Editor::Impl {
  std::string text;
  std::vector<NodePtr> docs;
  size_t read_docs = 0;  // documents read from the text; later ones were added
  // Where each document read from the text stands (its root's bytes), in the text's order, and
  // for each of docs[0, read_docs) the index of its span (documents removed leave their spans).
  std::vector<std::pair<size_t, size_t>> doc_spans;
  std::vector<size_t> span_of;
  std::string eol = "\n";

  // A node read from the text and what stands in its place now.
  struct Replacement {
    NodePtr original;
    NodePtr value;
    const Node* parent = nullptr;  // null: a document root
    const Node* key = nullptr;     // for a mapping value: its key
    size_t depth = 0;
    Layout layout = Layout::kLikeNeighbours;
    EndComment end_comment = EndComment::kStays;
  };
  std::vector<Replacement> replaced;
  // Entries removed from mappings read from the text: the bytes that go, and the mapping.
  struct Removal {
    size_t begin = 0, end = 0;
    const Node* parent = nullptr;
  };
  std::vector<Removal> removed;
  // Collections read from the text that have new entries, with their depth in the tree.
  std::vector<std::pair<NodePtr, size_t>> grown;
  // Values of new entries to be laid out in block style (held, so that no other node takes the
  // address of one that an edit drops).
  std::unordered_map<const Node*, NodePtr> block_values;

  // Anchored nodes that an alias refers to (found on the first edit).
  std::unordered_set<const Node*> shared;
  bool shared_found = false;
  int step = 0;  // spaces per nesting level, as the text has them (found when first needed)

  // ----- the text -----

  size_t line_start(size_t p) const {
    while (p > 0 && !is_break(text[p - 1])) --p;
    return p;
  }
  size_t line_end(size_t p) const {
    while (p < text.size() && !is_break(text[p])) ++p;
    return p;
  }
  // The start of the line after the one that ends at `p` (a line end), or npos at the end.
  size_t next_line(size_t p) const {
    if (p >= text.size()) return std::string::npos;
    if (text[p] == '\r' && p + 1 < text.size() && text[p + 1] == '\n') return p + 2;
    return p + 1;
  }
  // The start of the line before the one that starts at `p`, or npos on the first line.
  size_t previous_line(size_t p) const {
    if (p == 0) return std::string::npos;
    size_t e = p - 1;
    if (text[e] == '\n' && e > 0 && text[e - 1] == '\r') --e;
    return line_start(e);
  }
  // The column of byte `p` in characters.
  int column(size_t p) const {
    int col = 0;
    size_t from = line_start(p);
    // A byte-order mark takes no column.
    if (from == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) from = std::min<size_t>(3, p);
    for (size_t i = from; i < p; ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++col;
    }
    return col;
  }
  // The first byte of the line at `ls` after a byte-order mark that starts it, else `ls`. The
  // reader passes over a mark at the start of any line as it passes over a blank (it takes a
  // column there, unlike the one that starts the text): what follows it is the line's content.
  size_t past_mark(size_t ls) const { return text.compare(ls, 3, "\xEF\xBB\xBF") == 0 ? ls + 3 : ls; }
  // Whether only blanks (and a mark starting the line) stand before `p` on its line.
  bool blank_before(size_t p) const {
    for (size_t i = std::min(past_mark(line_start(p)), p); i < p; ++i) {
      if (!is_blank(text[i])) return false;
    }
    return true;
  }
  size_t skip_blanks(size_t p) const {
    while (p < text.size() && is_blank(text[p])) ++p;
    return p;
  }
  // The first byte of the line at `ls` that is neither a blank nor a mark starting it.
  size_t line_content(size_t ls) const { return skip_blanks(past_mark(ls)); }
  // The column of the '#' of a line that holds only a comment, or -1.
  int comment_line_column(size_t ls) const {
    size_t p = line_content(ls);
    return p < text.size() && text[p] == '#' ? column(p) : -1;
  }
  bool blank_line(size_t ls) const {
    size_t p = line_content(ls);
    return p >= text.size() || is_break(text[p]);
  }

  // Where entries go after the last one of a block collection whose entries stand at column `col`:
  // the end of the line where it ends, past the comment lines after it that are indented deeper.
  size_t block_end(const Node& c, int col) const {
    size_t p = line_end(c.end);
    for (size_t ls = next_line(p); ls != std::string::npos && ls < text.size(); ls = next_line(line_end(ls))) {
      if (blank_line(ls)) continue;
      if (comment_line_column(ls) <= col) break;
      p = line_end(ls);
    }
    return p;
  }

  // The "-" of a block sequence item starting at `item`, searched back to `floor`, or npos.
  size_t dash_before(size_t item, size_t floor) const {
    for (size_t p = item; p > floor; --p) {
      size_t d = p - 1;
      if (text[d] == '-' && (d + 1 >= text.size() || is_blank(text[d + 1]) || is_break(text[d + 1]))) return d;
    }
    return std::string::npos;
  }

  // Where a mapping entry starts: its key, or the "?" before an explicit key, which may stand on a
  // line above the key, alone or with a comment, with blank or comment lines between.
  size_t entry_start(const Node& key) const {
    size_t p = key.start;
    while (p > 0 && is_blank(text[p - 1])) --p;
    if (p > 0 && text[p - 1] == '?') return p - 1;
    // A mark starting the line stands before the key as blanks do.
    if (past_mark(line_start(p)) == p) p = line_start(p);
    if (p != line_start(p)) return key.start;
    for (size_t ls = previous_line(p); ls != std::string::npos; ls = previous_line(ls)) {
      if (blank_line(ls) || comment_line_column(ls) >= 0) continue;
      size_t q = line_content(ls);
      // A key at the "?"'s column or left of it is an entry of its own.
      if (text[q] != '?' || column(key.start) <= column(q)) break;
      size_t after = skip_blanks(q + 1);
      if (after >= text.size() || is_break(text[after]) || (text[after] == '#' && after > q + 1)) return q;
      break;
    }
    return key.start;
  }

  // Lines after the first indented by `col` spaces, line ends as the text has them.
  std::string place(std::string_view frag, int col) const {
    std::string out;
    // Its exact size first: a large value (a whole schema) is not copied while it grows.
    size_t breaks = 0, indented = 0;
    for (size_t i = 0; i < frag.size(); ++i) {
      if (frag[i] != '\n') continue;
      ++breaks;
      if (i + 1 < frag.size() && frag[i + 1] != '\n') ++indented;
    }
    out.reserve(frag.size() - breaks + breaks * eol.size() + indented * static_cast<size_t>(col));
    for (size_t i = 0; i < frag.size(); ++i) {
      if (frag[i] != '\n') {
        out += frag[i];
        continue;
      }
      out += eol;
      if (i + 1 < frag.size() && frag[i + 1] != '\n') out.append(static_cast<size_t>(col), ' ');
    }
    return out;
  }

  int indent_step() {
    if (step > 0) return step;
    step = 2;
    std::vector<const Node*> todo;
    for (const auto& d : docs) todo.push_back(d.get());
    while (!todo.empty()) {
      const Node* n = todo.back();
      todo.pop_back();
      if (n->kind == Kind::Alias || !from_text(*n)) continue;
      if (n->kind == Kind::Mapping && n->style == Style::Block) {
        for (size_t i = 0; i + 1 < n->content.size(); i += 2) {
          const Node& v = *n->content[i + 1];
          if (v.kind == Kind::Mapping && is_block_collection(v) && from_text(v) && from_text(*v.content[0])) {
            int d = column(entry_start(*v.content[0])) - column(entry_start(*n->content[i]));
            if (d > 0) return step = d;
          }
        }
      }
      for (const auto& c : n->content) todo.push_back(c.get());
    }
    return step;
  }

  // ----- finding nodes -----

  static bool find_path(Node* n, const Node* target, std::vector<Node*>& path) {
    path.push_back(n);
    if (n == target) return true;
    if (n->kind != Kind::Alias) {
      for (const auto& c : n->content) {
        if (find_path(c.get(), target, path)) return true;
      }
    }
    path.pop_back();
    return false;
  }

  static void walk(const Node* n, std::unordered_set<const Node*>& out) {
    out.insert(n);
    if (n->kind == Kind::Alias) return;
    for (const auto& c : n->content) walk(c.get(), out);
  }

  // The nodes from a document's root down to `target`; the document's index in `doc`.
  Result<std::vector<Node*>> locate(const Node* target, size_t* doc = nullptr) {
    if (!shared_found) {
      shared_found = true;
      std::vector<const Node*> todo;
      for (const auto& d : docs) todo.push_back(d.get());
      while (!todo.empty()) {
        const Node* n = todo.back();
        todo.pop_back();
        if (n->kind == Kind::Alias) {
          shared.insert(n->alias().get());
          continue;
        }
        for (const auto& c : n->content) todo.push_back(c.get());
      }
    }
    std::vector<Node*> path;
    for (size_t d = 0; d < docs.size(); ++d) {
      if (target && find_path(docs[d].get(), target, path)) {
        if (doc) *doc = d;
        return path;
      }
    }
    return common::New("yaml: the node to edit is not part of this document stream");
  }

  // Refuses an edit of the last node of `path` that would also change what an alias names, or
  // (unless `alias_ok`) an edit inside an alias.
  Error check_not_shared(const std::vector<Node*>& path, bool alias_ok) const {
    int line = 0;
    for (const Node* n : path) {
      if (from_text(*n)) line = n->line;
    }
    const Node& target = *path.back();
    for (const Node* n : path) {
      if (shared.count(n)) {
        return common::New(fmt::format(
            "yaml: line {}: cannot edit this node: it is shared through the anchor &{} (line {}), which an alias "
            "refers to, and the edit would change every alias too",
            line, n->anchor(), n->line));
      }
    }
    if (target.kind == Kind::Alias && !alias_ok) {
      return common::New(fmt::format(
          "yaml: line {}: cannot edit inside an alias (*{}): the edit would change its anchor and every other "
          "alias too",
          line, target.value));
    }
    return nullptr;
  }

  // ----- edits -----

  Error replace(const NodePtr& node, NodePtr value, Layout layout, EndComment end_comment = EndComment::kStays) {
    if (!node || !value) return common::New("yaml: nothing to replace");
    size_t doc = 0;
    auto path = locate(node.get(), &doc);
    if (!path.ok()) return path.error();
    if (Error err = check_not_shared(*path, true)) return err;
    path->pop_back();
    Node* parent = path->empty() ? nullptr : path->back();
    size_t index = 0;
    if (parent) {
      while (parent->content[index] != node) ++index;
      if (parent->kind == Kind::Mapping && index % 2 == 0) return common::New("yaml: a mapping key cannot be replaced");
    }
    if (from_text(*node)) {
      std::unordered_set<const Node*> inside;
      walk(node.get(), inside);
      std::erase_if(replaced, [&](const Replacement& r) { return r.parent && inside.count(r.parent); });
      std::erase_if(grown, [&](const auto& g) { return inside.count(g.first.get()) > 0; });
      std::erase_if(removed, [&](const Removal& r) { return inside.count(r.parent) > 0; });
      Replacement r;
      r.original = node;
      r.value = value;
      r.parent = parent;
      r.key = parent && parent->kind == Kind::Mapping ? parent->content[index - 1].get() : nullptr;
      r.depth = path->size();
      r.layout = layout;
      r.end_comment = end_comment;
      replaced.push_back(std::move(r));
    } else {
      for (Replacement& r : replaced) {
        if (r.value == node) {
          r.value = value;
          r.layout = layout;
          r.end_comment = end_comment;
        }
      }
      block_values.erase(node.get());
      if (layout == Layout::kBlock) block_values.emplace(value.get(), value);
    }
    if (parent) {
      parent->content[index] = std::move(value);
    } else {
      docs[doc] = std::move(value);
    }
    return nullptr;
  }

  // The collection an entry goes into, checked.
  Result<std::vector<Node*>> collection_for_edit(const NodePtr& c, Kind kind, const char* what) {
    if (!c) return common::New(fmt::format("yaml: no {} to edit", what));
    auto path = locate(c.get());
    if (!path.ok()) return path.error();
    if (Error err = check_not_shared(*path, false)) return err;
    if (c->kind != kind) return common::New(fmt::format("yaml: line {}: the node is not a {}", c->line, what));
    return path;
  }

  void note_grown(const NodePtr& c, size_t depth) {
    if (!from_text(*c)) return;
    for (const auto& g : grown) {
      if (g.first == c) return;
    }
    grown.emplace_back(c, depth);
  }

  Error set(const NodePtr& mapping, std::string_view key, NodePtr value, size_t at, Layout layout) {
    if (!value) return common::New("yaml: no value to set");
    auto path = collection_for_edit(mapping, Kind::Mapping, "mapping");
    if (!path.ok()) return path.error();
    auto& c = mapping->content;
    for (size_t i = c.size(); i >= 2; i -= 2) {
      const Node* k = Resolve(c[i - 2].get());
      if (k && k->kind == Kind::Scalar && k->value == key) return replace(c[i - 1], std::move(value), layout);
    }
    if (layout == Layout::kBlock) block_values.emplace(value.get(), value);
    size_t entry = std::min(at, c.size() / 2);
    c.insert(c.begin() + static_cast<long>(2 * entry), {NewScalar(std::string(key)), std::move(value)});
    note_grown(mapping, path->size());
    return nullptr;
  }

  Error append(const NodePtr& sequence, NodePtr item) {
    if (!item) return common::New("yaml: no item to append");
    auto path = collection_for_edit(sequence, Kind::Sequence, "sequence");
    if (!path.ok()) return path.error();
    sequence->content.push_back(std::move(item));
    note_grown(sequence, path->size());
    return nullptr;
  }

  Error remove(const NodePtr& mapping, std::string_view key) {
    auto path = collection_for_edit(mapping, Kind::Mapping, "mapping");
    if (!path.ok()) return path.error();
    auto& c = mapping->content;
    size_t at = c.size();
    for (size_t i = c.size(); i >= 2 && at == c.size(); i -= 2) {
      const Node* k = Resolve(c[i - 2].get());
      if (k && k->kind == Kind::Scalar && k->value == key) at = i - 2;
    }
    if (at == c.size()) return nullptr;
    const Node& k = *c[at];
    const Node* v = c[at + 1].get();
    // A value replaced before ends where the old one did.
    for (const Replacement& r : replaced) {
      if (r.value.get() == v) v = r.original.get();
    }
    if (from_text(*mapping) && from_text(k)) {
      if (mapping->style != Style::Block) {
        return common::New(fmt::format("yaml: line {}: cannot remove an entry of a flow mapping", k.line));
      }
      size_t start = entry_start(k);
      if (!blank_before(start)) {
        return common::New(fmt::format("yaml: line {}: cannot remove an entry that does not start its line", k.line));
      }
      bool other = false;
      for (size_t i = 0; i < c.size(); i += 2) other = other || (i != at && from_text(*c[i]));
      if (!other) return common::New(fmt::format("yaml: line {}: cannot remove the only entry of a mapping", k.line));
      int col = column(start);
      size_t ls = line_start(start);
      for (size_t up = previous_line(ls); up != std::string::npos && comment_line_column(up) == col;
           up = previous_line(ls)) {
        ls = up;
      }
      Node span;
      span.end = std::max(k.end, from_text(*v) ? v->end : k.end);
      size_t le = block_end(span, col);
      Removal r;
      r.parent = mapping.get();
      if (ls > 0) {
        // The line break before the entry goes, so that what follows it stays where it was.
        r.begin = ls - (ls >= 2 && text[ls - 2] == '\r' && text[ls - 1] == '\n' ? 2 : 1);
        r.end = le;
      } else {
        size_t next = next_line(le);
        r.begin = 0;
        r.end = next == std::string::npos ? text.size() : next;
      }
      removed.push_back(r);
    }
    std::unordered_set<const Node*> inside;
    walk(c[at].get(), inside);
    walk(c[at + 1].get(), inside);
    std::erase_if(replaced, [&](const Replacement& r) {
      return inside.count(r.original.get()) || inside.count(r.value.get()) || (r.parent && inside.count(r.parent));
    });
    std::erase_if(grown, [&](const auto& g) { return inside.count(g.first.get()) > 0; });
    std::erase_if(removed, [&](const Removal& r) { return inside.count(r.parent) > 0; });
    block_values.erase(c[at + 1].get());
    c.erase(c.begin() + static_cast<long>(at), c.begin() + static_cast<long>(at) + 2);
    return nullptr;
  }

  // Whether the line at `ls` is a document start marker ("---" alone or followed by a blank).
  bool is_marker(size_t ls) const {
    return text.compare(ls, 3, "---") == 0 &&
           (ls + 3 >= text.size() || is_break(text[ls + 3]) || text[ls + 3] == ' ' || text[ls + 3] == '\t');
  }

  // Where the text of read document `k` begins: at its "---" line, looked for between the end of
  // the document before it and its root; for the first document without one, at its root's line.
  // npos when a later document has no marker.
  size_t document_begin(size_t k) const {
    const size_t after = k == 0 ? 0 : doc_spans[k - 1].second;
    for (size_t ls = line_start(doc_spans[k].first); ls != std::string::npos && ls >= after; ls = previous_line(ls)) {
      if (is_marker(ls)) return ls;
      if (ls == 0) break;
    }
    return k == 0 ? line_start(doc_spans[k].first) : std::string::npos;
  }

  Error remove_document(const NodePtr& root) {
    auto it = std::find(docs.begin(), docs.end(), root);
    if (it == docs.end()) return common::New("yaml: the document to remove is not in the stream");
    const size_t i = static_cast<size_t>(it - docs.begin());
    if (i >= read_docs) {
      docs.erase(it);
      return nullptr;
    }
    const size_t k = span_of[i];
    const size_t begin = document_begin(k);
    size_t end = text.size();
    if (k + 1 < doc_spans.size()) {
      end = document_begin(k + 1);
      if (end == std::string::npos) end = line_start(doc_spans[k + 1].first);
    }
    if (begin == std::string::npos || end < begin) {
      return common::New(fmt::format("yaml: line {}: cannot find where the document starts", root->line));
    }
    // Edits inside the document go with it.
    auto in = [&](size_t p) { return p >= begin && p < end; };
    std::erase_if(replaced, [&](const Replacement& r) { return from_text(*r.original) && in(r.original->start); });
    std::erase_if(grown, [&](const auto& g) { return in(g.first->start); });
    std::erase_if(removed, [&](const Removal& r) { return in(r.begin); });
    Removal r;
    r.begin = begin;
    r.end = end;
    removed.push_back(r);
    docs.erase(it);
    span_of.erase(span_of.begin() + static_cast<long>(i));
    --read_docs;
    return nullptr;
  }

  // ----- writing -----

  Result<std::string> fragment(const Node& n, bool flow) {
    FragmentStyle fs;
    fs.indent = indent_step();
    fs.flow = flow;
    return EmitFragment(n, fs);
  }

  // An empty span right after an indicator needs a blank before what goes there.
  std::string_view lead_blank(const Node& at) const {
    bool glued = at.start == at.end && at.start > 0 && !is_blank(text[at.start - 1]) && !is_break(text[at.start - 1]);
    return glued ? " " : "";
  }

  // The comment on the line where `o` ends (a block scalar's: on its header line), which a
  // replacement keeps; `through` becomes the end of the bytes a replacement may take, the comment
  // and the blanks after `o` included.
  std::string trailing_comment(const Node& o, size_t& through) const {
    through = o.end;
    if (o.kind == Kind::Scalar && (o.style == Style::Literal || o.style == Style::Folded)) {
      size_t le = std::min(line_end(o.start), o.end);
      for (size_t i = o.start + 1; i < le; ++i) {
        if (text[i] == '#' && is_blank(text[i - 1])) return text.substr(i, le - i);
      }
      return {};
    }
    if (is_block_collection(o)) return {};
    size_t after = skip_blanks(o.end);
    size_t le = line_end(o.end);
    if (after == le) through = le;
    if (after < le && text[after] == '#') {
      through = le;
      return text.substr(after, le - after);
    }
    return {};
  }

  // Whether the value `v` of `key` has no text, not even a ":" before it.
  bool value_implied(const Node& key, const Node& v) const {
    if (v.kind != Kind::Scalar || !from_text(v) || v.start != v.end || v.start < key.end) return false;
    for (size_t i = key.end; i < v.start; ++i) {
      if (text[i] == ':') return false;
      if (text[i] == '#' && (i == 0 || is_blank(text[i - 1]) || is_break(text[i - 1]))) i = line_end(i) - 1;
    }
    return true;
  }

  // The patch that puts the new value of `r` in the place of the old one, in the new value's
  // style (see follow_style).
  Result<Patch> render_replacement(const Replacement& r) {
    const Node& o = *r.original;
    Node& v = *r.value;
    follow_style(v, &o, r.layout);
    Patch p;
    p.begin = o.start;
    p.end = o.end;
    p.depth = r.depth;
    if (r.key && value_implied(*r.key, o)) return render_implied_value(r, std::move(p));
    if (!r.parent && o.start == o.end && blank_before(o.start)) return render_empty_root(r, std::move(p));
    const bool in_flow = r.parent && r.parent->style == Style::Flow;
    auto f = fragment(v, in_flow);
    if (!f.ok()) return f.error();
    if (in_flow) {
      p.text = std::string(lead_blank(o)) + *f;
      return p;
    }
    if (!is_block_collection(v)) return render_inline_value(r, *f, std::move(p));
    Patch block = r.key ? render_block_value(r, *f, std::move(p)) : render_block_item(r, *f, std::move(p));
    if (r.end_comment == EndComment::kWithValue && is_block_collection(o) && block.end == o.end) {
      size_t after = skip_blanks(o.end);
      if (after < text.size() && text[after] == '#') block.end = line_end(after);
    }
    return block;
  }

  // The value of a key written without ":" (an explicit "? key" or a flow entry): the value
  // brings the ":" with it.
  Result<Patch> render_implied_value(const Replacement& r, Patch p) {
    const bool flow = r.parent->style == Style::Flow;
    auto f = fragment(*r.value, flow);
    if (!f.ok()) return f.error();
    if (flow) {
      p.text = ": " + *f;
      return p;
    }
    // On a line of its own below the key's line, at the column of its "?".
    int qcol = column(entry_start(*r.key));
    std::string pad(static_cast<size_t>(qcol), ' ');
    p.begin = p.end = line_end(r.original->start);
    if (is_block_collection(*r.value)) {
      int col = qcol + indent_step();
      p.text = eol + pad + ":" + eol + std::string(static_cast<size_t>(col), ' ') + place(*f, col);
    } else {
      p.text = eol + pad + ": " + place(*f, qcol);
    }
    return p;
  }

  // The root of an empty document: the parser puts it at the next token ("---", "..." or the
  // end), at the start of a line. The new root takes the lines before it.
  Result<Patch> render_empty_root(const Replacement& r, Patch p) {
    auto f = fragment(*r.value, false);
    if (!f.ok()) return f.error();
    p.begin = p.end = line_start(r.original->start);
    p.text = place(*f, 0) + eol;
    return p;
  }

  // A scalar or a flow collection in block context (fragment `f`) in the place of the old value,
  // whose line comment stays.
  Patch render_inline_value(const Replacement& r, const std::string& f, Patch p) {
    const Node& o = *r.original;
    size_t through = o.end;
    std::string comment = trailing_comment(o, through);
    int col = r.key ? column(r.key->start) : r.parent ? column(o.start) : 0;
    p.text = std::string(lead_blank(o)) + place(f, col);
    bool block_scalar = o.kind == Kind::Scalar && (o.style == Style::Literal || o.style == Style::Folded);
    size_t first_break = f.find('\n');
    if (!comment.empty() && (block_scalar || first_break != std::string::npos)) {
      // The comment goes on the first line, where a block scalar's header is.
      std::string_view frag = f;
      std::string_view first = frag.substr(0, first_break);
      std::string_view rest = first_break == std::string::npos ? std::string_view() : frag.substr(first_break);
      p.text = std::string(lead_blank(o)) + std::string(first) + " " + comment + place(rest, col);
      p.end = through;
    }
    if (is_block_collection(o)) {
      // "key:" and the value on the same line again.
      size_t b = o.start;
      while (b > 0 && (is_blank(text[b - 1]) || is_break(text[b - 1]))) --b;
      if (b > 0 && (text[b - 1] == ':' || text[b - 1] == '-')) {
        p.begin = b;
        p.text = " " + place(f, col);
      }
    }
    return p;
  }

  // A block collection (fragment `f`) as a sequence item or a document root: it starts where the
  // old value did.
  Patch render_block_item(const Replacement& r, const std::string& f, Patch p) {
    const Node& o = *r.original;
    if (!r.parent && !blank_before(o.start)) {
      p.text = eol + place(f, 0);
      return p;
    }
    std::string_view lead = lead_blank(o);
    p.text = std::string(lead) + place(f, column(o.start) + static_cast<int>(lead.size()));
    return p;
  }

  // A block collection (fragment `f`) as a mapping value: where the old block collection was when
  // it fits there, else on the lines after the key, the key's line comment kept on the key's line.
  Patch render_block_value(const Replacement& r, const std::string& f, Patch p) {
    const Node& o = *r.original;
    bool o_block = is_block_collection(o);
    bool o_props = o.start < text.size() && (text[o.start] == '&' || text[o.start] == '!');
    size_t through = o.end;
    std::string comment = trailing_comment(o, through);
    int key_col = column(r.key->start);
    int here = column(o.start);
    bool fits = r.value->kind == Kind::Sequence ? here >= key_col : here > key_col;
    if (o_block && !o_props && blank_before(o.start) && fits) {
      p.text = place(f, here);
      return p;
    }
    int col = o_block && !o_props && here > key_col ? here : key_col + indent_step();
    size_t b = o.start;
    while (b > 0 && is_blank(text[b - 1])) --b;
    if (!comment.empty()) comment = " " + comment;
    p.end = through;
    if (b > 0 && is_break(text[b - 1])) {
      // The old value started a line of its own; its line comment stays there, above the new value.
      std::string pad(static_cast<size_t>(col), ' ');
      p.begin = b;
      p.text = (comment.empty() ? std::string() : pad + comment.substr(1) + eol) + pad + place(f, col);
      return p;
    }
    p.begin = b;
    p.text = comment + eol + std::string(static_cast<size_t>(col), ' ') + place(f, col);
    return p;
  }

  // The entries of a block collection read from the text: their column and the patches that put
  // the new ones in.
  Error render_block_entries(const Node& c, size_t depth, std::vector<Patch>& out) {
    bool map = c.kind == Kind::Mapping;
    size_t width = map ? 2 : 1;
    const Node* first = nullptr;
    for (size_t i = 0; i < c.content.size() && !first; i += width) {
      if (from_text(*c.content[i])) first = c.content[i].get();
    }
    if (!first) return common::New("yaml: cannot place entries in a collection without entries");
    size_t first_at = map ? entry_start(*first) : first->start;
    if (!map) {
      first_at = dash_before(first->start, c.start > 0 ? c.start - 1 : 0);
      if (first_at == std::string::npos) return common::New(fmt::format("yaml: line {}: cannot find the item's \"-\"", first->line));
    }
    int col = column(first_at);
    size_t seq = 0;
    size_t i = 0;
    const Node* previous_entry = nullptr;  // the last entry read from the text before the group
    size_t previous_index = 0;
    while (i < c.content.size()) {
      if (from_text(*c.content[i])) {
        previous_entry = c.content[i].get();
        previous_index = i;
        i += width;
        continue;
      }
      size_t group_start = i;
      while (i < c.content.size() && !from_text(*c.content[i])) i += width;
      const Node* next = i < c.content.size() ? c.content[i].get() : nullptr;
      // The neighbour whose styles the new entries take.
      size_t like = previous_entry ? previous_index : i;
      auto group = map ? NewMapping() : NewSequence();
      for (size_t k = group_start; k < i; ++k) group->content.push_back(c.content[k]);
      for (size_t k = 0; k < group->content.size(); k += width) {
        follow_style(*group->content[k], c.content[like].get());
        if (map) {
          const Node& value = *group->content[k + 1];
          Layout layout = block_values.count(&value) ? Layout::kBlock : Layout::kLikeNeighbours;
          follow_style(*group->content[k + 1], c.content[like + 1].get(), layout);
        }
      }
      auto f = fragment(*group, false);
      if (!f.ok()) return f.error();
      std::string body = place(*f, col);
      Patch p;
      p.rank = 1;
      p.depth = depth;
      p.seq = seq++;
      if (!next) {
        p.begin = p.end = block_end(c, col);
        p.text = eol + std::string(static_cast<size_t>(col), ' ') + body;
      } else {
        size_t at = map ? entry_start(*next) : next->start;
        if (!map) {
          at = dash_before(next->start, previous_entry ? previous_entry->end : 0);
          if (at == std::string::npos) return common::New(fmt::format("yaml: line {}: cannot find the item's \"-\"", next->line));
        }
        if (blank_before(at)) {
          // Above the next entry and the comment lines right above it.
          size_t ls = line_start(at);
          for (size_t up = previous_line(ls); up != std::string::npos; up = previous_line(ls)) {
            int cc = comment_line_column(up);
            if (cc < 0 || cc > col) break;
            ls = up;
          }
          p.begin = p.end = ls;
          p.text = std::string(static_cast<size_t>(col), ' ') + body + eol;
        } else {
          p.begin = p.end = at;
          p.text = body + eol + std::string(static_cast<size_t>(col), ' ');
        }
      }
      out.push_back(std::move(p));
    }
    return nullptr;
  }

  Error render_flow_entries(const Node& c, size_t depth, std::vector<Patch>& out) {
    bool map = c.kind == Kind::Mapping;
    size_t width = map ? 2 : 1;
    size_t seq = 0;
    size_t i = 0;
    const Node* previous_end = nullptr;  // the last value read from the text before the group
    const Node* like = nullptr;
    while (i < c.content.size()) {
      if (from_text(*c.content[i])) {
        previous_end = c.content[i + width - 1].get();
        like = c.content[i].get();
        i += width;
        continue;
      }
      size_t group_start = i;
      while (i < c.content.size() && !from_text(*c.content[i])) i += width;
      const Node* next = i < c.content.size() ? c.content[i].get() : nullptr;
      std::string items;
      for (size_t k = group_start; k < i; k += width) {
        const Node* neighbour = like ? like : next;
        follow_style(*c.content[k], neighbour);
        if (map && neighbour) {
          const Node* nv = like ? previous_end : c.content[i + 1].get();
          follow_style(*c.content[k + 1], nv);
        }
        if (!items.empty()) items += ", ";
        auto f = fragment(*c.content[k], true);
        if (!f.ok()) return f.error();
        items += *f;
        if (map) {
          auto v = fragment(*c.content[k + 1], true);
          if (!v.ok()) return v.error();
          items += ": " + *v;
        }
      }
      Patch p;
      p.rank = 1;
      p.depth = depth;
      p.seq = seq++;
      if (next) {
        p.begin = p.end = next->start;
        p.text = items + ", ";
      } else if (previous_end) {
        p.begin = p.end = previous_end->end;
        p.text = ", " + items;
      } else {
        size_t open = text.find(map ? '{' : '[', c.start);
        if (open == std::string::npos || open >= c.end) return common::New(fmt::format("yaml: line {}: cannot find the collection's start", c.line));
        p.begin = p.end = open + 1;
        p.text = items;
      }
      out.push_back(std::move(p));
    }
    return nullptr;
  }

  Result<std::string> write() {
    std::vector<Patch> patches;
    for (const Replacement& r : replaced) {
      auto p = render_replacement(r);
      if (!p.ok()) return p.error();
      patches.push_back(std::move(*p));
    }
    for (const Removal& r : removed) {
      Patch p;
      p.begin = r.begin;
      p.end = r.end;
      patches.push_back(std::move(p));
    }
    for (const auto& [c, depth] : grown) {
      Error err = c->style == Style::Flow ? render_flow_entries(*c, depth, patches)
                                           : render_block_entries(*c, depth, patches);
      if (err) return err;
    }
    if (docs.size() > read_docs) {
      Patch p;
      p.begin = p.end = text.size();
      p.rank = 2;
      if (!text.empty() && !is_break(text.back())) p.text += eol;
      for (size_t d = read_docs; d < docs.size(); ++d) {
        if (d > 0) p.text += "---" + eol;
        auto f = fragment(*docs[d], false);
        if (!f.ok()) return f.error();
        p.text += place(*f, 0) + eol;
      }
      patches.push_back(std::move(p));
    }
    for (Patch& p : patches) {
      // A block scalar written last needs the line break the text does not end with.
      size_t content = p.text.find_first_not_of("\r\n");
      bool lines = content != std::string::npos && p.text.find('\n', content) != std::string::npos;
      if (p.end == text.size() && !text.empty() && !is_break(text.back()) && lines && !is_break(p.text.back())) {
        p.text += eol;
      }
    }
    std::stable_sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) {
      if (a.begin != b.begin) return a.begin < b.begin;
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.depth != b.depth) return a.depth > b.depth;
      return a.seq < b.seq;
    });
    // The size of the result first (overlapping edits, refused below, only make it a guess).
    size_t cut = 0, added = 0;
    for (const Patch& p : patches) {
      if (p.end >= p.begin && p.end <= text.size()) cut += p.end - p.begin;
      added += p.text.size();
    }
    std::string out;
    out.reserve((cut < text.size() ? text.size() - cut : 0) + added);
    size_t at = 0;
    for (const Patch& p : patches) {
      if (p.begin < at || p.end < p.begin || p.end > text.size()) {
        return common::New("yaml: edits overlap in the text");
      }
      out.append(text, at, p.begin - at);
      out += p.text;
      at = p.end;
    }
    out.append(text, at, std::string::npos);
    return out;
  }
};

Editor::Editor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Editor::Editor(Editor&&) noexcept = default;
Editor& Editor::operator=(Editor&&) noexcept = default;
Editor::~Editor() = default;

Result<Editor> Editor::Read(std::string text) {
  auto impl = std::make_unique<Impl>();
  impl->text = std::move(text);
  auto docs = ReadAll(impl->text);
  if (!docs.ok()) return docs.error();
  // One pass over the line breaks. The reader also takes NEL, LS and PS for line breaks, while an
  // edit places its text by "\n" and "\r" alone: such a text could be edited in the wrong place,
  // so it is not edited at all. And edits write the line end the text starts with, so all of its
  // line ends must be that one.
  const std::string& t = impl->text;
  bool crlf = false, cr = false, lf = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '\r') {
      bool pair = i + 1 < t.size() && t[i + 1] == '\n';
      (pair ? crlf : cr) = true;
      if (pair) ++i;
    } else if (c == '\n') {
      lf = true;
    } else if ((c == '\xC2' && i + 1 < t.size() && t[i + 1] == '\x85') ||
               (c == '\xE2' && i + 2 < t.size() && t[i + 1] == '\x80' && (t[i + 2] == '\xA8' || t[i + 2] == '\xA9'))) {
      return common::New("yaml: cannot edit a text with NEL, LS or PS line breaks");
    }
  }
  if (int(crlf) + int(cr) + int(lf) > 1) return common::New("yaml: cannot edit a text with mixed line ends");
  impl->docs = std::move(*docs);
  impl->read_docs = impl->docs.size();
  for (size_t i = 0; i < impl->docs.size(); ++i) {
    impl->doc_spans.emplace_back(impl->docs[i]->start, impl->docs[i]->end);
    impl->span_of.push_back(i);
  }
  size_t nl = impl->text.find_first_of("\r\n");
  if (nl != std::string::npos && impl->text[nl] == '\r') {
    impl->eol = nl + 1 < impl->text.size() && impl->text[nl + 1] == '\n' ? "\r\n" : "\r";
  }
  return Editor(std::move(impl));
}

const std::vector<NodePtr>& Editor::documents() const { return impl_->docs; }
Error Editor::Replace(const NodePtr& node, NodePtr value, Layout layout, EndComment end_comment) {
  return impl_->replace(node, std::move(value), layout, end_comment);
}
Error Editor::Set(const NodePtr& mapping, std::string_view key, NodePtr value, size_t at, Layout layout) {
  return impl_->set(mapping, key, std::move(value), at, layout);
}
Error Editor::Append(const NodePtr& sequence, NodePtr item) { return impl_->append(sequence, std::move(item)); }
Error Editor::Remove(const NodePtr& mapping, std::string_view key) { return impl_->remove(mapping, key); }
Error Editor::RemoveDocument(const NodePtr& root) { return impl_->remove_document(root); }
Error Editor::AddDocument(NodePtr root) {
  if (!root) return common::New("yaml: no document to add");
  impl_->docs.push_back(std::move(root));
  return nullptr;
}
Result<std::string> Editor::Write() const { return impl_->write(); }

}  // namespace vyx::platform::yaml
