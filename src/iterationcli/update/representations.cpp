/*
 * Follows a connector's change in how its scalar types are represented. Refresh compares each
 * loaded representation of the generator's link with the schema, rewrites those that differ and
 * look like the tool's own work, and records the scalars in `run_.retyped`. RetypeFields and
 * RetypeEntities then go through ObjectTypes, Models and Commands and, by way of Retype, renew the
 * types that mention a recorded scalar. The recording has to be complete before these two run,
 * since Retype passes over any type without such a scalar.
 */
#include "iterationcli/update/representations.h"

#include <fmt/format.h>

#include "common/base/quote.h"
#include "iterationcli/edit.h"
#include "iterationcli/values.h"

namespace vyx::iterationcli::update {

using common::Quote;

namespace {

// Whether a connector type has the named type `name` inside it (through nullable and array).
bool type_names(const md::Type& t, const std::map<std::string, std::pair<std::string, std::string>>& names) {
  // Steps inward one layer at a time: nullable, array, nullable, named "text" ends at "text". A
  // layer without its inner type ends the walk too, and the answer is then false because that
  // layer is not "named". Only the keys of `names` matter here.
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

// Judges by content alone, as the document carries no mark of its writer. One key outside the
// list, such as a description, is enough to treat it as hand-written, and Refresh then leaves it
// alone.
bool ToolWroteRepresentation(const Generator& gen, const NodePtr& def, const std::string& scalar) {
  if (!only_keys(def, {"dataConnectorName", "dataConnectorScalarType", "representation", "graphql"})) return false;
  NodePtr graphql = get(def, "graphql");
  if (!is_absent(graphql) && !only_keys(graphql, {"comparisonExpressionTypeName"})) return false;
  const std::string comparison = scalar_of(get(graphql, "comparisonExpressionTypeName"));
  // A missing comparison type name is no evidence against the tool; one that is present must be a
  // name the generator could have picked for this scalar.
  if (!comparison.empty() &&
      !gen.PickedFor({Space::GraphQLType}, comparison, scalar, TypeName(gen.link()), "ComparisonExp")) {
    return false;
  }
  const std::string rep = scalar_of(get(def, "representation"));
  // "ID" is a built-in scalar but does not count as the tool's choice by that alone; it would have
  // to pass the second test like any other name.
  return (IsBuiltinScalar(rep) && rep != "ID") || gen.PickedFor({Space::Type, Space::GraphQLType}, rep, scalar);
}

Error RepresentationRefresh::Refresh() {
  const std::string& link = run_.gen.link();
  const auto& scalars = OrEmpty(run_.gen.schema().ScalarTypes.Val);
  for (const md::SubgraphObject* rep : run_.index.LoadedOfKind("DataConnectorScalarRepresentation")) {
    const md::DefinitionClass& d = rep->Definition.Val;
    const std::string scalar = TextOf(d.DataConnectorScalarType);
    auto st = scalars.find(scalar);
    if (TextOf(d.DataConnectorName) != link || st == scalars.end()) continue;
    const std::string current = TextOf(d.Representation);
    // Stays empty when the connector states no representation. From current "Int", wanted "String"
    // or an empty wanted leads to a rewrite, and wanted "Int" to none. From a current that is not
    // built in, an empty wanted changes nothing, while "String" replaces it.
    std::string wanted;
    if (st->second.Representation && !st->second.Representation.ValueIsNull()) {
      wanted = BuiltinForRepresentation(st->second.Representation->Val.Type.Val);
    }
    // Without a built-in scalar for the values, a ScalarType of the scalar's own holds them: the
    // one there is stays.
    if (wanted == current || (wanted.empty() && !IsBuiltinScalar(current))) continue;
    auto at = run_.Locate(Identity(*rep));
    if (!at.ok()) return at.error();
    // A document left alone here also stays out of `run_.retyped`, so the fields and arguments of
    // its scalar keep their types.
    if (!at->def || !ToolWroteRepresentation(run_.gen, at->def, scalar)) continue;
    if (wanted.empty()) wanted = run_.gen.ScalarTypeNameFor(scalar);
    auto set = set_text(*at->editor, at->def, "representation", wanted);
    if (!set.ok()) return set.error();
    run_.files.MarkChanged(at->path);
    // The generator learns the new representation before the Retype calls ask it for type texts;
    // otherwise these could still be built from the old one.
    run_.gen.Represent(scalar, wanted);
    run_.gen.ScalarTypeOf(scalar, run_.made);
    run_.retyped.emplace(scalar, std::pair{current, wanted});
    run_.notes.push_back(
        fmt::format("connector scalar type {} of DataConnectorLink {} is represented by {} instead of {}",
                    Quote(scalar), Quote(link), Quote(wanted), Quote(current)));
  }
  // With no scalar recorded, no type could match, so the walk over the other documents is spared.
  if (run_.retyped.empty()) return nullptr;
  if (Error err = RetypeFields()) return err;
  return RetypeEntities();
}

// A null node is accepted and ignored, so callers can pass the result of a lookup directly. The
// file is marked only when the text really changed.
Error RepresentationRefresh::Retype(const Located& at, const NodePtr& node, const char* key, const md::Type& t) {
  if (!node || !type_names(t, run_.retyped)) return nullptr;
  auto text = run_.gen.TypeText(t, run_.made);
  if (!text.ok()) return text.error();
  auto set = run_.SetType(*at.editor, node, key, *text);
  if (!set.ok()) return set.error();
  if (*set) run_.files.MarkChanged(at.path);
  return nullptr;
}

Error RepresentationRefresh::RetypeFields() {
  const std::string& link = run_.gen.link();
  const auto& object_types = OrEmpty(run_.gen.schema().ObjectTypes.Val);
  for (const md::SubgraphObject* type : run_.index.LoadedOfKind("ObjectType")) {
    const md::DefinitionClass& d = type->Definition.Val;
    for (const auto& m : ItemsOf(d.DataConnectorTypeMapping)) {
      auto ot = object_types.find(m.DataConnectorObjectType.Val);
      if (m.DataConnectorName.Val != link || ot == object_types.end()) continue;
      auto at = run_.Locate(Identity(*type));
      if (!at.ok()) return at.error();
      // Every mapping of this type leads to the same document, so without its definition node the
      // remaining mappings are pointless too.
      if (!at->def) break;
      const auto& columns = OrEmpty(ot->second.Fields_.Val);
      // Goes from field to column to connector type: for field "title" on column "Title", the type
      // of "Title" in the schema decides. Columns the connector no longer has are skipped, and
      // their fields stay as they are.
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

Error RepresentationRefresh::RetypeEntities() {
  const std::string& link = run_.gen.link();
  const md::SchemaResponse& schema = run_.gen.schema();
  for (const char* kind : {"Model", "Command"}) {
    for (const md::SubgraphObject* entity : run_.index.LoadedOfKind(kind)) {
      const md::DefinitionClass& d = entity->Definition.Val;
      const md::Source* source = d.Source && !d.Source.ValueIsNull() ? d.Source->Val.Source.get() : nullptr;
      if (!source || source->DataConnectorName.Val != link) continue;
      // Also serves as the sign that the source was found: it stays null when the schema has no
      // such collection or command, and the entity is then skipped whole. `result` is set for
      // commands only, so an entity on a collection never has its output type touched.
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
            // Once `args` is set, later entries of the same name are passed over, so arguments and
            // result type come from the same entry.
            if (f.Name.Val != target || args) continue;
            args = &f.Arguments;
            result = &f.ResultType.Val;
          }
        };
        find(schema.Functions.Val);
        find(schema.Procedures.Val);
      }
      if (!args) continue;
      auto at = run_.Locate(Identity(*entity));
      if (!at.ok()) return at.error();
      if (!at->def) continue;
      if (result) {
        if (Error err = Retype(*at, at->def, "outputType", *result)) return err;
      }
      NodePtr mapping = get(get(at->def, "source"), "argumentMapping");
      const auto& connector_args = OrEmpty(args->Val);
      for (const NodePtr& item : items_of(get(at->def, "arguments"))) {
        std::string name = scalar_of(get(item, "name"));
        // The same rule as in ArgumentRefresh::Follow: the mapped name if there is one, else the
        // argument's own. An argument whose connector argument is gone is not removed here, only
        // left untouched.
        auto a = connector_args.find(mapped_text(mapping, name).value_or(name));
        if (a == connector_args.end()) continue;
        if (Error err = Retype(*at, item, "type", a->second.Type.Val)) return err;
      }
    }
  }
  return nullptr;
}

}  // namespace vyx::iterationcli::update
