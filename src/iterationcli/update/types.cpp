/*
 * Brings an ObjectType's document in line with the connector object type it maps, then pushes the
 * difference through the permissions, Models and boolean expression types that name its fields.
 * TypeChange is the record the steps share: FollowColumns and NewFieldsOf fill it, and EditFields,
 * NoteFields and CarryThrough read it, so they must run in that order. Fields and their columns
 * are read from the loaded definition, while edits go to the located YAML nodes, whose files are
 * then marked changed. Notes and refusals gather in the Run. RefreshReached repeats the refresh
 * until the generator reaches no connector type that is not done.
 */
#include "iterationcli/update/types.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/base/quote.h"
#include "iterationcli/check.h"
#include "iterationcli/edit.h"
#include "iterationcli/values.h"

namespace vyx::iterationcli::update {

using common::Quote;
using yaml::Kind;
using yaml::Node;

namespace {

// The fields a unique lookup's key names.
std::vector<std::string> LookupIds(const NodePtr& item) {
  // The order of the key is kept, because UniqueRootField is given the ids as a list; callers that
  // compare keys turn them into a set first.
  std::vector<std::string> ids;
  for (const NodePtr& id : items_of(get(item, "uniqueIdentifier"))) ids.push_back(scalar_of(id));
  return ids;
}

// What a unique lookup of the Model is, for a note naming a root field chosen in place of a taken
// one.
std::string LookupWhat(const std::string& model_name) {
  return fmt::format("a unique lookup of Model {}", Quote(model_name));
}

}  // namespace

// Matches by column, not by field name, so a renamed field still counts as the field of its
// column. Say the columns are email, full_name and id, the only field is id, and the mapping still
// holds name -> full_name from a deleted field: `columns` becomes email and full_name, full_name
// gets back the name "name", and a name for email is derived with id and name taken.
TypeRefresh::NewColumns TypeRefresh::NewColumnsOf(const md::DefinitionClass& type, const std::string& connector_type,
                                                  const Columns& columns, const FieldColumns& fields) const {
  const std::string& link = run_.gen.link();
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
  // Starts from the fields as loaded, including those whose column is gone, so a new field cannot
  // take the name of one removed in the same run and `removed` and `added` never share a name.
  std::set<std::string> taken = field_names;
  for (const auto& [key, column] : MappedColumns(type, link, connector_type)) {
    // The entry of a field that still exists: its name is in `taken` already and its column is not
    // free.
    if (field_names.count(key)) continue;
    const bool fresh_column = std::find(out.columns.begin(), out.columns.end(), column) != out.columns.end();
    // The name comes back only if its column still exists without a field and FieldName leaves the
    // name as it is. When two left entries map the same column, the first one gives the name and
    // the second is merely reserved.
    if (fresh_column && FieldName(key) == key && !restored.count(column)) restored.emplace(column, key);
    // Reserved even when not restored, for instance when the entry's column is gone too: the entry
    // stays in the mapping, and a new field of that name would need the same key there.
    taken.insert(key);
  }
  std::vector<std::string> unnamed;
  for (const auto& column : out.columns) {
    if (!restored.count(column)) unnamed.push_back(column);
  }
  // Restored columns are left out of the derivation, but their names are in `taken`, so a derived
  // name has to avoid them.
  out.names = DeriveNames(unnamed, taken);
  for (const auto& [column, name] : restored) {
    out.names.insert({column, name});
    out.restored.insert(column);
  }
  return out;
}

// Works out the new columns from the loaded definition before any edit, then retypes, adds, drops
// and carries the result on. An error from any step ends the refresh at once, without the steps
// after it.
Result<TypeChange> TypeRefresh::RefreshObjectType(const std::string& name, const std::string& connector_type) {
  TypeChange change;
  const std::string id = "ObjectType:" + name;
  const md::SubgraphObject* loaded = run_.index.Loaded(id);
  const auto& object_types = OrEmpty(run_.gen.schema().ObjectTypes.Val);
  auto ot_it = object_types.find(connector_type);
  const std::string& link = run_.gen.link();
  // Nothing to refresh: no such document, no such connector type in the schema, or a type that
  // does not map it. The change goes back with `known` still unset, which tells this from a
  // refresh that found no difference.
  if (!loaded || ot_it == object_types.end() || !MapsConnectorType(loaded->Definition.Val, link, connector_type)) {
    return change;
  }
  auto at = run_.Locate(id);
  if (!at.ok()) return at.error();
  if (!at->def) return change;
  // From here on, empty sets in the change mean that nothing differs, not that the type was passed
  // over.
  change.known = true;
  const Columns& columns = OrEmpty(ot_it->second.Fields_.Val);
  const FieldColumns fields = ColumnsOfFields(loaded->Definition.Val, link, connector_type);
  const NewColumns fresh = NewColumnsOf(loaded->Definition.Val, connector_type, columns, fields);
  // Has to come before EditFields, which drops by the `removed` set filled here.
  auto retyped = FollowColumns(*at, connector_type, columns, fields, change);
  if (!retyped.ok()) return retyped.error();
  auto added = NewFieldsOf(connector_type, columns, fresh, change);
  if (!added.ok()) return added.error();
  auto edited = EditFields(*at, connector_type, change, std::move(*added));
  if (!edited.ok()) return edited.error();
  // One mark covers both kinds of edit: a type text replaced in place, or fields and mapping
  // entries dropped or added.
  if (*retyped || *edited) run_.files.MarkChanged(at->path);
  NoteFields(name, connector_type, fields, change);
  // Needs the finished change: the removed fields, the added ones, and the field of each column
  // for the unique lookups.
  if (Error err = CarryThrough(name, connector_type, change)) return err;
  return change;
}

// Retypes in place but leaves the nodes of gone fields where they are; EditFields takes them out
// later. The result is true only for a retyped field, so a field that is merely gone does not set
// it.
Result<bool> TypeRefresh::FollowColumns(const Located& at, const std::string& connector_type, const Columns& columns,
                                        const FieldColumns& fields, TypeChange& change) {
  bool changed = false;
  const NodePtr fields_node = get(at.def, "fields");
  for (const auto& [field, column] : fields) {
    auto c = columns.find(column);
    if (c == columns.end()) {
      change.removed.insert(field);
      // The column is kept beside the field because a refusal over a filter has to name it.
      change.removed_columns.emplace(field, column);
      continue;
    }
    // When two fields map the same column, the first stands for it, and unique lookups on that
    // column use that field.
    change.field_of_column.emplace(column, field);
    auto type = run_.gen.TypeText(c->second.Type.Val, run_.made);
    if (!type.ok()) {
      return common::Errorf("field {} of object type {}: {}", Quote(column), Quote(connector_type), type.error());
    }
    NodePtr item = item_with(fields_node, "name", field);
    if (!item) continue;
    // Must be read before SetType below overwrites the text: it tells whether the field held a
    // scalar until now.
    const bool was = run_.NamesScalar(scalar_of(get(item, "type")));
    const bool is = run_.gen.IsScalar(c->second.Type.Val);
    // A column that went from a scalar to an object type puts its field in `not_scalar`, so it
    // leaves the orderable and comparable lists; the other way round it joins `now_scalar` and is
    // added to them.
    if (was && !is) change.not_scalar.insert(field);
    if (!was && is) change.now_scalar.push_back(field);
    auto set = run_.SetType(*at.editor, item, "type", *type);
    if (!set.ok()) return set.error();
    changed = *set || changed;
  }
  // The nodes of gone fields are still in place and were not retyped above, so their type text is
  // what the document held. After EditFields it could no longer be read here.
  for (const NodePtr& item : items_of(fields_node)) {
    if (change.removed.count(scalar_of(get(item, "name")))) run_.Lost(scalar_of(get(item, "type")));
  }
  return changed;
}

// Builds nodes without touching the document; EditFields puts them in. A field and its mapping
// entry are made in the same pass under the same name, so neither can be added without the other.
Result<TypeRefresh::NewFields> TypeRefresh::NewFieldsOf(const std::string& connector_type, const Columns& columns,
                                                        const NewColumns& fresh, TypeChange& change) {
  NewFields out;
  for (const auto& column : fresh.columns) {
    // `fresh` must have been computed from these same columns: `at` throws for a column that is
    // not among them.
    const md::ObjectField& cf = columns.at(column);
    auto type = run_.gen.TypeText(cf.Type.Val, run_.made);
    if (!type.ok()) {
      return common::Errorf("field {} of object type {}: {}", Quote(column), Quote(connector_type), type.error());
    }
    md::ObjectFieldDefinition f;
    f.Name.Val = fresh.names.at(column);
    // A restored name is the document's own, taken from its mapping, so it is not reported as a
    // name chosen for the column.
    if (!fresh.restored.count(column)) {
      run_.gen.NoteFieldName(column,
                             fmt::format("column {} of connector object type {}", Quote(column), Quote(connector_type)),
                             f.Name.Val, "field");
    }
    f.Type.Val = *type;
    if (cf.Description && !cf.Description.ValueIsNull()) f.Description.Set(cf.Description->Val);
    auto node = node_of(f);
    if (!node.ok()) return node.error();
    out.fields.push_back(*node);
    md::FieldMappingValue m;
    m.Column.Val.Name.Val = column;
    auto mapping = node_of(m);
    if (!mapping.ok()) return mapping.error();
    out.mapping.emplace_back(f.Name.Val, *mapping);
    change.added.push_back(f.Name.Val);
    // New scalar fields join the retyped ones in this list, so the later steps need just one list
    // of what to add to orderable and comparable fields.
    if (run_.gen.IsScalar(cf.Type.Val)) change.now_scalar.push_back(f.Name.Val);
    // Lets a uniqueness constraint on a column that has just got its field yield a lookup in this
    // same refresh.
    change.field_of_column.emplace(column, f.Name.Val);
  }
  return out;
}

// Takes `add` by value because its nodes are moved into the document: they can be placed once.
Result<bool> TypeRefresh::EditFields(const Located& at, const std::string& connector_type, const TypeChange& change,
                                     NewFields add) {
  yaml::Editor& ed = *at.editor;
  auto drop_field = [&](const NodePtr& item) { return change.removed.count(scalar_of(get(item, "name"))) > 0; };
  auto fields_edit = edit_sequence(ed, at.def, "fields", drop_field, std::move(add.fields));
  if (!fields_edit.ok()) return fields_edit.error();
  bool changed = *fields_edit;
  for (const NodePtr& m : items_of(get(at.def, "dataConnectorTypeMapping"))) {
    // Mapping entries for other links or other connector types are left alone, since the gone and
    // new columns belong to this one.
    if (scalar_of(get(m, "dataConnectorName")) != run_.gen.link() ||
        scalar_of(get(m, "dataConnectorObjectType")) != connector_type) {
      continue;
    }
    auto mapping_edit = edit_mapping(ed, m, "fieldMapping", change.removed, std::move(add.mapping));
    if (!mapping_edit.ok()) return mapping_edit.error();
    changed = *mapping_edit || changed;
    // The new entries were moved into this mapping, so a second match would have none left to
    // gain.
    break;
  }
  return changed;
}

// Walks the fields as loaded because the document has already lost the removed ones, and these
// pairs still tell which column each had. Retyped fields get no note here.
void TypeRefresh::NoteFields(const std::string& name, const std::string& connector_type, const FieldColumns& fields,
                             const TypeChange& change) {
  for (const auto& [field, column] : fields) {
    if (change.removed.count(field)) {
      run_.notes.push_back(
          fmt::format("removed field {} from ObjectType {}: DataConnectorLink {} has no column {} in "
                      "connector object type {}",
                      Quote(field), Quote(name), Quote(run_.gen.link()), Quote(column), Quote(connector_type)));
    }
  }
  for (const auto& field : change.added) {
    run_.notes.push_back(fmt::format("added field {} to ObjectType {}", Quote(field), Quote(name)));
  }
}

// Permissions are given the change itself, while Models and filter types also get the wider `drop`
// set. A field that turned from a scalar into an object stays an allowed field, though nothing can
// order or compare by it.
Error TypeRefresh::CarryThrough(const std::string& name, const std::string& connector_type, const TypeChange& change) {
  if (Error err = CarryToPermissions(name, change)) return err;
  // What orders and compares by a field that is gone or no longer a scalar goes; fields new or
  // turned into scalars are added where the tool writes them, for this link's connector type.
  std::set<std::string> drop = change.removed;
  // With `removed` {a} and `not_scalar` {b}, `drop` is {a, b}: both leave the orderable and
  // comparable lists, but only a leaves the allowed fields.
  drop.insert(change.not_scalar.begin(), change.not_scalar.end());
  for (const md::SubgraphObject* model : run_.index.LoadedOfKind("Model")) {
    if (TextOf(model->Definition.Val.ObjectType) != name) continue;
    if (Error err = RefreshModelLists(*model, connector_type, change, drop)) return err;
    // Adds refusals instead of returning an error, so the remaining Models are still looked at and
    // their filters reported in the same run.
    RefuseFiltersComparingGone(*model, connector_type, change);
  }
  return CarryToFilterTypes(name, connector_type, change, drop);
}

Error TypeRefresh::CarryToPermissions(const std::string& name, const TypeChange& change) {
  // Every role's allowed fields lose the gone fields; "admin" gets the new ones.
  const std::string perm_id = "TypePermissions:" + name;
  // A change that only retypes fields stops here, as the set of field names is the same.
  if (!run_.index.Loaded(perm_id) || (change.removed.empty() && change.added.empty())) return nullptr;
  auto perm = run_.Locate(perm_id);
  if (!perm.ok()) return perm.error();
  bool perm_changed = false;
  for (const NodePtr& role : items_of(get(perm->def, "permissions"))) {
    NodePtr output = get(role, "output");
    if (is_absent(output)) continue;
    // Built anew for each role, since the nodes are moved into that role's list. Roles other than
    // "admin" pass an empty list and can only lose fields.
    std::vector<NodePtr> add;
    if (scalar_of(get(role, "role")) == "admin") {
      for (const auto& field : change.added) add.push_back(yaml::NewScalar(field));
    }
    auto drop = [&](const NodePtr& item) { return change.removed.count(scalar_of(item)) > 0; };
    auto allowed_edit = edit_sequence(*perm->editor, output, "allowedFields", drop, std::move(add));
    if (!allowed_edit.ok()) return allowed_edit.error();
    perm_changed = *allowed_edit || perm_changed;
  }
  if (perm_changed) run_.files.MarkChanged(perm->path);
  return nullptr;
}

void TypeRefresh::RefuseFiltersComparingGone(const md::SubgraphObject& model, const std::string& connector_type,
                                             const TypeChange& change) {
  const std::string model_name = TextOf(model.Definition.Val.Name);
  const md::SubgraphObject* perms = run_.index.Loaded("ModelPermissions:" + model_name);
  // A Model without a ModelPermissions document gives an empty list, so there is nothing to
  // refuse.
  for (const auto& p : perms ? ItemsOf(perms->Definition.Val.Permissions) : std::vector<md::Permission>()) {
    if (!p.Select || p.Select.ValueIsNull()) continue;
    // Kept per role: a filter that compares the same gone field twice gives one refusal, while two
    // roles comparing it give one each.
    std::set<std::string> named;
    for (const auto& field : FieldsComparedBy(p.Select->Val)) {
      auto gone = change.removed_columns.find(field);
      if (gone == change.removed_columns.end() || !named.insert(field).second) continue;
      run_.refusals.push_back(fmt::format(
          "column {} of connector object type {} is gone from DataConnectorLink {}, and the filter of role {} of "
          "Model {} compares its field {}: change the filter first",
          Quote(gone->second), Quote(connector_type), Quote(run_.gen.link()), Quote(p.Role.Val), Quote(model_name),
          Quote(field)));
    }
  }
}

Error TypeRefresh::CarryToFilterTypes(const std::string& name, const std::string& connector_type,
                                      const TypeChange& change, const std::set<std::string>& drop) {
  const std::string& link = run_.gen.link();
  for (const md::SubgraphObject* filter : run_.index.LoadedOfKind("ObjectBooleanExpressionType")) {
    const md::DefinitionClass& d = filter->Definition.Val;
    if (TextOf(d.ObjectType) != name) continue;
    const bool ours = TextOf(d.DataConnectorName) == link && TextOf(d.DataConnectorObjectType) == connector_type;
    // Drops apply to every boolean expression type on the ObjectType, whichever link it is for,
    // but additions only to this link's. With `drop` empty and one new scalar field, a filter type
    // of another link is passed over before its file is located.
    if (drop.empty() && (!ours || change.now_scalar.empty())) continue;
    auto at = run_.Locate(Identity(*filter));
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
    if (*edit) run_.files.MarkChanged(at->path);
  }
  return nullptr;
}

// Drops apply to any Model on the type. Additions, and lookups derived from constraints, need
// `coll`, which stays null when the Model's source is another link, its collection is not in the
// schema, or that collection has rows of another type.
Error TypeRefresh::RefreshModelLists(const md::SubgraphObject& model, const std::string& connector_type,
                                     const TypeChange& change, const std::set<std::string>& drop) {
  auto at = run_.Locate(Identity(model));
  if (!at.ok()) return at.error();
  if (!at->def) return nullptr;
  const NodePtr& def = at->def;
  yaml::Editor& ed = *at->editor;
  // The Model's collection, when it is one of this link's with rows of this connector type: then
  // its lists are what the tool writes for it.
  const md::CollectionInfo* coll = nullptr;
  const md::DefinitionClass& d = model.Definition.Val;
  const md::Source* source = d.Source && !d.Source.ValueIsNull() ? d.Source->Val.Source.get() : nullptr;
  if (source && source->DataConnectorName.Val == run_.gen.link() && source->Collection &&
      !source->Collection.ValueIsNull()) {
    for (const auto& c : OrEmpty(run_.gen.schema().Collections.Val)) {
      // The row type must match too, because `now_scalar` and `field_of_column` were worked out
      // for this connector type. The first match is kept.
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
  // Called even when no field was dropped or added, because the collection's uniqueness
  // constraints can differ while its columns are the same. It shares `changed`, so the file is
  // marked once for both lists.
  if (Error err = RefreshUniques(TextOf(d.Name), def, ed, coll, change, changed)) return err;
  if (changed) run_.files.MarkChanged(at->path);
  return nullptr;
}

// Sorts the lookups into kept and stale, lets stale ones take over constraint keys that have no
// lookup, drops the rest and adds what is still missing. With constraints on email, slug and code,
// a kept lookup by email and a stale one by id, the stale one takes the first uncovered key, say
// slug, and a lookup by code is added.
Error TypeRefresh::RefreshUniques(const std::string& model_name, const NodePtr& def, yaml::Editor& ed,
                                  const md::CollectionInfo* coll, const TypeChange& change, bool& changed) {
  NodePtr graphql = get(def, "graphql");
  // A Model without a graphql mapping has no lookups to follow, and none is made for it.
  if (is_absent(graphql) || graphql->kind != Kind::Mapping) return nullptr;
  Lookups l = DerivedLookups(coll, change);
  FindStale(graphql, model_name, coll, change, l);
  // Must run before the loop below: it marks the keys that stale lookups take over as covered, and
  // without that they would be added a second time.
  if (Error err = FollowStale(ed, model_name, coll, change, l, changed)) return err;
  std::vector<NodePtr> add;
  const std::string list_root = RootFieldName(model_name);
  for (const auto& ids : l.derived) {
    // The insert both tests and claims the key, so a key already served by a kept or reused lookup
    // gets no new one.
    if (!l.covered.insert(UniqueKey(ids.begin(), ids.end())).second) continue;
    md::SelectUniqueGraphQlDefinition u;
    u.QueryRootField.Val = run_.gen.Pick({Space::QueryField}, UniqueRootField(list_root, ids), LookupWhat(model_name));
    u.UniqueIdentifier.Val = ids;
    auto node = node_of(u);
    if (!node.ok()) return node.error();
    add.push_back(*node);
  }
  // Matches by node, not by key, so of two lookups with the same key just the one marked goes.
  auto drop = [&](const NodePtr& item) { return l.dropped.count(item.get()) > 0; };
  auto edit = edit_sequence(ed, graphql, "selectUniques", drop, std::move(add));
  if (!edit.ok()) return edit.error();
  changed = *edit || changed;
  // Without lookups the key goes, as a fresh add leaves it out.
  if (*edit && items_of(get(graphql, "selectUniques")).empty()) {
    // Reached only after an edit of the list in this call; a list that was already empty and
    // needed no edit stays as it is.
    auto gone = drop_key(ed, def, "graphql", "selectUniques");
    if (!gone.ok()) return gone.error();
  }
  return nullptr;
}

// With no collection nothing is derived, so FindStale tests only for gone fields and FollowStale
// has no key to offer and drops what is stale.
TypeRefresh::Lookups TypeRefresh::DerivedLookups(const md::CollectionInfo* coll, const TypeChange& change) {
  Lookups l;
  if (!coll) return l;
  for (const auto& [constraint, uc] : OrEmpty(coll->UniquenessConstraints.Val)) {
    auto ids = UniqueFields(uc, change.field_of_column);
    // Keys count as equal whatever the order of their fields: constraints giving [a, b] and [b, a]
    // yield one lookup, with the order of the first.
    if (!ids.empty() && l.derived_keys.insert(UniqueKey(ids.begin(), ids.end())).second) {
      l.derived.push_back(std::move(ids));
    }
  }
  return l;
}

void TypeRefresh::FindStale(const NodePtr& graphql, const std::string& model_name, const md::CollectionInfo* coll,
                            const TypeChange& change, Lookups& l) const {
  const std::string list_root = RootFieldName(model_name);
  // Whether a key holds every field of a constraint's key: it is unique then.
  auto unique = [&](const UniqueKey& key) {
    // `std::includes` needs both ranges sorted, which the sets ensure. With a constraint on {id},
    // the key {id, tenant} passes and {tenant} does not.
    return std::any_of(l.derived_keys.begin(), l.derived_keys.end(),
                       [&](const UniqueKey& k) { return std::includes(key.begin(), key.end(), k.begin(), k.end()); });
  };
  for (const NodePtr& item : items_of(get(graphql, "selectUniques"))) {
    auto ids = LookupIds(item);
    UniqueKey key(ids.begin(), ids.end());
    bool gone = std::any_of(ids.begin(), ids.end(), [&](const std::string& f) { return change.removed.count(f); });
    // Compared with the name for the lookup's present key, so it has to be asked before
    // FollowStale changes that key.
    bool tools =
        run_.gen.Picked({Space::QueryField}, scalar_of(get(item, "queryRootField")), UniqueRootField(list_root, ids));
    // With a constraint on {id}, a lookup by id and tenant stays if its root field is the user's
    // own name, since it is still unique, and is stale if the name is the tool's. A lookup by
    // exactly id stays in both cases, unless id is gone.
    if (gone || (coll && !l.derived_keys.count(key) && (tools || !unique(key)))) {
      l.stale.push_back(item);
    } else {
      // Covers just its own key: a kept lookup by id and tenant does not stand in for the
      // constraint on id, which still gets a lookup.
      l.covered.insert(key);
    }
  }
}

Error TypeRefresh::FollowStale(yaml::Editor& ed, const std::string& model_name, const md::CollectionInfo* coll,
                               const TypeChange& change, Lookups& l, bool& changed) {
  const std::string list_root = RootFieldName(model_name);
  for (const NodePtr& item : l.stale) {
    // Pairs in order: the first stale lookup takes the first derived key without a lookup, the
    // next one the key after it. With two stale lookups and one free key, the second goes.
    auto next = std::find_if(l.derived.begin(), l.derived.end(),
                             [&](const auto& ids) { return !l.covered.count(UniqueKey(ids.begin(), ids.end())); });
    if (next == l.derived.end()) {
      l.dropped.insert(item.get());
      NoteLookupRemoved(item, model_name, coll, change);
      continue;
    }
    // Claimed at once, so that the next stale lookup does not pick the same key.
    l.covered.insert(UniqueKey(next->begin(), next->end()));
    // Read before the Replace below: the test of the root field needs the name that belonged to
    // the old key, and the item may no longer give it afterwards.
    std::vector<std::string> old_ids = LookupIds(item);
    std::string root = scalar_of(get(item, "queryRootField"));
    if (Error err = ed.Replace(get(item, "uniqueIdentifier"), text_list(*next))) return err;
    // A root field the user renamed fails this test and keeps its name; only the key under it
    // changes.
    if (run_.gen.Picked({Space::QueryField}, root, UniqueRootField(list_root, old_ids))) {
      std::string fresh = run_.gen.Pick({Space::QueryField}, UniqueRootField(list_root, *next), LookupWhat(model_name));
      auto set = set_text(ed, item, "queryRootField", fresh);
      if (!set.ok()) return set.error();
    }
    // Set here because this edits an item in place, and the caller's later edit of the list
    // reports only its own work.
    changed = true;
  }
  return nullptr;
}

void TypeRefresh::NoteLookupRemoved(const NodePtr& item, const std::string& model_name, const md::CollectionInfo* coll,
                                    const TypeChange& change) {
  std::string key, gone;
  for (const auto& id : LookupIds(item)) {
    key += (key.empty() ? "" : ", ") + Quote(id);
    if (change.removed.count(id) && gone.empty()) gone = id;
  }
  // `coll` is read only when no field of the key is gone. FindStale calls such a lookup stale only
  // if there is a collection, so the pointer is not null there.
  run_.notes.push_back(fmt::format(
      "removed unique lookup {} of Model {}: {}", Quote(scalar_of(get(item, "queryRootField"))), Quote(model_name),
      !gone.empty() ? fmt::format("its field {} is gone", Quote(gone))
                    : fmt::format("no uniqueness constraint of collection {} makes {} unique any more",
                                  Quote(coll->Name.Val), key)));
}

// Asks for the reached types again after each pass, so those first reached while refreshing others
// get their turn. Entries the caller already has in `done` are skipped. It ends because each pass
// adds its types to `done`, which are then not taken again.
Error TypeRefresh::RefreshReached(std::set<std::string>& done) {
  for (;;) {
    // Copied out before any refresh, so the loop below does not walk the generator's own
    // collection while refreshing may add to it.
    std::vector<std::pair<std::string, std::string>> todo;
    for (const auto& [connector_type, name] : run_.gen.ObjectTypesReached()) {
      if (!done.count(connector_type)) todo.emplace_back(connector_type, name);
    }
    if (todo.empty()) return nullptr;
    for (const auto& [connector_type, name] : todo) {
      done.insert(connector_type);
      // Only the error matters here, as RefreshObjectType has already carried the change through
      // the other documents.
      auto change = RefreshObjectType(name, connector_type);
      if (!change.ok()) return change.error();
    }
  }
}

}  // namespace vyx::iterationcli::update
