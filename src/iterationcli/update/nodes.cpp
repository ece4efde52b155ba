#include "iterationcli/update/nodes.h"

#include <algorithm>

#include "iterationcli/edit.h"

namespace vyx::iterationcli::update {

using yaml::Kind;
using yaml::Node;

namespace {

// A copy of `n` without the comments that stand above its first line.
NodePtr without_head(const NodePtr& n) {
  NodePtr c = std::make_shared<Node>(*n);
  if (!c->head_comment().empty()) c->extra().head_comment.clear();
  if (c->kind == Kind::Mapping && !c->content.empty()) c->content.front() = without_head(c->content.front());
  return c;
}

// Which of the comments after a collection's last token its copy goes without: all of them (the
// old last entry stays last, and they stay in the text after it), or the foot comments only (new
// entries follow it: the replacement takes the comment on its last line along with it, see
// yaml::EndComment).
enum class Tail { kAll, kFoot };

// A copy of `n` without the comments that stand after its last token: the foot comments of the
// nodes that end with it, and (Tail::kAll) the line comment of the last of them.
NodePtr without_tail(const NodePtr& n, Tail tail) {
  NodePtr c = std::make_shared<Node>(*n);
  const bool inner =
      (c->kind == Kind::Mapping || c->kind == Kind::Sequence) && c->style == yaml::Style::Block && !c->content.empty();
  // The line comment of a block collection ("key: # c" above it) stands inside its text.
  if (tail == Tail::kAll && !inner && !c->line_comment().empty()) c->extra().line_comment.clear();
  if (!c->foot_comment().empty()) c->extra().foot_comment.clear();
  if (c->kind == Kind::Mapping && c->content.size() >= 2) {
    NodePtr& key = c->content[c->content.size() - 2];
    key = std::make_shared<Node>(*key);
    if (!key->foot_comment().empty()) key->extra().foot_comment.clear();
  }
  if (inner) c->content.back() = without_tail(c->content.back(), tail);
  return c;
}

// The nodes of a collection that replaces the one they stood in: the comments that the reader put
// on its first and last entries but that stand outside its text (above its first line, after its
// last token) stay where they are in the text, so the copies go without them (see Tail). `first`
// and `last` are the first and last nodes of the old collection (for a mapping: its first key and
// last value).
void detach_outer_comments(std::vector<NodePtr>& nodes, const NodePtr& first, const NodePtr& last, Tail tail) {
  for (NodePtr& n : nodes) {
    if (n == first) n = without_head(n);
    if (n == last) n = without_tail(n, tail);
  }
}

// What names an item of a list: a text is its own name; a mapping is named by its "name",
// "fieldName", "uniqueIdentifier" or "role", the first it has.
const Node* item_name(const NodePtr& item) {
  const Node* n = yaml::Resolve(item.get());
  if (!n || n->kind != Kind::Mapping) return n;
  for (std::string_view key : {"name", "fieldName", "uniqueIdentifier", "role"}) {
    if (NodePtr v = yaml::MappingValue(*n, key)) return yaml::Resolve(v.get());
  }
  return n;
}

// `add` without the items that `have` (or an earlier item of `add`) already names: appending is
// idempotent, so a list never names an item twice however often a refresh runs.
std::vector<NodePtr> not_there(const std::vector<NodePtr>& have, std::vector<NodePtr> add) {
  std::vector<NodePtr> out;
  for (NodePtr& item : add) {
    auto same = [&](const NodePtr& other) { return SameData(item_name(other), item_name(item)); };
    if (std::none_of(have.begin(), have.end(), same) && std::none_of(out.begin(), out.end(), same)) {
      out.push_back(std::move(item));
    }
  }
  return out;
}
// `add` without the entries whose keys the mapping `map` keeps (those not in `drop`) or an earlier
// entry of `add` has.
std::vector<std::pair<std::string, NodePtr>> entries_not_there(const NodePtr& map, const std::set<std::string>& drop,
                                                               std::vector<std::pair<std::string, NodePtr>> add) {
  std::set<std::string> have;
  const Node* m = yaml::Resolve(map.get());
  if (m && m->kind == Kind::Mapping) {
    for (size_t i = 0; i + 1 < m->content.size(); i += 2) {
      std::string k = scalar_of(m->content[i]);
      if (!drop.count(k)) have.insert(k);
    }
  }
  std::vector<std::pair<std::string, NodePtr>> fresh;
  for (auto& entry : add) {
    if (have.insert(entry.first).second) fresh.push_back(std::move(entry));
  }
  return fresh;
}

// Writes the mapping `map` again from the key and value nodes it keeps (their comments and styles
// kept), followed by the entries of `add`.
Error rewrite_mapping(yaml::Editor& ed, const NodePtr& map, std::vector<NodePtr> kept,
                      std::vector<std::pair<std::string, NodePtr>> add) {
  // A mapping entry's head comment is its key's; the last value ends the old text.
  const bool followed = !kept.empty() && kept.back() == map->content.back() && !add.empty();
  detach_outer_comments(kept, map->content.front(), map->content.back(), followed ? Tail::kFoot : Tail::kAll);
  if (!kept.empty() && kept.size() >= 2 && kept[kept.size() - 2] == map->content[map->content.size() - 2]) {
    NodePtr& key = kept[kept.size() - 2];
    key = std::make_shared<Node>(*key);
    if (!key->foot_comment().empty()) key->extra().foot_comment.clear();
  }
  NodePtr fresh = yaml::NewMapping();
  fresh->style = map->style;
  fresh->content = std::move(kept);
  for (auto& [k, v] : add) {
    fresh->content.push_back(yaml::NewScalar(k));
    fresh->content.push_back(std::move(v));
  }
  return ed.Replace(map, fresh, yaml::Layout::kLikeNeighbours,
                    followed ? yaml::EndComment::kWithValue : yaml::EndComment::kStays);
}

}  // namespace

NodePtr get(const NodePtr& mapping, std::string_view key) {
  const Node* m = yaml::Resolve(mapping.get());
  if (!m || m->kind != Kind::Mapping) return nullptr;
  return yaml::MappingValue(*m, key);
}

std::string scalar_of(const NodePtr& n) {
  const Node* r = yaml::Resolve(n.get());
  return r && r->kind == Kind::Scalar && !yaml::IsNull(r) ? r->value : std::string();
}

bool is_absent(const NodePtr& n) { return !n || yaml::IsNull(n.get()); }

std::vector<NodePtr> items_of(const NodePtr& seq) {
  const Node* s = yaml::Resolve(seq.get());
  return s && s->kind == Kind::Sequence ? s->content : std::vector<NodePtr>();
}

Result<bool> edit_sequence(yaml::Editor& ed, const NodePtr& parent, std::string_view key,
                           const std::function<bool(const NodePtr&)>& drop, std::vector<NodePtr> add) {
  NodePtr seq = get(parent, key);
  add = not_there(is_absent(seq) ? std::vector<NodePtr>() : items_of(seq), std::move(add));
  if (is_absent(seq)) {
    if (add.empty()) return false;
    NodePtr fresh = yaml::NewSequence();
    fresh->content = std::move(add);
    Error err = seq ? ed.Replace(seq, fresh) : ed.Set(parent, key, fresh);
    if (err) return err;
    return true;
  }
  if (seq->kind != Kind::Sequence) return false;
  std::vector<NodePtr> kept;
  for (const NodePtr& item : seq->content) {
    if (!drop || !drop(item)) kept.push_back(item);
  }
  add = not_there(kept, std::move(add));
  if (kept.size() == seq->content.size()) {
    for (NodePtr& item : add) {
      if (Error err = ed.Append(seq, std::move(item))) return err;
    }
    return !add.empty();
  }
  // When new items follow the old last one, the comment on its line goes with it.
  const bool followed = !kept.empty() && kept.back() == seq->content.back() && !add.empty();
  detach_outer_comments(kept, seq->content.front(), seq->content.back(), followed ? Tail::kFoot : Tail::kAll);
  NodePtr fresh = yaml::NewSequence();
  fresh->style = seq->style;
  fresh->content = std::move(kept);
  for (NodePtr& item : add) fresh->content.push_back(std::move(item));
  if (Error err = ed.Replace(seq, fresh, yaml::Layout::kLikeNeighbours,
                             followed ? yaml::EndComment::kWithValue : yaml::EndComment::kStays)) {
    return err;
  }
  return true;
}

Result<bool> edit_mapping(yaml::Editor& ed, const NodePtr& parent, std::string_view key,
                          const std::set<std::string>& drop, std::vector<std::pair<std::string, NodePtr>> add) {
  NodePtr map = get(parent, key);
  add = entries_not_there(map, drop, std::move(add));
  if (is_absent(map)) {
    if (add.empty()) return false;
    NodePtr fresh = yaml::NewMapping();
    for (auto& [k, v] : add) yaml::SetMappingValue(*fresh, k, std::move(v));
    Error err = map ? ed.Replace(map, fresh) : ed.Set(parent, key, fresh);
    if (err) return err;
    return true;
  }
  if (map->kind != Kind::Mapping) return false;
  std::vector<NodePtr> kept;
  bool dropped = false;
  for (size_t i = 0; i + 1 < map->content.size(); i += 2) {
    if (drop.count(scalar_of(map->content[i]))) {
      dropped = true;
      continue;
    }
    kept.push_back(map->content[i]);
    kept.push_back(map->content[i + 1]);
  }
  if (!dropped) {
    for (auto& [k, v] : add) {
      if (Error err = ed.Set(map, k, std::move(v))) return err;
    }
    return !add.empty();
  }
  if (Error err = rewrite_mapping(ed, map, std::move(kept), std::move(add))) return err;
  return true;
}

Result<bool> set_text(yaml::Editor& ed, const NodePtr& parent, std::string_view key, const std::string& value) {
  NodePtr old = get(parent, key);
  if (old && scalar_of(old) == value) return false;
  if (Error err = old ? ed.Replace(old, yaml::NewScalar(value)) : ed.Set(parent, key, yaml::NewScalar(value))) {
    return err;
  }
  return true;
}

NodePtr item_with(const NodePtr& seq, std::string_view key, const std::string& value) {
  for (const NodePtr& item : items_of(seq)) {
    if (scalar_of(get(item, key)) == value) return item;
  }
  return nullptr;
}

NodePtr text_list(const std::vector<std::string>& texts) {
  NodePtr seq = yaml::NewSequence();
  for (const auto& t : texts) seq->content.push_back(yaml::NewScalar(t));
  return seq;
}

std::optional<std::string> mapped_text(const NodePtr& mapping, const std::string& key) {
  NodePtr v = get(mapping, key);
  const Node* r = yaml::Resolve(v.get());
  if (!r || r->kind != Kind::Scalar || yaml::IsNull(r)) return std::nullopt;
  return r->value;
}

Result<bool> drop_key(yaml::Editor& ed, const NodePtr& parent, std::string_view parent_key, const std::string& key) {
  NodePtr m = get(parent, parent_key);
  const Node* r = yaml::Resolve(m.get());
  if (!r || r->kind != Kind::Mapping || !yaml::MappingValue(*r, key)) return false;
  if (m->kind == Kind::Mapping && ed.Remove(m, key) == nullptr) return true;
  return edit_mapping(ed, parent, parent_key, {key}, {});
}

Result<bool> drop_definition_key(yaml::Editor& ed, const NodePtr& def, const std::string& key) {
  for (const NodePtr& doc : ed.documents()) {
    if (get(doc, "definition") == def) return drop_key(ed, doc, "definition", key);
  }
  return false;
}

bool only_keys(const NodePtr& mapping, std::initializer_list<std::string_view> keys) {
  const Node* m = yaml::Resolve(mapping.get());
  if (!m || m->kind != Kind::Mapping) return false;
  for (size_t i = 0; i + 1 < m->content.size(); i += 2) {
    const Node* k = yaml::Resolve(m->content[i].get());
    if (!k || k->kind != Kind::Scalar || std::find(keys.begin(), keys.end(), k->value) == keys.end()) return false;
  }
  return true;
}

std::string named_in(const std::string& ref) {
  std::string out;
  for (char c : ref) {
    if (c != '[' && c != ']' && c != '!' && c != ' ') out += c;
  }
  return out;
}
}  // namespace vyx::iterationcli::update
