/*
 * Applies a link's schema to a Model or Command already on disk and renders the edited files for a
 * transaction. Updater finds the collection, function or procedure by name, then runs the update
 * jobs in a fixed order over one shared run, which carries the generator, the index, the open
 * files and the notes. The edits land in the node trees of the editors that Files keeps, and a
 * path must be marked changed for Put to render it. The free functions go the other way: they turn
 * metadata objects into ordered YAML trees and text, and compare trees by their data.
 */
#include "iterationcli/edit.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "common/base/quote.h"
#include "iterationcli/update/arguments.h"
#include "iterationcli/update/representations.h"
#include "iterationcli/update/row_type.h"
#include "iterationcli/update/sweep.h"
#include "iterationcli/update/types.h"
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

// Walks both trees together. Two missing nodes are equal, and a missing node never equals a
// present one, not even a YAML null. Children are compared by position, so two mappings with the
// same entries in a different order count as different.
bool SameData(const Node* a, const Node* b) {
  a = yaml::Resolve(a);
  b = yaml::Resolve(b);
  if (!a || !b) return a == b;
  // Nulls are settled before the text comparison, so two spellings of null, such as ~ and null,
  // are equal.
  if (yaml::IsNull(a) || yaml::IsNull(b)) return yaml::IsNull(a) && yaml::IsNull(b);
  if (a->kind != b->kind) return false;
  // The tag is compared too because equal text can be different data: a quoted "1" is a string, a
  // plain 1 an integer.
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

// The rank is the key's position in kKeyOrder: "name" gives 0, "graphql" 19, and an unlisted key
// 20, which sorts it after all listed ones.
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
  // This is a node inside the tree just built, so reordering its content below changes the tree
  // that is returned.
  NodePtr def = yaml::MappingValue(**node, "definition");
  if (def && def->kind == Kind::Mapping) {
    std::vector<std::pair<NodePtr, NodePtr>> entries;
    // A mapping's content is a flat list of key, value, key, value; pairing them up keeps each
    // value with its key through the sort.
    for (size_t i = 0; i + 1 < def->content.size(); i += 2) entries.emplace_back(def->content[i], def->content[i + 1]);
    // Unlisted keys all share one rank, so the sort has to be stable to keep them in the order
    // ToYAML gave. Keys graphql, zeta, name, alpha (ranks 19, 20, 0, 20) come out as name,
    // graphql, zeta, alpha.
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

Result<std::string> EmitDocuments(const std::vector<const md::SubgraphObject*>& docs, std::vector<NodePtr>* trees) {
  yaml::Emitter emitter;
  for (const md::SubgraphObject* doc : docs) {
    auto node = DocumentNode(*doc);
    if (!node.ok()) return node.error();
    if (Error err = emitter.Add(**node)) return err;
    // The tree is handed over after the emitter has taken it, so the trees stand in the order of
    // the documents. If a later document fails, the caller's list still holds the earlier ones.
    if (trees) trees->push_back(std::move(*node));
  }
  return emitter.Take();
}


// ---------------------------------------------------------------------------------------------
// Files

Result<yaml::Editor*> Files::Load(const std::string& path) {
  // A path already loaded gives back the same editor, so edits by different jobs to one file add
  // up instead of starting again from the text on disk. A failed read stores nothing, and the next
  // call tries again.
  auto it = editors_.find(path);
  if (it != editors_.end()) return it->second.get();
  auto text = platform::fs::ReadFile(path);
  if (!text.ok()) return text.error();
  auto ed = yaml::Editor::Read(std::move(*text));
  if (!ed.ok()) return common::Errorf("error reading {}: {}", path, ed.error());
  // The map holds editors through unique_ptr, so the returned pointer stays valid while further
  // files are loaded.
  return editors_.emplace(path, std::make_unique<yaml::Editor>(std::move(*ed))).first->second.get();
}

// Returns the first matching document's definition. No match is not an error: the result is then a
// null node, which callers must test for apart from ok().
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
  // A file that was never loaded gives an empty list; it is not read from here.
  auto it = editors_.find(path);
  if (it == editors_.end()) return out;
  for (const NodePtr& node : it->second->documents()) {
    md::SubgraphObject obj;
    if (pkg::types::FromYAML(*node, obj) || !md::IsSubgraphObjectKind(obj.Kind.Val)) continue;
    out.push_back(std::move(obj));
  }
  return out;
}

// Works in two passes: every changed file is rendered and checked first, and the transaction is
// touched once all of them have passed. Each marked path must have been loaded, since at() throws
// for an unknown one.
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

using common::Quote;
using update::drop_key;
using update::get;
using update::is_absent;

Result<const md::CollectionInfo*> Updater::CollectionOf(const std::string& collection) const {
  const md::SchemaResponse& schema = run_.gen.schema();
  const md::CollectionInfo* coll = nullptr;
  for (const auto& c : OrEmpty(schema.Collections.Val)) {
    // The first collection of that name wins. The pointer refers into the generator's schema, so
    // it must not outlive it.
    if (c.Name.Val == collection && !coll) coll = &c;
  }
  const std::string& link = run_.gen.link();
  if (!coll) {
    return common::New(fmt::format("collection {} not found in DataConnectorLink {}", Quote(collection), Quote(link)));
  }
  const std::string& row_type = coll->Type.Val;
  if (!OrEmpty(schema.ObjectTypes.Val).count(row_type)) {
    return common::New(fmt::format("the type {} of collection {} is not an object type of DataConnectorLink {}",
                                   Quote(row_type), Quote(collection), Quote(link)));
  }
  return coll;
}

// Decides whether the Model moves to another ObjectType. When the index has no ObjectType of the
// Model's name, old_type stays null and moved stays false.
Result<Updater::RowType> Updater::RowTypeOf(const md::SubgraphObject& model, const md::CollectionInfo& coll) {
  const std::string& link = run_.gen.link();
  const std::string& row_type = coll.Type.Val;
  const md::DefinitionClass& d = model.Definition.Val;
  // A Model whose ObjectType maps another connector object type of the link than its collection's
  // rows have now follows the rows: to their ObjectType, made when the subgraph has none.
  RowType row;
  row.type_name = TextOf(d.ObjectType);
  row.old_type = run_.index.Loaded("ObjectType:" + row.type_name);
  if (row.old_type && !MapsLink(row.old_type->Definition.Val, link)) {
    if (Error err = update::RowTypeMove(run_).RestoreMapping(TextOf(d.Name), *row.old_type, coll)) return err;
    // Looked up again so that the checks below see what the index holds once the mapping has been
    // restored.
    row.old_type = run_.index.Loaded("ObjectType:" + row.type_name);
  }
  // All three conditions are needed. If the ObjectType maps the link's "users" while the
  // collection's rows are now "accounts", the Model moves and type_name becomes the ObjectType for
  // "accounts"; old_type still points at the one being left.
  row.moved = row.old_type && MapsLink(row.old_type->Definition.Val, link) &&
              !MapsConnectorType(row.old_type->Definition.Val, link, row_type);
  if (row.moved) {
    auto next = run_.gen.ObjectTypeOf(row_type, run_.made);
    if (!next.ok()) return common::Errorf("collection {}: {}", Quote(coll.Name.Val), next.error());
    row.type_name = *next;
  }
  return row;
}

// Acts when the count and the key disagree. With two arguments and no type, a Model Users asks
// Pick for "UsersArguments"; with none left, the key is dropped. Without a graphql mapping nothing
// is added, whatever the count.
Result<bool> Updater::ArgumentsInputType(const NodePtr& def, yaml::Editor& ed, const std::string& model_name,
                                         size_t arguments) {
  NodePtr graphql = get(def, "graphql");
  if (is_absent(graphql) || graphql->kind != Kind::Mapping) return false;
  const bool has_type = !is_absent(get(graphql, "argumentsInputType"));
  if (arguments > 0 && !has_type) {
    std::string name = run_.gen.Pick({Space::GraphQLType}, model_name + "Arguments",
                                     fmt::format("the arguments type of Model {}", Quote(model_name)));
    if (Error err = ed.Set(graphql, "argumentsInputType", yaml::NewScalar(name))) return err;
    return true;
  }
  if (arguments == 0 && get(graphql, "argumentsInputType")) return drop_key(ed, def, "graphql", "argumentsInputType");
  return false;
}

Error Updater::RefreshModel(const md::SubgraphObject& model, const md::CollectionInfo& coll, const RowType& row,
                            const update::TypeChange& change) {
  auto at = run_.Locate(Identity(model));
  if (!at.ok()) return at.error();
  // A document without a definition node to edit is passed over without an error.
  if (!at->def) return nullptr;
  const std::string& collection = coll.Name.Val;
  bool changed = false;
  if (row.moved) {
    update::RowTypeMove move(run_);
    if (Error err = move.FollowRowType(model, *at, *row.old_type, row.type_name, coll, change, changed)) {
      return common::Errorf("collection {}: {}", Quote(collection), err);
    }
  }
  auto args = update::ArgumentRefresh(run_).Refresh(at->def, *at->editor, coll.Arguments, changed);
  if (!args.ok()) return common::Errorf("collection {}: {}", Quote(collection), args.error());
  // Must follow the argument refresh, because it goes by the number of arguments left afterwards.
  auto input = ArgumentsInputType(at->def, *at->editor, TextOf(model.Definition.Val.Name), args->after);
  if (!input.ok()) return input.error();
  // Put renders marked files alone, so an edit that is not reported here would not reach the disk.
  if (changed || *input) run_.files.MarkChanged(at->path);
  return nullptr;
}

Error Updater::Finish() {
  // Checked first, so a refused update neither passes on notes nor appends documents.
  if (Error err = run_.Refused()) return err;
  for (auto& note : run_.gen.TakeNotes()) run_.notes.push_back(std::move(note));
  return run_.AppendNewDocuments();
}

Error Updater::Model(const md::SubgraphObject& model, const std::string& collection) {
  run_.gen.Begin();
  if (Error err = update::RepresentationRefresh(run_).Refresh()) return err;
  auto coll = CollectionOf(collection);
  if (!coll.ok()) return coll.error();
  auto row = RowTypeOf(model, **coll);
  if (!row.ok()) return row.error();
  // The row type, and with it every Model and filter type on it, then the types it reaches.
  const std::string& row_type = (*coll)->Type.Val;
  update::TypeRefresh types(run_);
  // The change found here is kept for RefreshModel, which needs it when the Model follows a moved
  // row type.
  auto change = types.RefreshObjectType(row->type_name, row_type);
  if (!change.ok()) return common::Errorf("collection {}: {}", Quote(collection), change.error());
  // The row type has just been refreshed, so it starts out as done.
  std::set<std::string> done = {row_type};
  if (Error err = types.RefreshReached(done)) return common::Errorf("collection {}: {}", Quote(collection), err);
  if (Error err = RefreshModel(model, **coll, *row, *change)) return err;
  // Runs a second time because refreshing the Model's own document, its arguments included, can
  // bring in types the first pass did not reach. The same set is passed again.
  if (Error err = types.RefreshReached(done)) return common::Errorf("collection {}: {}", Quote(collection), err);
  return Finish();
}

Error Updater::Command(const md::SubgraphObject& command, const std::string& target) {
  run_.gen.Begin();
  if (Error err = update::RepresentationRefresh(run_).Refresh()) return err;
  const md::SchemaResponse& schema = run_.gen.schema();
  const md::SrcInfo<md::Map<md::ArgumentInfo>>* args = nullptr;
  const md::Type* result = nullptr;
  const char* what = "function";
  auto find = [&](const auto& list, const char* kind) {
    for (const auto& f : OrEmpty(list)) {
      // Once args is set, later matches are skipped. Functions are searched first, so a function
      // wins over a procedure of the same name.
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
                                   Quote(run_.gen.link())));
  }
  auto at = run_.Locate(Identity(command));
  if (!at.ok()) return at.error();
  // Without a definition the document's own edits are skipped, but the reached types are still
  // refreshed and Finish still runs.
  if (at->def) {
    bool changed = false;
    auto output = run_.gen.TypeText(*result, run_.made);
    if (!output.ok()) return common::Errorf("{} {}: result type: {}", what, Quote(target), output.error());
    auto set = run_.SetType(*at->editor, at->def, "outputType", *output);
    if (!set.ok()) return set.error();
    changed = *set || changed;
    auto count = update::ArgumentRefresh(run_).Refresh(at->def, *at->editor, *args, changed);
    if (!count.ok()) return common::Errorf("{} {}: {}", what, Quote(target), count.error());
    if (changed) run_.files.MarkChanged(at->path);
  }
  // The types the output and the arguments reach, and with them every Model and filter type on
  // them.
  std::set<std::string> done;
  if (Error err = update::TypeRefresh(run_).RefreshReached(done)) {
    return common::Errorf("{} {}: {}", what, Quote(target), err);
  }
  return Finish();
}

// Uses the same run as Model or Command, so its notes and file edits join theirs and it has to
// come before Files::Put.
Error Updater::Sweep(const std::vector<std::pair<const md::SubgraphObject*, std::string>>& loaded) {
  return update::Sweeper(run_).Sweep(loaded);
}

}  // namespace vyx::iterationcli
