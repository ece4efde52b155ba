/*
 * Points a Model at the ObjectType of its collection's new row type, or gives back a link mapping
 * its ObjectType has lost. For a move, a snapshot of the new type's fields and scalars is built
 * first; the later steps read it to edit the Model's lists and filter type, then to carry roles
 * over and check filters. Edits go into loaded editors: `changed` reports those to the Model's own
 * document, while other files are marked in the run directly. Role filters that cannot follow are
 * gathered as refusals without stopping the move, so the caller must ask the run for its refusal
 * before writing.
 */
#include "iterationcli/update/row_type.h"

#include <fmt/format.h>

#include "common/base/quote.h"
#include "iterationcli/check.h"
#include "iterationcli/edit.h"
#include "iterationcli/update/types.h"
#include "iterationcli/values.h"

namespace vyx::iterationcli::update {

using common::Quote;

// The result keeps the addresses of `model` and `coll`, so both must outlive it. A known change
// supplies the fields the refreshed type has now; otherwise the generator tells which fields it
// reaches from the row type. The known case looks the row type up with `at`, which throws when the
// connector's schema lacks it.
RowTypeMove::Move RowTypeMove::MoveOf(const md::SubgraphObject& model, const md::SubgraphObject& old_type,
                                      const std::string& type_name, const md::CollectionInfo& coll,
                                      const TypeChange& change) const {
  Move m{&model, TextOf(model.Definition.Val.Name), type_name, &coll, {}, {}, {}, {}, {}};
  if (change.known) {
    const auto& columns = OrEmpty(OrEmpty(run_.gen.schema().ObjectTypes.Val).at(coll.Type.Val).Fields_.Val);
    for (const auto& [column, field] : change.field_of_column) {
      m.fields.push_back(field);
      auto c = columns.find(column);
      // A field whose column is absent from the schema stays in `fields` but not in `scalars`, so
      // it can be selected by a role yet gets no orderable or comparable entry.
      if (c != columns.end() && run_.gen.IsScalar(c->second.Type.Val)) m.scalars.push_back(field);
    }
    m.next.field_of_column = change.field_of_column;
  } else {
    for (const auto& f : run_.gen.FieldsReached(coll.Type.Val)) {
      m.fields.push_back(f.name);
      if (f.scalar) m.scalars.push_back(f.name);
      m.next.field_of_column.emplace(f.column, f.name);
    }
  }
  m.field_set.insert(m.fields.begin(), m.fields.end());
  m.scalar_set.insert(m.scalars.begin(), m.scalars.end());
  // Compared by name alone: an old type with id, name and total moving to one with id and total
  // leaves name in `removed`. A field of the same name counts as kept even when it reads another
  // column.
  for (const auto& f : ItemsOf(old_type.Definition.Val.Fields_)) {
    if (!m.field_set.count(f.Name.Val)) m.next.removed.insert(f.Name.Val);
  }
  return m;
}

Error RowTypeMove::FollowRowType(const md::SubgraphObject& model, const Located& at, const md::SubgraphObject& old_type,
                                 const std::string& type_name, const md::CollectionInfo& coll, const TypeChange& change,
                                 bool& changed) {
  const Move m = MoveOf(model, old_type, type_name, coll, change);
  auto set = set_text(*at.editor, at.def, "objectType", type_name);
  if (!set.ok()) return set.error();
  // Joined with the earlier value, so a step that alters nothing cannot reset a true that the
  // caller or a previous step has set.
  changed = *set || changed;
  run_.notes.push_back(fmt::format("Model {} follows its collection {} to connector object type {}: ObjectType {}",
                                   Quote(m.model_name), Quote(coll.Name.Val), Quote(coll.Type.Val), Quote(type_name)));
  if (Error err = MoveLists(m, at, changed)) return err;
  if (Error err = MoveFilterType(m, at, changed)) return err;
  CarryRoles(m, old_type);
  RefuseFiltersLacking(m);
  return nullptr;
}

Error RowTypeMove::MoveLists(const Move& m, const Located& at, bool& changed) {
  // True for an item whose field is no scalar of the new type. With old entries id and name and
  // new scalars id and total, it holds for name and not for id, while nodes are built below for id
  // and total.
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
  // The unique lookups are refreshed against `next`, which describes the move as if the old type
  // itself had lost and gained fields, so the same code serves a refresh in place and a move.
  return TypeRefresh(run_).RefreshUniques(m.model_name, at.def, *at.editor, m.coll, m.next, changed);
}

Error RowTypeMove::MoveFilterType(const Move& m, const Located& at, bool& changed) {
  const std::string filter = TextOf(m.model->Definition.Val.FilterExpressionType);
  // A Model without a filter type, or with one the index has not loaded, has nothing to follow
  // here and is left as it is.
  if (filter.empty() || !run_.index.Loaded("ObjectBooleanExpressionType:" + filter)) return nullptr;
  bool shared = false;
  for (const md::SubgraphObject* other : run_.index.LoadedOfKind("Model")) {
    // The Model is told from the others by address, so `model` must be the index's own object; a
    // copy would find its original in the loop and take the filter type for shared.
    if (other != m.model && TextOf(other->Definition.Val.FilterExpressionType) == filter) shared = true;
  }
  std::vector<NodePtr> comparable;
  std::vector<md::ComparableField> comparable_fields;
  // Both forms are filled from the same field in the same order: the structs go into a new filter
  // document, the nodes into an existing one.
  for (const auto& field : m.scalars) {
    comparable_fields.push_back(ComparableFieldOf(field));
    auto node = node_of(comparable_fields.back());
    if (!node.ok()) return node.error();
    comparable.push_back(*node);
  }
  // Another Model filters with it: this one gets a filter type of its own.
  if (shared) return OwnFilterType(m, at, std::move(comparable_fields), changed);
  return EditFilterType(m, filter, std::move(comparable));
}

Error RowTypeMove::OwnFilterType(const Move& m, const Located& at, std::vector<md::ComparableField> comparable,
                                 bool& changed) {
  // One name is asked for in both name spaces because it becomes the type name and the GraphQL
  // type name below. Model Orders asks for OrdersBoolExp; whatever Pick returns is also what the
  // Model is pointed at.
  std::string name = run_.gen.Pick({Space::Type, Space::GraphQLType}, m.model_name + "BoolExp",
                                   fmt::format("the filter type of Model {}", Quote(m.model_name)));
  md::SubgraphObject obj;
  obj.Kind.Val = "ObjectBooleanExpressionType";
  obj.Version.Val = "v1";
  md::DefinitionClass& f = obj.Definition.Val;
  f.Name.Set(name);
  f.ObjectType.Set(m.type_name);
  f.DataConnectorName.Set(run_.gen.link());
  f.DataConnectorObjectType.Set(m.coll->Type.Val);
  f.ComparableFields.Set(std::move(comparable));
  f.Graphql.Set(md::Tion{}).Val.TypeName.Set(name);
  // Queued as not existing yet, so that AppendNewDocuments puts it in the entity's file. The
  // shared filter type is not touched, as the other Models still compare the old type's fields.
  run_.made.push_back(GeneratedDoc{std::move(obj), false});
  auto set_filter = set_text(*at.editor, at.def, "filterExpressionType", name);
  if (!set_filter.ok()) return set_filter.error();
  changed = *set_filter || changed;
  return nullptr;
}

Error RowTypeMove::EditFilterType(const Move& m, const std::string& filter, std::vector<NodePtr> comparable) {
  auto where = run_.Locate("ObjectBooleanExpressionType:" + filter);
  if (!where.ok()) return where.error();
  if (!where->def) return nullptr;
  bool filter_changed = false;
  for (const auto& [key, value] : {std::pair<const char*, std::string>{"objectType", m.type_name},
                                   {"dataConnectorName", run_.gen.link()},
                                   {"dataConnectorObjectType", m.coll->Type.Val}}) {
    auto s = set_text(*where->editor, where->def, key, value);
    if (!s.ok()) return s.error();
    filter_changed = *s || filter_changed;
  }
  auto not_scalar = [&](const NodePtr& item) { return !m.scalar_set.count(scalar_of(get(item, "fieldName"))); };
  auto edit = edit_sequence(*where->editor, where->def, "comparableFields", not_scalar, std::move(comparable));
  if (!edit.ok()) return edit.error();
  // The filter type may sit in another file than the Model, so its own path is marked here instead
  // of through `changed`, and only when one of the edits altered something.
  if (*edit || filter_changed) run_.files.MarkChanged(where->path);
  return nullptr;
}

void RowTypeMove::CarryRoles(const Move& m, const md::SubgraphObject& old_type) {
  const md::SubgraphObject* old_perms = run_.index.Loaded("TypePermissions:" + TextOf(old_type.Definition.Val.Name));
  if (!old_perms) return;
  for (GeneratedDoc& doc : run_.made) {
    // Only a TypePermissions made in this run for the new type receives roles; one that existed
    // before keeps the roles its user gave it.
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
      // A role allowed id, name and email on the old type gets id and email when the new type
      // lacks name. If none of its fields remain, the role is still added, with an empty list.
      for (const auto& f : OrEmpty(p.Output->Val.AllowedFields.Val)) {
        if (m.field_set.count(f)) allowed.push_back(f);
      }
      role.Output.Set(md::TypeOutputPermission{}).Val.AllowedFields.Val = std::move(allowed);
      perms->Val->push_back(std::move(role));
    }
  }
}

void RowTypeMove::RefuseFiltersLacking(const Move& m) {
  const md::SubgraphObject* model_perms = run_.index.Loaded("ModelPermissions:" + m.model_name);
  if (!model_perms) return;
  for (const auto& p : ItemsOf(model_perms->Definition.Val.Permissions)) {
    if (!p.Select || p.Select.ValueIsNull()) continue;
    std::set<std::string> named;
    for (const auto& field : FieldsComparedBy(p.Select->Val)) {
      // The set is per role: a filter comparing status twice gives one refusal, while two roles
      // comparing it give two, each naming its role.
      if (m.field_set.count(field) || !named.insert(field).second) continue;
      run_.refusals.push_back(fmt::format(
          "collection {} of DataConnectorLink {} has rows of connector object type {} now, whose ObjectType {} has "
          "no field {}, and the filter of role {} of Model {} compares it: change the filter first",
          Quote(m.coll->Name.Val), Quote(run_.gen.link()), Quote(m.coll->Type.Val), Quote(m.type_name), Quote(field),
          Quote(p.Role.Val), Quote(m.model_name)));
    }
  }
}

Error RowTypeMove::RestoreMapping(const std::string& model_name, const md::SubgraphObject& type,
                                  const md::CollectionInfo& coll) {
  const std::string& link = run_.gen.link();
  const std::string& row_type = coll.Type.Val;
  const std::string type_name = TextOf(type.Definition.Val.Name);
  const std::string lacking = fmt::format(
      "ObjectType {} of Model {} has no dataConnectorTypeMapping for connector object type {} of "
      "DataConnectorLink {}, whose collection {} has such rows",
      Quote(type_name), Quote(model_name), Quote(row_type), Quote(link), Quote(coll.Name.Val));
  const std::string other = run_.index.ObjectTypeFor(link, row_type);
  if (!other.empty()) {
    run_.refusals.push_back(fmt::format("{}, and ObjectType {} maps them: give Model {} that type or map {} first",
                                        lacking, Quote(other), Quote(model_name), Quote(type_name)));
    // With a refusal just pushed this cannot be null, so the caller gets an error, and its text
    // also lists the refusals gathered earlier in the run.
    return run_.Refused();
  }
  auto mapping = MappingOf(type, row_type, lacking);
  if (!mapping.ok()) return mapping.error();
  return AddMapping(type, *mapping, row_type);
}

Result<NodePtr> RowTypeMove::MappingOf(const md::SubgraphObject& type, const std::string& row_type,
                                       const std::string& lacking) {
  const auto& columns = OrEmpty(OrEmpty(run_.gen.schema().ObjectTypes.Val).at(row_type).Fields_.Val);
  md::DataConnectorTypeMapping mapping;
  mapping.DataConnectorName.Val = run_.gen.link();
  mapping.DataConnectorObjectType.Val = row_type;
  std::map<std::string, md::FieldMappingValue> fields;
  std::string strays;
  for (const auto& f : ItemsOf(type.Definition.Val.Fields_)) {
    // Strays are collected over the whole type before refusing, so one message names them
    // together. Fields id, total and note over columns id and total leave note as the stray, and
    // no mapping is built.
    if (!columns.count(f.Name.Val)) {
      strays += (strays.empty() ? "" : ", ") + Quote(f.Name.Val);
      continue;
    }
    fields[f.Name.Val].Column.Val.Name.Val = f.Name.Val;
  }
  if (!strays.empty()) {
    run_.refusals.push_back(
        fmt::format("{}, and its fields {} name no column of it: add the mapping first", lacking, strays));
    return run_.Refused();
  }
  mapping.FieldMapping.Set(std::move(fields));
  return node_of(mapping);
}

Error RowTypeMove::AddMapping(const md::SubgraphObject& type, const NodePtr& mapping, const std::string& row_type) {
  auto at = run_.Locate(Identity(type));
  if (!at.ok()) return at.error();
  if (!at->def) return nullptr;
  auto edit = edit_sequence(*at->editor, at->def, "dataConnectorTypeMapping", nullptr, {mapping});
  if (!edit.ok()) return edit.error();
  run_.files.MarkChanged(at->path);
  // The editor's document is found by its definition node, then read back whole, so that later
  // lookups in the index see the type with its mapping rather than the copy loaded at the start.
  for (const NodePtr& doc : at->editor->documents()) {
    if (get(doc, "definition") != at->def) continue;
    md::SubgraphObject revised;
    if (Error err = pkg::types::FromYAML(*doc, revised)) return err;
    run_.index.Revise(std::move(revised));
  }
  run_.notes.push_back(fmt::format("mapped ObjectType {} to connector object type {} of DataConnectorLink {} again",
                                   Quote(TextOf(type.Definition.Val.Name)), Quote(row_type), Quote(run_.gen.link())));
  return nullptr;
}

}  // namespace vyx::iterationcli::update
