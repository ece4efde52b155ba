/*
 * Removes documents the tool wrote for connector types the link no longer has, and ScalarTypes
 * that nothing names any more. Candidates are drawn from the index, the connector's schema and the
 * names the run recorded as lost. A two-way table of type references then decides which may go,
 * and each removal is taken out of that table, which can free further candidates. ObjectTypes and
 * representations go first, because removing them can leave ScalarTypes without a user. The edits
 * that drop type names must be made before the sweep, since the table is built from the changed
 * files.
 */
#include "iterationcli/update/sweep.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/base/quote.h"
#include "iterationcli/edit.h"
#include "iterationcli/update/representations.h"
#include "iterationcli/values.h"

namespace vyx::iterationcli::update {

using common::Quote;
using yaml::Kind;
using yaml::Node;

namespace {

// The type names a node refers to: the texts under the keys that name a type (a field's or an
// argument's type, a Model's or filter's object type, a Command's output type, a representation, a
// relationship's source type, a permission's type), with list shapes taken off. Other texts are
// names of fields, columns, connector types and roles.
void type_references(const Node* n, std::set<std::string>& out, bool referring = false) {
  // `referring` is set anew for each mapping key and inherited through sequences, so a list under
  // a type key is still read as type names. For a key `type` with the text [Order!]!, the name
  // recorded is Order; under a key such as `name`, nothing is.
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
      referring = k == "type" || k == "objectType" || k == "outputType" || k == "representation" || k == "sourceType" ||
                  k == "typeName";
    }
    type_references(n->content[i].get(), out, referring);
  }
}

}  // namespace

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
    // The number is the count of documents entered so far. Each entry is stored even when it names
    // nothing, so the count grows and no two of these documents share an identity.
    if (id.empty()) id = "#" + std::to_string(names_of_.size());  // a kind the tool never removes
    std::set<std::string> names;
    type_references(d, names);
    for (const std::string& name : names) by_name_[name].insert(id);
    names_of_[id].insert(names.begin(), names.end());
    return nullptr;
  };
  // The loaded copy of a document in a changed file is out of date, so such files are skipped here
  // and read from their edited state below. Documents still waiting in `made` are in no file yet
  // and come last.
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

// The exceptions let a type go that is named by itself, as through its own GraphQL type name, or
// by its permissions. With Order named only by ObjectType:Order and TypePermissions:Order, passing
// both gives false.
bool References::Named(const std::string& name, const std::string& except, const std::string& except_too) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& id) { return id != except && id != except_too; });
}

void References::Forget(const std::string& identity) {
  auto it = names_of_.find(identity);
  if (it == names_of_.end()) return;
  // The names the document held lead straight to the entries to clear. A name may be left with an
  // empty set, which Named answers with false.
  for (const std::string& name : it->second) {
    auto by = by_name_.find(name);
    if (by != by_name_.end()) by->second.erase(identity);
  }
  names_of_.erase(it);
}

void Sweeper::SweepCandidates(std::vector<Candidate>& gone, std::vector<Candidate>& scalar_types) const {
  const std::string& link = run_.gen.link();
  const auto& scalars = OrEmpty(run_.gen.schema().ScalarTypes.Val);
  const auto& object_types = OrEmpty(run_.gen.schema().ObjectTypes.Val);
  for (const auto& [scalar, names] : run_.retyped) {
    // The first name of the pair is the old representation, which may have no user left now that
    // the fields have moved to the new one.
    if (!IsBuiltinScalar(names.first)) scalar_types.push_back({"ScalarType:" + names.first, "", "", scalar});
  }
  for (const std::string& name : run_.lost) {
    // No connector scalar type is known for a name that was merely replaced, so the last value
    // stays empty and SweepScalarTypes leaves out its check of the picked name.
    if (run_.index.Loaded("ScalarType:" + name)) scalar_types.push_back({"ScalarType:" + name, "", "", ""});
  }
  for (const md::SubgraphObject* rep : run_.index.LoadedOfKind("DataConnectorScalarRepresentation")) {
    const md::DefinitionClass& d = rep->Definition.Val;
    const std::string scalar = TextOf(d.DataConnectorScalarType);
    if (TextOf(d.DataConnectorName) != link || scalars.count(scalar)) continue;
    gone.push_back(
        {Identity(*rep), fmt::format("DataConnectorScalarRepresentation of connector scalar type {}", Quote(scalar)),
         fmt::format("DataConnectorLink {} no longer has connector scalar type {}", Quote(link), Quote(scalar)),
         scalar});
    const std::string rep_name = TextOf(d.Representation);
    if (!IsBuiltinScalar(rep_name)) scalar_types.push_back({"ScalarType:" + rep_name, "", "", scalar});
  }
  for (const md::SubgraphObject* type : run_.index.LoadedOfKind("ObjectType")) {
    std::string lacking;
    bool kept = false;
    for (const auto& m : ItemsOf(type->Definition.Val.DataConnectorTypeMapping)) {
      if (m.DataConnectorName.Val != link) continue;
      // One mapping of this link that still finds its connector type keeps the ObjectType out of
      // the sweep. A type with no mapping for the link leaves `lacking` empty and is passed over
      // too.
      if (object_types.count(m.DataConnectorObjectType.Val)) kept = true;
      if (lacking.empty()) lacking = m.DataConnectorObjectType.Val;
    }
    if (kept || lacking.empty()) continue;
    const std::string name = TextOf(type->Definition.Val.Name);
    // For an ObjectType the last value holds the connector object type instead of a scalar type;
    // ToolWroteGone checks the type's name against it.
    gone.push_back(
        {Identity(*type), fmt::format("ObjectType {}", Quote(name)),
         fmt::format("DataConnectorLink {} no longer has connector object type {}", Quote(link), Quote(lacking)),
         lacking});
  }
}

Result<bool> Sweeper::RemoveDocument(const std::string& identity, References& refs) {
  auto at = run_.Locate(identity);
  if (!at.ok()) return at.error();
  if (!at->def) return false;
  for (const NodePtr& doc : at->editor->documents()) {
    if (get(doc, "definition") != at->def) continue;
    if (Error err = at->editor->RemoveDocument(doc)) return err;
    run_.files.MarkChanged(at->path);
    // Keeps the reference table in step with the files; otherwise the removed document would still
    // count as naming its types and hold them back. The index is not changed, so its copy can
    // still be read afterwards.
    refs.Forget(identity);
    return true;
  }
  return false;
}

// Any sign of a user's hand keeps the document: a key the tool does not write, a second mapping, a
// name the generator would not have picked for the connector type, or a GraphQL name that differs
// from the type's.
bool Sweeper::ToolWroteGone(const Candidate& c, const NodePtr& def) const {
  if (c.identity.rfind("ObjectType:", 0) != 0) return ToolWroteRepresentation(run_.gen, def, c.scalar);
  const std::string name = scalar_of(get(def, "name"));
  return only_keys(def, {"name", "fields", "description", "graphql", "dataConnectorTypeMapping"}) &&
         items_of(get(def, "dataConnectorTypeMapping")).size() == 1 &&
         run_.gen.PickedFor({Space::Type, Space::GraphQLType}, name, c.scalar) &&
         scalar_of(get(get(def, "graphql"), "typeName")) == name;
}

// Reads the index's copy, which is why it still works after the document has been removed from its
// file. A ScalarType becomes a candidate only when its name is one the generator would pick for a
// scalar type the connector has now.
void Sweeper::ScalarTypesOf(const std::string& object_type, std::vector<Candidate>& scalar_types) const {
  const md::SubgraphObject* obj = run_.index.Loaded(object_type);
  if (!obj) return;
  const auto& scalars = OrEmpty(run_.gen.schema().ScalarTypes.Val);
  for (const auto& f : ItemsOf(obj->Definition.Val.Fields_)) {
    const std::string t = named_in(f.Type.Val);
    if (IsBuiltinScalar(t) || !run_.index.Loaded("ScalarType:" + t)) continue;
    std::string scalar;
    for (const auto& [connector, unused] : scalars) {
      if (run_.gen.PickedFor({Space::Type, Space::GraphQLType}, t, connector)) scalar = connector;
    }
    if (!scalar.empty()) scalar_types.push_back({"ScalarType:" + t, "", "", scalar});
  }
}

Error Sweeper::SweepGone(const std::vector<Candidate>& gone, std::vector<Candidate>& scalar_types, References& refs) {
  std::set<std::string> removed, kept;
  // Removing one document may leave another unnamed: until nothing more goes.
  for (bool again = true; again;) {
    again = false;
    for (const Candidate& c : gone) {
      if (removed.count(c.identity) || kept.count(c.identity)) continue;
      auto at = run_.Locate(c.identity);
      if (!at.ok()) return at.error();
      if (!at->def) continue;
      if (!ToolWroteGone(c, at->def)) {
        kept.insert(c.identity);
        run_.notes.push_back(fmt::format("kept {}: {}; the tool did not write it", c.what, c.why));
        continue;
      }
      const bool object_type = c.identity.rfind("ObjectType:", 0) == 0;
      const std::string name = scalar_of(get(at->def, "name"));
      // Named elsewhere: known once it can no longer change, as other removals may unname it.
      if (object_type && refs.Named(name, c.identity, "TypePermissions:" + name)) continue;
      auto gone_now = RemoveDocument(c.identity, refs);
      if (!gone_now.ok()) return gone_now.error();
      removed.insert(c.identity);
      // The permissions go with their type, as they would otherwise name an ObjectType that no
      // longer exists. They were left out of the reference check above for the same reason.
      if (object_type && run_.index.Loaded("TypePermissions:" + name)) {
        auto perms = RemoveDocument("TypePermissions:" + name, refs);
        if (!perms.ok()) return perms.error();
      }
      run_.notes.push_back(fmt::format("removed {}: {}", c.what, c.why));
      // The ScalarTypes its fields held may have lost their last user.
      if (object_type) ScalarTypesOf(c.identity, scalar_types);
      again = true;
    }
  }
  for (const Candidate& c : gone) {
    if (removed.count(c.identity) || kept.count(c.identity)) continue;
    run_.notes.push_back(fmt::format("kept {}: {}; other documents name it", c.what, c.why));
  }
  return nullptr;
}

Error Sweeper::SweepScalarTypes(const std::vector<Candidate>& scalar_types, References& refs) {
  std::set<std::string> done;
  for (const Candidate& c : scalar_types) {
    // A ScalarType may be listed several times, by a changed representation, a lost name and a
    // removed type; the first entry decides which connector scalar type its name is checked
    // against.
    if (!done.insert(c.identity).second) continue;
    auto at = run_.Locate(c.identity);
    if (!at.ok()) return at.error();
    if (!at->def) continue;
    const std::string name = scalar_of(get(at->def, "name"));
    NodePtr graphql = get(at->def, "graphql");
    const bool tools =
        only_keys(at->def, {"name", "graphql"}) && only_keys(graphql, {"typeName"}) &&
        scalar_of(get(graphql, "typeName")) == name &&
        (c.scalar.empty() || run_.gen.PickedFor({Space::Type, Space::GraphQLType}, name, c.scalar));
    // One pass is enough: a ScalarType with only these keys names no type but itself, so removing
    // it cannot free another.
    if (!tools || refs.Named(name, c.identity, "TypePermissions:" + name)) continue;
    auto gone = RemoveDocument(c.identity, refs);
    if (!gone.ok()) return gone.error();
    if (*gone) run_.notes.push_back(fmt::format("removed ScalarType {}: nothing names it any more", Quote(name)));
  }
  return nullptr;
}

Error Sweeper::Sweep(const std::vector<std::pair<const md::SubgraphObject*, std::string>>& loaded) {
  std::vector<Candidate> gone, scalar_types;
  SweepCandidates(gone, scalar_types);
  // Building the table converts the loaded documents to YAML, so it is skipped when there is no
  // candidate.
  if (gone.empty() && scalar_types.empty()) return nullptr;
  References refs;
  if (Error err = refs.Build(loaded, run_.files, run_.made)) return err;
  // This step may append to `scalar_types` and takes removed documents out of `refs`; the
  // ScalarTypes are judged on both, so they must come after it.
  if (Error err = SweepGone(gone, scalar_types, refs)) return err;
  return SweepScalarTypes(scalar_types, refs);
}

}  // namespace vyx::iterationcli::update
