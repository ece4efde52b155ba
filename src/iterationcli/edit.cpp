#include "iterationcli/edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "common/base/quote.h"
#include "iterationcli/check.h"
#include "iterationcli/values.h"
#include "pkg/types/types.h"
#include "platform/fs/fs.h"
#include "platform/yaml/bounds.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace vyx::iterationcli {

namespace yaml = platform::yaml;
using yaml::Kind;
using yaml::Node;
using yaml::NodePtr;

bool SameData(const Node* a, const Node* b) {
  a = yaml::Resolve(a);
  b = yaml::Resolve(b);
  if (!a || !b) return a == b;
  if (yaml::IsNull(a) || yaml::IsNull(b)) return yaml::IsNull(a) && yaml::IsNull(b);
  if (a->kind != b->kind) return false;
  if (a->kind == Kind::Scalar) return a->value == b->value && yaml::ScalarTag(*a) == yaml::ScalarTag(*b);
  if (a->content.size() != b->content.size()) return false;
  for (size_t i = 0; i < a->content.size(); ++i) {
    if (!SameData(a->content[i].get(), b->content[i].get())) return false;
  }
  return true;
}

namespace {

// The order of a written definition's keys: what names the document, what it refers to, what it
// holds, then its GraphQL settings.
constexpr std::string_view kKeyOrder[] = {
    "name", "typeName", "modelName", "commandName", "objectType", "description", "outputType", "representation",
    "dataConnectorName", "dataConnectorObjectType", "dataConnectorScalarType", "fields", "arguments", "source",
    "filterExpressionType", "comparableFields", "orderableFields", "dataConnectorTypeMapping", "permissions",
    "graphql"};

size_t key_rank(const std::string& key) {
  for (size_t i = 0; i < std::size(kKeyOrder); ++i) {
    if (kKeyOrder[i] == key) return i;
  }
  return std::size(kKeyOrder);
}

}  // namespace

Result<NodePtr> DocumentNode(const md::SubgraphObject& doc) {
  auto node = pkg::types::ToYAML(doc);
  if (!node.ok()) return node.error();
  NodePtr def = yaml::MappingValue(**node, "definition");
  if (def && def->kind == Kind::Mapping) {
    std::vector<std::pair<NodePtr, NodePtr>> entries;
    for (size_t i = 0; i + 1 < def->content.size(); i += 2) entries.emplace_back(def->content[i], def->content[i + 1]);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return key_rank(a.first->value) < key_rank(b.first->value); });
    def->content.clear();
    for (auto& [k, v] : entries) {
      def->content.push_back(std::move(k));
      def->content.push_back(std::move(v));
    }
  }
  return *node;
}

Result<std::string> EmitDocuments(const std::vector<const md::SubgraphObject*>& docs) {
  yaml::Emitter emitter;
  for (const md::SubgraphObject* doc : docs) {
    auto node = DocumentNode(*doc);
    if (!node.ok()) return node.error();
    if (Error err = emitter.Add(**node)) return err;
  }
  return emitter.Take();
}


// ---------------------------------------------------------------------------------------------
// Files

Result<yaml::Editor*> Files::Load(const std::string& path) {
  auto it = editors_.find(path);
  if (it != editors_.end()) return it->second.get();
  auto text = platform::fs::ReadFile(path);
  if (!text.ok()) return text.error();
  auto ed = yaml::Editor::Read(std::move(*text));
  if (!ed.ok()) return common::Errorf("error reading {}: {}", path, ed.error());
  return editors_.emplace(path, std::make_unique<yaml::Editor>(std::move(*ed))).first->second.get();
}

Result<NodePtr> Files::Definition(const std::string& path, const std::string& identity) {
  auto ed = Load(path);
  if (!ed.ok()) return ed.error();
  for (const NodePtr& node : (*ed)->documents()) {
    md::SubgraphObject obj;
    if (pkg::types::FromYAML(*node, obj) || Identity(obj) != identity) continue;
    const Node* root = yaml::Resolve(node.get());
    if (!root || root->kind != Kind::Mapping) continue;
    NodePtr def = yaml::MappingValue(*root, "definition");
    if (def && def->kind == Kind::Mapping) return def;
  }
  return NodePtr();
}

std::vector<md::SubgraphObject> Files::Documents(const std::string& path) const {
  std::vector<md::SubgraphObject> out;
  auto it = editors_.find(path);
  if (it == editors_.end()) return out;
  for (const NodePtr& node : it->second->documents()) {
    md::SubgraphObject obj;
    if (pkg::types::FromYAML(*node, obj) || !md::IsSubgraphObjectKind(obj.Kind.Val)) continue;
    out.push_back(std::move(obj));
  }
  return out;
}

Error Files::Put(platform::fs::Transaction& tx) const {
  std::map<std::string, std::string> texts;
  for (const std::string& path : changed_) {
    auto text = editors_.at(path)->Write();
    if (!text.ok()) return common::Errorf("error writing {}: {}", path, text.error());
    // Nothing is stored that a later load would refuse.
    if (Error err = yaml::CheckReadsBack(*text, editors_.at(path)->documents())) {
      return common::Errorf("error writing {}: {}", path, err);
    }
    texts.emplace(path, std::move(*text));
  }
  for (const auto& [path, text] : texts) {
    if (Error err = tx.Put(path, text)) return common::Errorf("error writing {}: {}", path, err);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Updater

namespace {

using common::Quote;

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

// The items of a sequence node (none for anything else).
std::vector<NodePtr> items_of(const NodePtr& seq) {
  const Node* s = yaml::Resolve(seq.get());
  return s && s->kind == Kind::Sequence ? s->content : std::vector<NodePtr>();
}

template <class T>
Result<NodePtr> node_of(const T& record) {
  return pkg::types::ToYAML(record);
}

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
  const bool inner = (c->kind == Kind::Mapping || c->kind == Kind::Sequence) && c->style == yaml::Style::Block &&
                     !c->content.empty();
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

// Removes the items of the sequence under `key` that `drop` names and appends those of `add` that
// it does not name yet. Without a removal the new items are appended in place; otherwise the
// sequence is written again from its remaining item nodes (their comments and styles kept). True
// when anything changed.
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

// The same for the entries of the mapping under `key`: removes the keys in `drop`, adds the
// entries of `add` whose keys it does not have (an entry there is left as it is).
Result<bool> edit_mapping(yaml::Editor& ed, const NodePtr& parent, std::string_view key,
                          const std::set<std::string>& drop, std::vector<std::pair<std::string, NodePtr>> add) {
  NodePtr map = get(parent, key);
  {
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
    add = std::move(fresh);
  }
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
  if (Error err = ed.Replace(map, fresh, yaml::Layout::kLikeNeighbours,
                             followed ? yaml::EndComment::kWithValue : yaml::EndComment::kStays)) {
    return err;
  }
  return true;
}

// Gives `key` of `parent` the text `value` when it holds another; true when it did.
Result<bool> set_text(yaml::Editor& ed, const NodePtr& parent, std::string_view key, const std::string& value) {
  NodePtr old = get(parent, key);
  if (old && scalar_of(old) == value) return false;
  if (Error err = old ? ed.Replace(old, yaml::NewScalar(value)) : ed.Set(parent, key, yaml::NewScalar(value))) {
    return err;
  }
  return true;
}

// The item of a sequence whose `key` is `value`.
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

// The text a mapping gives `key`, when it has the key: an empty text is a name too (a connector's
// unnamed argument), unlike a missing key or a null.
std::optional<std::string> mapped_text(const NodePtr& mapping, const std::string& key) {
  NodePtr v = get(mapping, key);
  const Node* r = yaml::Resolve(v.get());
  if (!r || r->kind != Kind::Scalar || yaml::IsNull(r)) return std::nullopt;
  return r->value;
}

// Removes the entry `key` of the mapping under `parent_key`: in place where the editor can, else
// by writing that mapping again. True when it had the entry.
Result<bool> drop_key(yaml::Editor& ed, const NodePtr& parent, std::string_view parent_key, const std::string& key) {
  NodePtr m = get(parent, parent_key);
  const Node* r = yaml::Resolve(m.get());
  if (!r || r->kind != Kind::Mapping || !yaml::MappingValue(*r, key)) return false;
  if (m->kind == Kind::Mapping && ed.Remove(m, key) == nullptr) return true;
  return edit_mapping(ed, parent, parent_key, {key}, {});
}

// The same for an entry of the definition `def` of a document of `ed`.
Result<bool> drop_definition_key(yaml::Editor& ed, const NodePtr& def, const std::string& key) {
  for (const NodePtr& doc : ed.documents()) {
    if (get(doc, "definition") == def) return drop_key(ed, doc, "definition", key);
  }
  return false;
}

// Whether the keys of a mapping node are all among `keys`.
bool only_keys(const NodePtr& mapping, std::initializer_list<std::string_view> keys) {
  const Node* m = yaml::Resolve(mapping.get());
  if (!m || m->kind != Kind::Mapping) return false;
  for (size_t i = 0; i + 1 < m->content.size(); i += 2) {
    const Node* k = yaml::Resolve(m->content[i].get());
    if (!k || k->kind != Kind::Scalar || std::find(keys.begin(), keys.end(), k->value) == keys.end()) return false;
  }
  return true;
}

// The named type inside a type reference ("[Album!]!" gives "Album").
std::string named_in(const std::string& ref) {
  std::string out;
  for (char c : ref) {
    if (c != '[' && c != ']' && c != '!' && c != ' ') out += c;
  }
  return out;
}

// The type names a node refers to: the texts under the keys that name a type (a field's or an
// argument's type, a Model's or filter's object type, a Command's output type, a representation, a
// relationship's source type, a permission's type), with list shapes taken off. Other texts are
// names of fields, columns, connector types and roles.
void type_references(const Node* n, std::set<std::string>& out, bool referring = false) {
  n = yaml::Resolve(n);
  if (!n) return;
  if (n->kind == Kind::Scalar) {
    if (referring && !yaml::IsNull(n)) out.insert(named_in(n->value));
    return;
  }
  for (size_t i = 0; i < n->content.size(); ++i) {
    if (n->kind == Kind::Mapping) {
      if (i % 2 == 0) continue;
      const Node* key = yaml::Resolve(n->content[i - 1].get());
      const std::string k = key && key->kind == Kind::Scalar ? key->value : std::string();
      referring = k == "type" || k == "objectType" || k == "outputType" || k == "representation" ||
                  k == "sourceType" || k == "typeName";
    }
    type_references(n->content[i].get(), out, referring);
  }
}

// Whether a connector type has the named type `name` inside it (through nullable and array).
bool type_names(const md::Type& t, const std::map<std::string, std::pair<std::string, std::string>>& names) {
  const md::Type* cur = &t;
  for (;;) {
    if (cur->Type_.Val == "nullable" && cur->UnderlyingType && !cur->UnderlyingType.ValueIsNull()) {
      cur = &cur->UnderlyingType->Val;
    } else if (cur->Type_.Val == "array" && cur->ElementType && !cur->ElementType.ValueIsNull()) {
      cur = &cur->ElementType->Val;
    } else {
      break;
    }
  }
  return cur->Type_.Val == "named" && cur->Name && !cur->Name.ValueIsNull() && names.count(cur->Name->Val) > 0;
}

}  // namespace

Result<Updater::Located> Updater::Locate(const std::string& identity) {
  Located at;
  at.path = index_.PathOf(identity);
  auto ed = files_.Load(at.path);
  if (!ed.ok()) return ed.error();
  auto def = files_.Definition(at.path, identity);
  if (!def.ok()) return def.error();
  at.editor = *ed;
  at.def = std::move(*def);
  return at;
}

void Updater::Lost(const std::string& type_text) {
  const std::string named = named_in(type_text);
  if (!named.empty() && !IsBuiltinScalar(named)) lost_.insert(named);
}

Result<bool> Updater::SetType(yaml::Editor& ed, const NodePtr& parent, std::string_view key, const std::string& text) {
  const std::string old = scalar_of(get(parent, key));
  auto set = set_text(ed, parent, key, text);
  if (set.ok() && *set) Lost(old);
  return set;
}

bool Updater::NamesScalar(const std::string& type_text) const {
  if (type_text.empty() || type_text[0] == '[') return false;
  std::string named = type_text;
  while (!named.empty() && named.back() == '!') named.pop_back();
  return !index_.Has("ObjectType:" + named);
}

Updater::NewColumns Updater::NewColumnsOf(const md::DefinitionClass& type, const std::string& connector_type,
                                          const std::map<std::string, md::ObjectField>& columns,
                                          const std::vector<std::pair<std::string, std::string>>& fields) const {
  const std::string& link = gen_.link();
  std::set<std::string> field_names, mapped_columns;
  for (const auto& [field, column] : fields) {
    field_names.insert(field);
    mapped_columns.insert(column);
  }
  NewColumns out;
  for (const auto& [column, unused] : columns) {
    if (!mapped_columns.count(column)) out.columns.push_back(column);
  }
  std::map<std::string, std::string> restored;  // column -> the name its left mapping entry gives
  std::set<std::string> taken = field_names;
  for (const auto& [key, column] : MappedColumns(type, link, connector_type)) {
    if (field_names.count(key)) continue;
    const bool fresh_column = std::find(out.columns.begin(), out.columns.end(), column) != out.columns.end();
    if (fresh_column && FieldName(key) == key && !restored.count(column)) restored.emplace(column, key);
    taken.insert(key);
  }
  std::vector<std::string> unnamed;
  for (const auto& column : out.columns) {
    if (!restored.count(column)) unnamed.push_back(column);
  }
  out.names = DeriveNames(unnamed, taken);
  for (const auto& [column, name] : restored) {
    out.names.insert({column, name});
    out.restored.insert(column);
  }
  return out;
}

Result<Updater::TypeChange> Updater::RefreshObjectType(const std::string& name, const std::string& connector_type) {
  TypeChange change;
  const std::string id = "ObjectType:" + name;
  const md::SubgraphObject* loaded = index_.Loaded(id);
  const auto& object_types = OrEmpty(gen_.schema().ObjectTypes.Val);
  auto ot_it = object_types.find(connector_type);
  const std::string& link = gen_.link();
  if (!loaded || ot_it == object_types.end() || !MapsConnectorType(loaded->Definition.Val, link, connector_type)) {
    return change;
  }
  auto at = Locate(id);
  if (!at.ok()) return at.error();
  if (!at->def) return change;
  change.known = true;
  const NodePtr& def = at->def;
  yaml::Editor& ed = *at->editor;
  const auto& columns = OrEmpty(ot_it->second.Fields_.Val);
  const auto fields = ColumnsOfFields(loaded->Definition.Val, link, connector_type);

  const NewColumns fresh_columns = NewColumnsOf(loaded->Definition.Val, connector_type, columns, fields);
  const std::vector<std::string>& fresh = fresh_columns.columns;
  const std::map<std::string, std::string>& new_names = fresh_columns.names;
  const std::set<std::string>& restored = fresh_columns.restored;

  // Each field follows its column: gone with it, or typed as it is now.
  bool changed = false;
  const NodePtr fields_node = get(def, "fields");
  for (const auto& [field, column] : fields) {
    auto c = columns.find(column);
    if (c == columns.end()) {
      change.removed.insert(field);
      change.removed_columns.emplace(field, column);
      continue;
    }
    change.field_of_column.emplace(column, field);
    auto type = gen_.TypeText(c->second.Type.Val, made_);
    if (!type.ok()) {
      return common::Errorf("field {} of object type {}: {}", Quote(column), Quote(connector_type), type.error());
    }
    NodePtr item = item_with(fields_node, "name", field);
    if (!item) continue;
    const bool was = NamesScalar(scalar_of(get(item, "type")));
    const bool is = gen_.IsScalar(c->second.Type.Val);
    if (was && !is) change.not_scalar.insert(field);
    if (!was && is) change.now_scalar.push_back(field);
    auto set = SetType(ed, item, "type", *type);
    if (!set.ok()) return set.error();
    changed = *set || changed;
  }
  for (const NodePtr& item : items_of(fields_node)) {
    if (change.removed.count(scalar_of(get(item, "name")))) Lost(scalar_of(get(item, "type")));
  }

  // New columns get names free in the type; no field is renamed.
  std::vector<NodePtr> new_fields;
  std::vector<std::pair<std::string, NodePtr>> new_mapping;
  for (const auto& column : fresh) {
    const md::ObjectField& cf = columns.at(column);
    auto type = gen_.TypeText(cf.Type.Val, made_);
    if (!type.ok()) {
      return common::Errorf("field {} of object type {}: {}", Quote(column), Quote(connector_type), type.error());
    }
    md::ObjectFieldDefinition f;
    f.Name.Val = new_names.at(column);
    if (!restored.count(column)) {
      gen_.NoteAscii(column,
                     fmt::format("column {} of connector object type {}", Quote(column), Quote(connector_type)),
                     f.Name.Val, "field");
    }
    f.Type.Val = *type;
    if (cf.Description && !cf.Description.ValueIsNull()) f.Description.Set(cf.Description->Val);
    auto node = node_of(f);
    if (!node.ok()) return node.error();
    new_fields.push_back(*node);
    md::FieldMappingValue m;
    m.Column.Val.Name.Val = column;
    auto mapping = node_of(m);
    if (!mapping.ok()) return mapping.error();
    new_mapping.emplace_back(f.Name.Val, *mapping);
    change.added.push_back(f.Name.Val);
    if (gen_.IsScalar(cf.Type.Val)) change.now_scalar.push_back(f.Name.Val);
    change.field_of_column.emplace(column, f.Name.Val);
  }
  auto drop_field = [&](const NodePtr& item) { return change.removed.count(scalar_of(get(item, "name"))) > 0; };
  auto fields_edit = edit_sequence(ed, def, "fields", drop_field, std::move(new_fields));
  if (!fields_edit.ok()) return fields_edit.error();
  changed = *fields_edit || changed;
  for (const NodePtr& m : items_of(get(def, "dataConnectorTypeMapping"))) {
    if (scalar_of(get(m, "dataConnectorName")) != link || scalar_of(get(m, "dataConnectorObjectType")) != connector_type) {
      continue;
    }
    auto mapping_edit = edit_mapping(ed, m, "fieldMapping", change.removed, std::move(new_mapping));
    if (!mapping_edit.ok()) return mapping_edit.error();
    changed = *mapping_edit || changed;
    break;
  }
  if (changed) files_.MarkChanged(at->path);
  for (const auto& [field, column] : fields) {
    if (change.removed.count(field)) {
      notes_.push_back(fmt::format("removed field {} from ObjectType {}: DataConnectorLink {} has no column {} in "
                                   "connector object type {}",
                                   Quote(field), Quote(name), Quote(link), Quote(column), Quote(connector_type)));
    }
  }
  for (const auto& field : change.added) {
    notes_.push_back(fmt::format("added field {} to ObjectType {}", Quote(field), Quote(name)));
  }
  if (Error err = CarryThrough(name, connector_type, change)) return err;
  return change;
}

Error Updater::CarryThrough(const std::string& name, const std::string& connector_type, const TypeChange& change) {
  const std::string& link = gen_.link();
  // Every role's allowed fields lose the gone fields; "admin" gets the new ones.
  const std::string perm_id = "TypePermissions:" + name;
  if (index_.Loaded(perm_id) && (!change.removed.empty() || !change.added.empty())) {
    auto perm = Locate(perm_id);
    if (!perm.ok()) return perm.error();
    bool perm_changed = false;
    for (const NodePtr& role : items_of(get(perm->def, "permissions"))) {
      NodePtr output = get(role, "output");
      if (is_absent(output)) continue;
      std::vector<NodePtr> add;
      if (scalar_of(get(role, "role")) == "admin") {
        for (const auto& field : change.added) add.push_back(yaml::NewScalar(field));
      }
      auto drop = [&](const NodePtr& item) { return change.removed.count(scalar_of(item)) > 0; };
      auto allowed_edit = edit_sequence(*perm->editor, output, "allowedFields", drop, std::move(add));
      if (!allowed_edit.ok()) return allowed_edit.error();
      perm_changed = *allowed_edit || perm_changed;
    }
    if (perm_changed) files_.MarkChanged(perm->path);
  }

  // What orders and compares by a field that is gone or no longer a scalar goes; fields new or
  // turned into scalars are added where the tool writes them, for this link's connector type.
  std::set<std::string> drop = change.removed;
  drop.insert(change.not_scalar.begin(), change.not_scalar.end());
  for (const md::SubgraphObject* model : index_.LoadedOfKind("Model")) {
    if (TextOf(model->Definition.Val.ObjectType) != name) continue;
    if (Error err = RefreshModelLists(*model, connector_type, change, drop)) return err;
    // A role's filter that compares a gone field is the user's to change: the update is refused.
    const std::string model_name = TextOf(model->Definition.Val.Name);
    const md::SubgraphObject* perms = index_.Loaded("ModelPermissions:" + model_name);
    for (const auto& p : perms ? ItemsOf(perms->Definition.Val.Permissions) : std::vector<md::Permission>()) {
      if (!p.Select || p.Select.ValueIsNull()) continue;
      std::set<std::string> named;
      for (const auto& field : FieldsComparedBy(p.Select->Val)) {
        auto gone = change.removed_columns.find(field);
        if (gone == change.removed_columns.end() || !named.insert(field).second) continue;
        refusals_.push_back(fmt::format(
            "column {} of connector object type {} is gone from DataConnectorLink {}, and the filter of role {} of "
            "Model {} compares its field {}: change the filter first",
            Quote(gone->second), Quote(connector_type), Quote(link), Quote(p.Role.Val), Quote(model_name),
            Quote(field)));
      }
    }
  }
  for (const md::SubgraphObject* filter : index_.LoadedOfKind("ObjectBooleanExpressionType")) {
    const md::DefinitionClass& d = filter->Definition.Val;
    if (TextOf(d.ObjectType) != name) continue;
    const bool ours = TextOf(d.DataConnectorName) == link && TextOf(d.DataConnectorObjectType) == connector_type;
    if (drop.empty() && (!ours || change.now_scalar.empty())) continue;
    auto at = Locate(Identity(*filter));
    if (!at.ok()) return at.error();
    if (!at->def) continue;
    // An entry already there is not added again (edit_sequence).
    std::vector<NodePtr> add;
    for (const auto& field : ours ? change.now_scalar : std::vector<std::string>()) {
      auto node = node_of(ComparableFieldOf(field));
      if (!node.ok()) return node.error();
      add.push_back(*node);
    }
    auto drop_item = [&](const NodePtr& item) { return drop.count(scalar_of(get(item, "fieldName"))) > 0; };
    auto edit = edit_sequence(*at->editor, at->def, "comparableFields", drop_item, std::move(add));
    if (!edit.ok()) return edit.error();
    if (*edit) files_.MarkChanged(at->path);
  }
  return nullptr;
}

Error Updater::RefreshModelLists(const md::SubgraphObject& model, const std::string& connector_type,
                                 const TypeChange& change, const std::set<std::string>& drop) {
  auto at = Locate(Identity(model));
  if (!at.ok()) return at.error();
  if (!at->def) return nullptr;
  const NodePtr& def = at->def;
  yaml::Editor& ed = *at->editor;
  // The Model's collection, when it is one of this link's with rows of this connector type: then
  // its lists are what the tool writes for it.
  const md::CollectionInfo* coll = nullptr;
  const md::DefinitionClass& d = model.Definition.Val;
  const md::Source* source = d.Source && !d.Source.ValueIsNull() ? d.Source->Val.Source.get() : nullptr;
  if (source && source->DataConnectorName.Val == gen_.link() && source->Collection &&
      !source->Collection.ValueIsNull()) {
    for (const auto& c : OrEmpty(gen_.schema().Collections.Val)) {
      if (c.Name.Val == source->Collection->Val && c.Type.Val == connector_type && !coll) coll = &c;
    }
  }
  bool changed = false;
  std::vector<NodePtr> add;
  for (const auto& field : coll ? change.now_scalar : std::vector<std::string>()) {
    auto node = node_of(OrderableFieldOf(field));
    if (!node.ok()) return node.error();
    add.push_back(*node);
  }
  if (!drop.empty() || !add.empty()) {
    auto drop_item = [&](const NodePtr& item) { return drop.count(scalar_of(get(item, "fieldName"))) > 0; };
    auto edit = edit_sequence(ed, def, "orderableFields", drop_item, std::move(add));
    if (!edit.ok()) return edit.error();
    changed = *edit || changed;
  }
  if (Error err = RefreshUniques(TextOf(d.Name), def, ed, coll, change, changed)) return err;
  if (changed) files_.MarkChanged(at->path);
  return nullptr;
}

Error Updater::RefreshUniques(const std::string& model_name, const NodePtr& def, yaml::Editor& ed,
                              const md::CollectionInfo* coll, const TypeChange& change, bool& changed) {
  NodePtr graphql = get(def, "graphql");
  if (is_absent(graphql) || graphql->kind != Kind::Mapping) return nullptr;
  const std::string list_root = RootFieldName(model_name);
  const std::string what = fmt::format("a unique lookup of Model {}", Quote(model_name));
  using Key = std::set<std::string>;
  // The lookups a fresh add writes now: one per uniqueness constraint whose columns are fields.
  std::vector<std::vector<std::string>> derived;
  std::set<Key> derived_keys;
  if (coll) {
    for (const auto& [constraint, uc] : OrEmpty(coll->UniquenessConstraints.Val)) {
      auto ids = UniqueFields(uc, change.field_of_column);
      if (!ids.empty() && derived_keys.insert(Key(ids.begin(), ids.end())).second) derived.push_back(std::move(ids));
    }
  }
  auto ids_of = [](const NodePtr& item) {
    std::vector<std::string> ids;
    for (const NodePtr& id : items_of(get(item, "uniqueIdentifier"))) ids.push_back(scalar_of(id));
    return ids;
  };
  // Whether a key holds every field of a constraint's key: it is unique then.
  auto unique = [&](const Key& key) {
    return std::any_of(derived_keys.begin(), derived_keys.end(),
                       [&](const Key& k) { return std::includes(key.begin(), key.end(), k.begin(), k.end()); });
  };
  // A lookup is stale when a field of its key is gone, or, for a collection of the link, when no
  // constraint makes its key unique any more, whoever wrote it and whatever its root field is
  // called (a rename keeps the root field's name, nothing else). One whose root field is the tool's
  // name is the tool's: stale unless its key is exactly a constraint's.
  std::set<Key> covered;
  std::vector<NodePtr> stale;
  for (const NodePtr& item : items_of(get(graphql, "selectUniques"))) {
    auto ids = ids_of(item);
    Key key(ids.begin(), ids.end());
    bool gone = std::any_of(ids.begin(), ids.end(), [&](const std::string& f) { return change.removed.count(f); });
    bool tools = gen_.Picked({Space::QueryField}, scalar_of(get(item, "queryRootField")),
                             UniqueRootField(list_root, ids));
    if (gone || (coll && !derived_keys.count(key) && (tools || !unique(key)))) {
      stale.push_back(item);
    } else {
      covered.insert(key);
    }
  }
  // A stale lookup follows the key that takes its place (its root field too, unless the user
  // renamed it); without one it goes.
  std::set<const Node*> dropped;
  for (const NodePtr& item : stale) {
    auto next = std::find_if(derived.begin(), derived.end(),
                             [&](const auto& ids) { return !covered.count(Key(ids.begin(), ids.end())); });
    if (next == derived.end()) {
      dropped.insert(item.get());
      std::string key, gone;
      for (const auto& id : ids_of(item)) {
        key += (key.empty() ? "" : ", ") + Quote(id);
        if (change.removed.count(id) && gone.empty()) gone = id;
      }
      notes_.push_back(fmt::format(
          "removed unique lookup {} of Model {}: {}", Quote(scalar_of(get(item, "queryRootField"))),
          Quote(model_name),
          !gone.empty() ? fmt::format("its field {} is gone", Quote(gone))
                        : fmt::format("no uniqueness constraint of collection {} makes {} unique any more",
                                      Quote(coll->Name.Val), key)));
      continue;
    }
    covered.insert(Key(next->begin(), next->end()));
    std::vector<std::string> old_ids = ids_of(item);
    std::string root = scalar_of(get(item, "queryRootField"));
    if (Error err = ed.Replace(get(item, "uniqueIdentifier"), text_list(*next))) return err;
    if (gen_.Picked({Space::QueryField}, root, UniqueRootField(list_root, old_ids))) {
      std::string fresh = gen_.Pick({Space::QueryField}, UniqueRootField(list_root, *next), what);
      auto set = set_text(ed, item, "queryRootField", fresh);
      if (!set.ok()) return set.error();
    }
    changed = true;
  }
  std::vector<NodePtr> add;
  for (const auto& ids : derived) {
    if (!covered.insert(Key(ids.begin(), ids.end())).second) continue;
    md::SelectUniqueGraphQlDefinition u;
    u.QueryRootField.Val = gen_.Pick({Space::QueryField}, UniqueRootField(list_root, ids), what);
    u.UniqueIdentifier.Val = ids;
    auto node = node_of(u);
    if (!node.ok()) return node.error();
    add.push_back(*node);
  }
  auto drop = [&](const NodePtr& item) { return dropped.count(item.get()) > 0; };
  auto edit = edit_sequence(ed, graphql, "selectUniques", drop, std::move(add));
  if (!edit.ok()) return edit.error();
  changed = *edit || changed;
  // Without lookups the key goes, as a fresh add leaves it out.
  if (*edit && items_of(get(graphql, "selectUniques")).empty()) {
    auto gone = drop_key(ed, def, "graphql", "selectUniques");
    if (!gone.ok()) return gone.error();
  }
  return nullptr;
}

Error Updater::RefreshReached(std::set<std::string>& done) {
  for (;;) {
    std::vector<std::pair<std::string, std::string>> todo;
    for (const auto& [connector_type, name] : gen_.ObjectTypesReached()) {
      if (!done.count(connector_type)) todo.emplace_back(connector_type, name);
    }
    if (todo.empty()) return nullptr;
    for (const auto& [connector_type, name] : todo) {
      done.insert(connector_type);
      auto change = RefreshObjectType(name, connector_type);
      if (!change.ok()) return change.error();
    }
  }
}

Result<Updater::ArgumentCount> Updater::RefreshArguments(const NodePtr& def, yaml::Editor& ed,
                                                         const md::SrcInfo<md::Map<md::ArgumentInfo>>& args,
                                                         bool& changed) {
  const auto& connector_args = OrEmpty(args.Val);
  NodePtr source = get(def, "source");
  NodePtr mapping = get(source, "argumentMapping");
  // Each argument and the connector's argument it maps to (its own name when the mapping has no
  // entry for it).
  std::vector<std::pair<NodePtr, std::string>> present;
  std::set<std::string> names, mapped, gone;
  for (const NodePtr& item : items_of(get(def, "arguments"))) {
    std::string name = scalar_of(get(item, "name"));
    std::string connector = mapped_text(mapping, name).value_or(name);
    names.insert(name);
    mapped.insert(connector);
    present.emplace_back(item, connector);
  }
  // Each argument follows the connector's: gone with it, or typed as it is now.
  for (const auto& [item, connector] : present) {
    auto it = connector_args.find(connector);
    if (it == connector_args.end()) {
      gone.insert(scalar_of(get(item, "name")));
      Lost(scalar_of(get(item, "type")));
      continue;
    }
    auto type = gen_.TypeText(it->second.Type.Val, made_);
    if (!type.ok()) return common::Errorf("argument {}: {}", Quote(connector), type.error());
    auto set = SetType(ed, item, "type", *type);
    if (!set.ok()) return set.error();
    changed = *set || changed;
  }
  // New arguments get names free among the others.
  std::vector<std::string> fresh;
  for (const auto& [connector, unused] : connector_args) {
    if (!mapped.count(connector)) fresh.push_back(connector);
  }
  const std::map<std::string, std::string> new_names = DeriveNames(fresh, names);
  std::vector<NodePtr> add;
  std::vector<std::pair<std::string, NodePtr>> add_mapping;
  for (const auto& connector : fresh) {
    const md::ArgumentInfo& info = connector_args.at(connector);
    auto type = gen_.TypeText(info.Type.Val, made_);
    if (!type.ok()) return common::Errorf("argument {}: {}", Quote(connector), type.error());
    md::ArgumentDefinition a;
    a.Name.Val = new_names.at(connector);
    gen_.NoteAscii(connector, fmt::format("argument {}", Quote(connector)), a.Name.Val, "argument");
    a.Type.Val = *type;
    if (info.Description && !info.Description.ValueIsNull()) a.Description.Set(info.Description->Val);
    auto node = node_of(a);
    if (!node.ok()) return node.error();
    add.push_back(*node);
    add_mapping.emplace_back(a.Name.Val, yaml::NewScalar(connector));
  }
  auto drop = [&](const NodePtr& item) { return gone.count(scalar_of(get(item, "name"))) > 0; };
  auto args_edit = edit_sequence(ed, def, "arguments", drop, std::move(add));
  if (!args_edit.ok()) return args_edit.error();
  changed = *args_edit || changed;
  if (!is_absent(source) && source->kind == Kind::Mapping) {
    auto mapping_edit = edit_mapping(ed, source, "argumentMapping", gone, std::move(add_mapping));
    if (!mapping_edit.ok()) return mapping_edit.error();
    changed = *mapping_edit || changed;
  }
  ArgumentCount count{present.size(), present.size() - gone.size() + fresh.size()};
  // Without arguments the keys go, as a fresh add leaves them out.
  if (count.before > 0 && count.after == 0) {
    auto mapping_gone = drop_key(ed, def, "source", "argumentMapping");
    if (!mapping_gone.ok()) return mapping_gone.error();
    auto args_gone = drop_definition_key(ed, def, "arguments");
    if (!args_gone.ok()) return args_gone.error();
  }
  return count;
}

Updater::Move Updater::MoveOf(const md::SubgraphObject& model, const md::SubgraphObject& old_type,
                              const std::string& type_name, const md::CollectionInfo& coll,
                              const TypeChange& change) const {
  Move m{&model, TextOf(model.Definition.Val.Name), type_name, &coll, {}, {}, {}, {}, {}};
  if (change.known) {
    const auto& columns = OrEmpty(OrEmpty(gen_.schema().ObjectTypes.Val).at(coll.Type.Val).Fields_.Val);
    for (const auto& [column, field] : change.field_of_column) {
      m.fields.push_back(field);
      auto c = columns.find(column);
      if (c != columns.end() && gen_.IsScalar(c->second.Type.Val)) m.scalars.push_back(field);
    }
    m.next.field_of_column = change.field_of_column;
  } else {
    for (const auto& f : gen_.FieldsReached(coll.Type.Val)) {
      m.fields.push_back(f.name);
      if (f.scalar) m.scalars.push_back(f.name);
      m.next.field_of_column.emplace(f.column, f.name);
    }
  }
  m.field_set.insert(m.fields.begin(), m.fields.end());
  m.scalar_set.insert(m.scalars.begin(), m.scalars.end());
  for (const auto& f : ItemsOf(old_type.Definition.Val.Fields_)) {
    if (!m.field_set.count(f.Name.Val)) m.next.removed.insert(f.Name.Val);
  }
  return m;
}

Error Updater::FollowRowType(const md::SubgraphObject& model, const Located& at, const md::SubgraphObject& old_type,
                             const std::string& type_name, const md::CollectionInfo& coll, const TypeChange& change,
                             bool& changed) {
  const Move m = MoveOf(model, old_type, type_name, coll, change);
  auto set = set_text(*at.editor, at.def, "objectType", type_name);
  if (!set.ok()) return set.error();
  changed = *set || changed;
  notes_.push_back(fmt::format("Model {} follows its collection {} to connector object type {}: ObjectType {}",
                               Quote(m.model_name), Quote(coll.Name.Val), Quote(coll.Type.Val), Quote(type_name)));
  if (Error err = MoveLists(m, at, changed)) return err;
  if (Error err = MoveFilterType(m, at, changed)) return err;
  CarryRoles(m, old_type);
  RefuseFiltersLacking(m);
  return nullptr;
}

Error Updater::MoveLists(const Move& m, const Located& at, bool& changed) {
  auto not_scalar = [&](const NodePtr& item) { return !m.scalar_set.count(scalar_of(get(item, "fieldName"))); };
  std::vector<NodePtr> orderable;
  for (const auto& field : m.scalars) {
    auto node = node_of(OrderableFieldOf(field));
    if (!node.ok()) return node.error();
    orderable.push_back(*node);
  }
  auto order_edit = edit_sequence(*at.editor, at.def, "orderableFields", not_scalar, std::move(orderable));
  if (!order_edit.ok()) return order_edit.error();
  changed = *order_edit || changed;
  return RefreshUniques(m.model_name, at.def, *at.editor, m.coll, m.next, changed);
}

Error Updater::MoveFilterType(const Move& m, const Located& at, bool& changed) {
  const std::string filter = TextOf(m.model->Definition.Val.FilterExpressionType);
  if (filter.empty() || !index_.Loaded("ObjectBooleanExpressionType:" + filter)) return nullptr;
  const std::string& link = gen_.link();
  const std::string& row_type = m.coll->Type.Val;
  bool shared = false;
  for (const md::SubgraphObject* other : index_.LoadedOfKind("Model")) {
    if (other != m.model && TextOf(other->Definition.Val.FilterExpressionType) == filter) shared = true;
  }
  std::vector<NodePtr> comparable;
  std::vector<md::ComparableField> comparable_fields;
  for (const auto& field : m.scalars) {
    comparable_fields.push_back(ComparableFieldOf(field));
    auto node = node_of(comparable_fields.back());
    if (!node.ok()) return node.error();
    comparable.push_back(*node);
  }
  if (shared) {
    // Another Model filters with it: this one gets a filter type of its own.
    std::string name = gen_.Pick({Space::Type, Space::GraphQLType}, m.model_name + "BoolExp",
                                 fmt::format("the filter type of Model {}", Quote(m.model_name)));
    md::SubgraphObject obj;
    obj.Kind.Val = "ObjectBooleanExpressionType";
    obj.Version.Val = "v1";
    md::DefinitionClass& f = obj.Definition.Val;
    f.Name.Set(name);
    f.ObjectType.Set(m.type_name);
    f.DataConnectorName.Set(link);
    f.DataConnectorObjectType.Set(row_type);
    f.ComparableFields.Set(std::move(comparable_fields));
    f.Graphql.Set(md::Tion{}).Val.TypeName.Set(name);
    made_.push_back(GeneratedDoc{std::move(obj), false});
    auto set_filter = set_text(*at.editor, at.def, "filterExpressionType", name);
    if (!set_filter.ok()) return set_filter.error();
    changed = *set_filter || changed;
    return nullptr;
  }
  auto where = Locate("ObjectBooleanExpressionType:" + filter);
  if (!where.ok()) return where.error();
  if (!where->def) return nullptr;
  bool filter_changed = false;
  for (const auto& [key, value] : {std::pair<const char*, std::string>{"objectType", m.type_name},
                                   {"dataConnectorName", link},
                                   {"dataConnectorObjectType", row_type}}) {
    auto s = set_text(*where->editor, where->def, key, value);
    if (!s.ok()) return s.error();
    filter_changed = *s || filter_changed;
  }
  auto not_scalar = [&](const NodePtr& item) { return !m.scalar_set.count(scalar_of(get(item, "fieldName"))); };
  auto edit = edit_sequence(*where->editor, where->def, "comparableFields", not_scalar, std::move(comparable));
  if (!edit.ok()) return edit.error();
  if (*edit || filter_changed) files_.MarkChanged(where->path);
  return nullptr;
}

void Updater::CarryRoles(const Move& m, const md::SubgraphObject& old_type) {
  const md::SubgraphObject* old_perms = index_.Loaded("TypePermissions:" + TextOf(old_type.Definition.Val.Name));
  if (!old_perms) return;
  for (GeneratedDoc& doc : made_) {
    if (doc.existed || doc.obj.Kind.Val != "TypePermissions" ||
        TextOf(doc.obj.Definition.Val.TypeName) != m.type_name) {
      continue;
    }
    auto& perms = doc.obj.Definition.Val.Permissions;
    if (!perms || perms.ValueIsNull() || !perms->Val) continue;
    for (const auto& p : ItemsOf(old_perms->Definition.Val.Permissions)) {
      if (p.Role.Val == "admin" || !p.Output || p.Output.ValueIsNull()) continue;
      md::Permission role;
      role.Role.Val = p.Role.Val;
      std::vector<std::string> allowed;
      for (const auto& f : OrEmpty(p.Output->Val.AllowedFields.Val)) {
        if (m.field_set.count(f)) allowed.push_back(f);
      }
      role.Output.Set(md::TypeOutputPermission{}).Val.AllowedFields.Val = std::move(allowed);
      perms->Val->push_back(std::move(role));
    }
  }
}

void Updater::RefuseFiltersLacking(const Move& m) {
  const md::SubgraphObject* model_perms = index_.Loaded("ModelPermissions:" + m.model_name);
  if (!model_perms) return;
  for (const auto& p : ItemsOf(model_perms->Definition.Val.Permissions)) {
    if (!p.Select || p.Select.ValueIsNull()) continue;
    std::set<std::string> named;
    for (const auto& field : FieldsComparedBy(p.Select->Val)) {
      if (m.field_set.count(field) || !named.insert(field).second) continue;
      refusals_.push_back(fmt::format(
          "collection {} of DataConnectorLink {} has rows of connector object type {} now, whose ObjectType {} has "
          "no field {}, and the filter of role {} of Model {} compares it: change the filter first",
          Quote(m.coll->Name.Val), Quote(gen_.link()), Quote(m.coll->Type.Val), Quote(m.type_name), Quote(field),
          Quote(p.Role.Val), Quote(m.model_name)));
    }
  }
}

Error Updater::RestoreMapping(const std::string& model_name, const md::SubgraphObject& type,
                              const md::CollectionInfo& coll) {
  const std::string& link = gen_.link();
  const std::string& row_type = coll.Type.Val;
  const std::string type_name = TextOf(type.Definition.Val.Name);
  const std::string lacking =
      fmt::format("ObjectType {} of Model {} has no dataConnectorTypeMapping for connector object type {} of "
                  "DataConnectorLink {}, whose collection {} has such rows",
                  Quote(type_name), Quote(model_name), Quote(row_type), Quote(link), Quote(coll.Name.Val));
  const std::string other = index_.ObjectTypeFor(link, row_type);
  if (!other.empty()) {
    refusals_.push_back(fmt::format("{}, and ObjectType {} maps them: give Model {} that type or map {} first",
                                    lacking, Quote(other), Quote(model_name), Quote(type_name)));
    return Refused();
  }
  const auto& columns = OrEmpty(OrEmpty(gen_.schema().ObjectTypes.Val).at(row_type).Fields_.Val);
  md::DataConnectorTypeMapping mapping;
  mapping.DataConnectorName.Val = link;
  mapping.DataConnectorObjectType.Val = row_type;
  std::map<std::string, md::FieldMappingValue> fields;
  std::string strays;
  for (const auto& f : ItemsOf(type.Definition.Val.Fields_)) {
    if (!columns.count(f.Name.Val)) {
      strays += (strays.empty() ? "" : ", ") + Quote(f.Name.Val);
      continue;
    }
    fields[f.Name.Val].Column.Val.Name.Val = f.Name.Val;
  }
  if (!strays.empty()) {
    refusals_.push_back(fmt::format("{}, and its fields {} name no column of it: add the mapping first", lacking,
                                    strays));
    return Refused();
  }
  mapping.FieldMapping.Set(std::move(fields));
  auto node = node_of(mapping);
  if (!node.ok()) return node.error();
  auto at = Locate(Identity(type));
  if (!at.ok()) return at.error();
  if (!at->def) return nullptr;
  auto edit = edit_sequence(*at->editor, at->def, "dataConnectorTypeMapping", nullptr, {*node});
  if (!edit.ok()) return edit.error();
  files_.MarkChanged(at->path);
  for (const NodePtr& doc : at->editor->documents()) {
    if (get(doc, "definition") != at->def) continue;
    md::SubgraphObject revised;
    if (Error err = pkg::types::FromYAML(*doc, revised)) return err;
    index_.Revise(std::move(revised));
  }
  notes_.push_back(fmt::format("mapped ObjectType {} to connector object type {} of DataConnectorLink {} again",
                               Quote(type_name), Quote(row_type), Quote(link)));
  return nullptr;
}

bool Updater::ToolWroteRepresentation(const NodePtr& def, const std::string& scalar) const {
  if (!only_keys(def, {"dataConnectorName", "dataConnectorScalarType", "representation", "graphql"})) return false;
  NodePtr graphql = get(def, "graphql");
  if (!is_absent(graphql) && !only_keys(graphql, {"comparisonExpressionTypeName"})) return false;
  const std::string comparison = scalar_of(get(graphql, "comparisonExpressionTypeName"));
  if (!comparison.empty() &&
      !gen_.Picked({Space::GraphQLType}, comparison, TypeName(gen_.link()) + TypeName(scalar) + "ComparisonExp")) {
    return false;
  }
  const std::string rep = scalar_of(get(def, "representation"));
  return (IsBuiltinScalar(rep) && rep != "ID") || gen_.Picked({Space::Type, Space::GraphQLType}, rep, TypeName(scalar));
}

Error Updater::RefreshRepresentations() {
  const std::string& link = gen_.link();
  const auto& scalars = OrEmpty(gen_.schema().ScalarTypes.Val);
  for (const md::SubgraphObject* rep : index_.LoadedOfKind("DataConnectorScalarRepresentation")) {
    const md::DefinitionClass& d = rep->Definition.Val;
    const std::string scalar = TextOf(d.DataConnectorScalarType);
    auto st = scalars.find(scalar);
    if (TextOf(d.DataConnectorName) != link || st == scalars.end()) continue;
    const std::string current = TextOf(d.Representation);
    std::string wanted;
    if (st->second.Representation && !st->second.Representation.ValueIsNull()) {
      wanted = BuiltinForRepresentation(st->second.Representation->Val.Type.Val);
    }
    // Without a built-in scalar for the values, a ScalarType of the scalar's own holds them: the
    // one there is stays.
    if (wanted == current || (wanted.empty() && !IsBuiltinScalar(current))) continue;
    auto at = Locate(Identity(*rep));
    if (!at.ok()) return at.error();
    if (!at->def || !ToolWroteRepresentation(at->def, scalar)) continue;
    if (wanted.empty()) {
      wanted = TypeName(scalar);
      if (IsReservedTypeName(wanted) || !index_.Has("ScalarType:" + wanted)) {
        wanted = gen_.Pick({Space::Type, Space::GraphQLType}, wanted,
                           fmt::format("the ScalarType of connector scalar type {}", Quote(scalar)));
      }
    }
    auto set = set_text(*at->editor, at->def, "representation", wanted);
    if (!set.ok()) return set.error();
    files_.MarkChanged(at->path);
    gen_.Represent(scalar, wanted);
    gen_.ScalarTypeOf(scalar, made_);
    retyped_.emplace(scalar, std::pair{current, wanted});
    notes_.push_back(fmt::format("connector scalar type {} of DataConnectorLink {} is represented by {} instead of {}",
                                 Quote(scalar), Quote(link), Quote(wanted), Quote(current)));
  }
  if (retyped_.empty()) return nullptr;
  if (Error err = RetypeFields()) return err;
  return RetypeEntities();
}

Error Updater::Retype(const Located& at, const NodePtr& node, const char* key, const md::Type& t) {
  if (!node || !type_names(t, retyped_)) return nullptr;
  auto text = gen_.TypeText(t, made_);
  if (!text.ok()) return text.error();
  auto set = SetType(*at.editor, node, key, *text);
  if (!set.ok()) return set.error();
  if (*set) files_.MarkChanged(at.path);
  return nullptr;
}

Error Updater::RetypeFields() {
  const std::string& link = gen_.link();
  const auto& object_types = OrEmpty(gen_.schema().ObjectTypes.Val);
  for (const md::SubgraphObject* type : index_.LoadedOfKind("ObjectType")) {
    const md::DefinitionClass& d = type->Definition.Val;
    for (const auto& m : ItemsOf(d.DataConnectorTypeMapping)) {
      auto ot = object_types.find(m.DataConnectorObjectType.Val);
      if (m.DataConnectorName.Val != link || ot == object_types.end()) continue;
      auto at = Locate(Identity(*type));
      if (!at.ok()) return at.error();
      if (!at->def) break;
      const auto& columns = OrEmpty(ot->second.Fields_.Val);
      for (const auto& [field, column] : ColumnsOfFields(d, link, ot->first)) {
        auto c = columns.find(column);
        if (c == columns.end()) continue;
        if (Error err = Retype(*at, item_with(get(at->def, "fields"), "name", field), "type", c->second.Type.Val)) {
          return err;
        }
      }
    }
  }
  return nullptr;
}

Error Updater::RetypeEntities() {
  const std::string& link = gen_.link();
  const md::SchemaResponse& schema = gen_.schema();
  for (const char* kind : {"Model", "Command"}) {
    for (const md::SubgraphObject* entity : index_.LoadedOfKind(kind)) {
      const md::DefinitionClass& d = entity->Definition.Val;
      const md::Source* source = d.Source && !d.Source.ValueIsNull() ? d.Source->Val.Source.get() : nullptr;
      if (!source || source->DataConnectorName.Val != link) continue;
      const md::SrcInfo<md::Map<md::ArgumentInfo>>* args = nullptr;
      const md::Type* result = nullptr;
      std::string target;
      if (source->Collection && !source->Collection.ValueIsNull()) {
        for (const auto& c : OrEmpty(schema.Collections.Val)) {
          if (c.Name.Val == source->Collection->Val && !args) args = &c.Arguments;
        }
      } else if (source->DataConnectorCommand && !source->DataConnectorCommand.ValueIsNull()) {
        const md::DataConnectorCommand& c = source->DataConnectorCommand->Val;
        target = c.Function && !c.Function.ValueIsNull() ? c.Function->Val : TextOf(c.Procedure);
        auto find = [&](const auto& list) {
          for (const auto& f : OrEmpty(list)) {
            if (f.Name.Val != target || args) continue;
            args = &f.Arguments;
            result = &f.ResultType.Val;
          }
        };
        find(schema.Functions.Val);
        find(schema.Procedures.Val);
      }
      if (!args) continue;
      auto at = Locate(Identity(*entity));
      if (!at.ok()) return at.error();
      if (!at->def) continue;
      if (result) {
        if (Error err = Retype(*at, at->def, "outputType", *result)) return err;
      }
      NodePtr mapping = get(get(at->def, "source"), "argumentMapping");
      const auto& connector_args = OrEmpty(args->Val);
      for (const NodePtr& item : items_of(get(at->def, "arguments"))) {
        std::string name = scalar_of(get(item, "name"));
        auto a = connector_args.find(mapped_text(mapping, name).value_or(name));
        if (a == connector_args.end()) continue;
        if (Error err = Retype(*at, item, "type", a->second.Type.Val)) return err;
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sweep: what the link lost

Error References::Build(const std::vector<std::pair<const md::SubgraphObject*, std::string>>& loaded,
                        const Files& files, const std::vector<GeneratedDoc>& made) {
  auto add = [&](const md::SubgraphObject& doc) -> Error {
    // A link's schema holds the connector's names, not the subgraph's.
    if (doc.Kind.Val == "DataConnectorLink") return nullptr;
    auto node = pkg::types::ToYAML(doc);
    if (!node.ok()) return node.error();
    const Node* d = yaml::Resolve(yaml::MappingValue(**node, "definition").get());
    if (!d || d->kind != Kind::Mapping) return nullptr;
    std::string id = Identity(doc);
    if (id.empty()) id = "#" + std::to_string(names_of_.size());  // a kind the tool never removes
    std::set<std::string> names;
    type_references(d, names);
    for (const std::string& name : names) by_name_[name].insert(id);
    names_of_[id].insert(names.begin(), names.end());
    return nullptr;
  };
  for (const auto& [obj, path] : loaded) {
    if (files.changed().count(path)) continue;
    if (Error err = add(*obj)) return err;
  }
  for (const std::string& path : files.changed()) {
    for (const md::SubgraphObject& obj : files.Documents(path)) {
      if (Error err = add(obj)) return err;
    }
  }
  for (const GeneratedDoc& doc : made) {
    if (Error err = add(doc.obj)) return err;
  }
  return nullptr;
}

bool References::Named(const std::string& name, const std::string& except, const std::string& except_too) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& id) { return id != except && id != except_too; });
}

void References::Forget(const std::string& identity) {
  auto it = names_of_.find(identity);
  if (it == names_of_.end()) return;
  for (const std::string& name : it->second) {
    auto by = by_name_.find(name);
    if (by != by_name_.end()) by->second.erase(identity);
  }
  names_of_.erase(it);
}

void Updater::SweepCandidates(std::vector<Candidate>& gone, std::vector<Candidate>& scalar_types) const {
  const std::string& link = gen_.link();
  const auto& scalars = OrEmpty(gen_.schema().ScalarTypes.Val);
  const auto& object_types = OrEmpty(gen_.schema().ObjectTypes.Val);
  for (const auto& [scalar, names] : retyped_) {
    if (!IsBuiltinScalar(names.first)) scalar_types.push_back({"ScalarType:" + names.first, "", "", scalar});
  }
  for (const std::string& name : lost_) {
    if (index_.Loaded("ScalarType:" + name)) scalar_types.push_back({"ScalarType:" + name, "", "", ""});
  }
  for (const md::SubgraphObject* rep : index_.LoadedOfKind("DataConnectorScalarRepresentation")) {
    const md::DefinitionClass& d = rep->Definition.Val;
    const std::string scalar = TextOf(d.DataConnectorScalarType);
    if (TextOf(d.DataConnectorName) != link || scalars.count(scalar)) continue;
    gone.push_back({Identity(*rep),
                    fmt::format("DataConnectorScalarRepresentation of connector scalar type {}", Quote(scalar)),
                    fmt::format("DataConnectorLink {} no longer has connector scalar type {}", Quote(link),
                                Quote(scalar)),
                    scalar});
    const std::string rep_name = TextOf(d.Representation);
    if (!IsBuiltinScalar(rep_name)) scalar_types.push_back({"ScalarType:" + rep_name, "", "", scalar});
  }
  for (const md::SubgraphObject* type : index_.LoadedOfKind("ObjectType")) {
    std::string lacking;
    bool kept = false;
    for (const auto& m : ItemsOf(type->Definition.Val.DataConnectorTypeMapping)) {
      if (m.DataConnectorName.Val != link) continue;
      if (object_types.count(m.DataConnectorObjectType.Val)) kept = true;
      if (lacking.empty()) lacking = m.DataConnectorObjectType.Val;
    }
    if (kept || lacking.empty()) continue;
    const std::string name = TextOf(type->Definition.Val.Name);
    gone.push_back({Identity(*type), fmt::format("ObjectType {}", Quote(name)),
                    fmt::format("DataConnectorLink {} no longer has connector object type {}", Quote(link),
                                Quote(lacking)),
                    lacking});
  }
}

Result<bool> Updater::RemoveDocument(const std::string& identity, References& refs) {
  auto at = Locate(identity);
  if (!at.ok()) return at.error();
  if (!at->def) return false;
  for (const NodePtr& doc : at->editor->documents()) {
    if (get(doc, "definition") != at->def) continue;
    if (Error err = at->editor->RemoveDocument(doc)) return err;
    files_.MarkChanged(at->path);
    refs.Forget(identity);
    return true;
  }
  return false;
}

bool Updater::ToolWroteGone(const Candidate& c, const NodePtr& def) const {
  if (c.identity.rfind("ObjectType:", 0) != 0) return ToolWroteRepresentation(def, c.scalar);
  const std::string name = scalar_of(get(def, "name"));
  return only_keys(def, {"name", "fields", "description", "graphql", "dataConnectorTypeMapping"}) &&
         items_of(get(def, "dataConnectorTypeMapping")).size() == 1 &&
         gen_.Picked({Space::Type, Space::GraphQLType}, name, TypeName(c.scalar)) &&
         scalar_of(get(get(def, "graphql"), "typeName")) == name;
}

void Updater::ScalarTypesOf(const std::string& object_type, std::vector<Candidate>& scalar_types) const {
  const md::SubgraphObject* obj = index_.Loaded(object_type);
  if (!obj) return;
  const auto& scalars = OrEmpty(gen_.schema().ScalarTypes.Val);
  for (const auto& f : ItemsOf(obj->Definition.Val.Fields_)) {
    const std::string t = named_in(f.Type.Val);
    if (IsBuiltinScalar(t) || !index_.Loaded("ScalarType:" + t)) continue;
    std::string scalar;
    for (const auto& [connector, unused] : scalars) {
      if (gen_.Picked({Space::Type, Space::GraphQLType}, t, TypeName(connector))) scalar = connector;
    }
    if (!scalar.empty()) scalar_types.push_back({"ScalarType:" + t, "", "", scalar});
  }
}

Error Updater::SweepGone(const std::vector<Candidate>& gone, std::vector<Candidate>& scalar_types,
                         References& refs) {
  std::set<std::string> removed, kept;
  // Removing one document may leave another unnamed: until nothing more goes.
  for (bool again = true; again;) {
    again = false;
    for (const Candidate& c : gone) {
      if (removed.count(c.identity) || kept.count(c.identity)) continue;
      auto at = Locate(c.identity);
      if (!at.ok()) return at.error();
      if (!at->def) continue;
      if (!ToolWroteGone(c, at->def)) {
        kept.insert(c.identity);
        notes_.push_back(fmt::format("kept {}: {}; the tool did not write it", c.what, c.why));
        continue;
      }
      const bool object_type = c.identity.rfind("ObjectType:", 0) == 0;
      const std::string name = scalar_of(get(at->def, "name"));
      // Named elsewhere: known once it can no longer change, as other removals may unname it.
      if (object_type && refs.Named(name, c.identity, "TypePermissions:" + name)) continue;
      auto gone_now = RemoveDocument(c.identity, refs);
      if (!gone_now.ok()) return gone_now.error();
      removed.insert(c.identity);
      if (object_type && index_.Loaded("TypePermissions:" + name)) {
        auto perms = RemoveDocument("TypePermissions:" + name, refs);
        if (!perms.ok()) return perms.error();
      }
      notes_.push_back(fmt::format("removed {}: {}", c.what, c.why));
      // The ScalarTypes its fields held may have lost their last user.
      if (object_type) ScalarTypesOf(c.identity, scalar_types);
      again = true;
    }
  }
  for (const Candidate& c : gone) {
    if (removed.count(c.identity) || kept.count(c.identity)) continue;
    notes_.push_back(fmt::format("kept {}: {}; other documents name it", c.what, c.why));
  }
  return nullptr;
}

Error Updater::SweepScalarTypes(const std::vector<Candidate>& scalar_types, References& refs) {
  std::set<std::string> done;
  for (const Candidate& c : scalar_types) {
    if (!done.insert(c.identity).second) continue;
    auto at = Locate(c.identity);
    if (!at.ok()) return at.error();
    if (!at->def) continue;
    const std::string name = scalar_of(get(at->def, "name"));
    NodePtr graphql = get(at->def, "graphql");
    const bool tools =
        only_keys(at->def, {"name", "graphql"}) && only_keys(graphql, {"typeName"}) &&
        scalar_of(get(graphql, "typeName")) == name &&
        (c.scalar.empty() || gen_.Picked({Space::Type, Space::GraphQLType}, name, TypeName(c.scalar)));
    if (!tools || refs.Named(name, c.identity, "TypePermissions:" + name)) continue;
    auto gone = RemoveDocument(c.identity, refs);
    if (!gone.ok()) return gone.error();
    if (*gone) notes_.push_back(fmt::format("removed ScalarType {}: nothing names it any more", Quote(name)));
  }
  return nullptr;
}

Error Updater::Sweep(const std::vector<std::pair<const md::SubgraphObject*, std::string>>& loaded) {
  std::vector<Candidate> gone, scalar_types;
  SweepCandidates(gone, scalar_types);
  if (gone.empty() && scalar_types.empty()) return nullptr;
  References refs;
  if (Error err = refs.Build(loaded, files_, made_)) return err;
  if (Error err = SweepGone(gone, scalar_types, refs)) return err;
  return SweepScalarTypes(scalar_types, refs);
}

Error Updater::Refused() const {
  if (refusals_.empty()) return nullptr;
  std::string text = "nothing was written:";
  for (const auto& r : refusals_) text += "\n  " + r;
  return common::New(text);
}

Error Updater::AppendNewDocuments() {
  bool any = false;
  for (const GeneratedDoc& doc : made_) {
    if (doc.existed) continue;
    auto node = DocumentNode(doc.obj);
    if (!node.ok()) return node.error();
    auto ed = files_.Load(entity_file_);
    if (!ed.ok()) return ed.error();
    if (Error err = (*ed)->AddDocument(*node)) return err;
    any = true;
  }
  if (any) files_.MarkChanged(entity_file_);
  made_.clear();
  return nullptr;
}

Error Updater::Model(const md::SubgraphObject& model, const std::string& collection) {
  gen_.Begin();
  if (Error err = RefreshRepresentations()) return err;
  const md::SchemaResponse& schema = gen_.schema();
  const md::CollectionInfo* coll = nullptr;
  for (const auto& c : OrEmpty(schema.Collections.Val)) {
    if (c.Name.Val == collection && !coll) coll = &c;
  }
  const std::string& link = gen_.link();
  if (!coll) {
    return common::New(fmt::format("collection {} not found in DataConnectorLink {}", Quote(collection), Quote(link)));
  }
  const std::string& row_type = coll->Type.Val;
  if (!OrEmpty(schema.ObjectTypes.Val).count(row_type)) {
    return common::New(fmt::format("the type {} of collection {} is not an object type of DataConnectorLink {}",
                                   Quote(row_type), Quote(collection), Quote(link)));
  }
  const md::DefinitionClass& d = model.Definition.Val;
  // A Model whose ObjectType maps another connector object type of the link than its collection's
  // rows have now follows the rows: to their ObjectType, made when the subgraph has none.
  std::string type_name = TextOf(d.ObjectType);
  const md::SubgraphObject* old_type = index_.Loaded("ObjectType:" + type_name);
  if (old_type && !MapsLink(old_type->Definition.Val, link)) {
    if (Error err = RestoreMapping(TextOf(d.Name), *old_type, *coll)) return err;
    old_type = index_.Loaded("ObjectType:" + type_name);
  }
  const bool moved = old_type && MapsLink(old_type->Definition.Val, link) &&
                     !MapsConnectorType(old_type->Definition.Val, link, row_type);
  if (moved) {
    auto next = gen_.ObjectTypeOf(row_type, made_);
    if (!next.ok()) return common::Errorf("collection {}: {}", Quote(collection), next.error());
    type_name = *next;
  }
  // The row type, and with it every Model and filter type on it, then the types it reaches.
  auto change = RefreshObjectType(type_name, row_type);
  if (!change.ok()) return common::Errorf("collection {}: {}", Quote(collection), change.error());
  std::set<std::string> done = {row_type};
  if (Error err = RefreshReached(done)) return common::Errorf("collection {}: {}", Quote(collection), err);

  auto at = Locate(Identity(model));
  if (!at.ok()) return at.error();
  if (at->def) {
    const NodePtr& def = at->def;
    yaml::Editor& ed = *at->editor;
    bool changed = false;
    if (moved) {
      if (Error err = FollowRowType(model, *at, *old_type, type_name, *coll, *change, changed)) {
        return common::Errorf("collection {}: {}", Quote(collection), err);
      }
    }
    auto args = RefreshArguments(def, ed, coll->Arguments, changed);
    if (!args.ok()) return common::Errorf("collection {}: {}", Quote(collection), args.error());
    // The arguments' input type is there exactly when arguments are.
    NodePtr graphql = get(def, "graphql");
    if (!is_absent(graphql) && graphql->kind == Kind::Mapping) {
      const bool has_type = !is_absent(get(graphql, "argumentsInputType"));
      if (args->after > 0 && !has_type) {
        std::string name = gen_.Pick({Space::GraphQLType}, TextOf(d.Name) + "Arguments",
                                     fmt::format("the arguments type of Model {}", Quote(TextOf(d.Name))));
        if (Error err = ed.Set(graphql, "argumentsInputType", yaml::NewScalar(name))) return err;
        changed = true;
      } else if (args->after == 0 && get(graphql, "argumentsInputType")) {
        auto gone = drop_key(ed, def, "graphql", "argumentsInputType");
        if (!gone.ok()) return gone.error();
        changed = *gone || changed;
      }
    }
    if (changed) files_.MarkChanged(at->path);
  }
  if (Error err = RefreshReached(done)) return common::Errorf("collection {}: {}", Quote(collection), err);
  if (Error err = Refused()) return err;
  for (auto& note : gen_.TakeNotes()) notes_.push_back(std::move(note));
  return AppendNewDocuments();
}

Error Updater::Command(const md::SubgraphObject& command, const std::string& target) {
  gen_.Begin();
  if (Error err = RefreshRepresentations()) return err;
  const md::SchemaResponse& schema = gen_.schema();
  const md::SrcInfo<md::Map<md::ArgumentInfo>>* args = nullptr;
  const md::Type* result = nullptr;
  const char* what = "function";
  auto find = [&](const auto& list, const char* kind) {
    for (const auto& f : OrEmpty(list)) {
      if (f.Name.Val != target || args) continue;
      args = &f.Arguments;
      result = &f.ResultType.Val;
      what = kind;
    }
  };
  find(schema.Functions.Val, "function");
  find(schema.Procedures.Val, "procedure");
  if (!args) {
    return common::New(fmt::format("function or procedure {} not found in DataConnectorLink {}", Quote(target),
                                   Quote(gen_.link())));
  }
  auto at = Locate(Identity(command));
  if (!at.ok()) return at.error();
  if (at->def) {
    const NodePtr& def = at->def;
    yaml::Editor& ed = *at->editor;
    bool changed = false;
    auto output = gen_.TypeText(*result, made_);
    if (!output.ok()) return common::Errorf("{} {}: result type: {}", what, Quote(target), output.error());
    auto set = SetType(ed, def, "outputType", *output);
    if (!set.ok()) return set.error();
    changed = *set || changed;
    auto count = RefreshArguments(def, ed, *args, changed);
    if (!count.ok()) return common::Errorf("{} {}: {}", what, Quote(target), count.error());
    if (changed) files_.MarkChanged(at->path);
  }
  // The types the output and the arguments reach, and with them every Model and filter type on
  // them.
  std::set<std::string> done;
  if (Error err = RefreshReached(done)) return common::Errorf("{} {}: {}", what, Quote(target), err);
  if (Error err = Refused()) return err;
  for (auto& note : gen_.TakeNotes()) notes_.push_back(std::move(note));
  return AppendNewDocuments();
}

}  // namespace vyx::iterationcli
