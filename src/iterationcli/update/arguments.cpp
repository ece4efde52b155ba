/*
 * Brings the `arguments` list and the `argumentMapping` of one definition in line with the
 * connector's arguments. Refresh first has Follow retype the arguments that stay and collect those
 * that are gone, then has New build items for connector arguments that nothing maps to, and last
 * writes both lists through the editor. Present carries the result of the first step to the
 * second, so the order is fixed. Errors return at once, and edits made before them stay in the
 * editor.
 */
#include "iterationcli/update/arguments.h"

#include <fmt/format.h>

#include "common/base/quote.h"
#include "iterationcli/values.h"

namespace vyx::iterationcli::update {

using common::Quote;
using yaml::Kind;

Result<ArgumentRefresh::Present> ArgumentRefresh::Follow(const NodePtr& def, yaml::Editor& ed,
                                                         const std::map<std::string, md::ArgumentInfo>& connector_args,
                                                         bool& changed) {
  NodePtr mapping = get(get(def, "source"), "argumentMapping");
  Present present;
  for (const NodePtr& item : items_of(get(def, "arguments"))) {
    std::string name = scalar_of(get(item, "name"));
    std::string connector = mapped_text(mapping, name).value_or(name);
    // Names of arguments that are about to go are collected too: edit_sequence compares new items
    // with the old list before it drops any, so a new argument under such a name would be left
    // out.
    present.names.insert(name);
    present.mapped.insert(connector);
    present.items.emplace_back(item, connector);
  }
  for (const auto& [item, connector] : present.items) {
    auto it = connector_args.find(connector);
    if (it == connector_args.end()) {
      present.gone.insert(scalar_of(get(item, "name")));
      run_.Lost(scalar_of(get(item, "type")));
      continue;
    }
    auto type = run_.gen.TypeText(it->second.Type.Val, run_.made);
    if (!type.ok()) return common::Errorf("argument {}: {}", Quote(connector), type.error());
    auto set = run_.SetType(ed, item, "type", *type);
    if (!set.ok()) return set.error();
    // `changed` belongs to the caller and is only ever raised: an argument that needed no edit
    // must not clear what an earlier one set.
    changed = *set || changed;
  }
  return present;
}

Result<ArgumentRefresh::Added> ArgumentRefresh::New(const std::map<std::string, md::ArgumentInfo>& connector_args,
                                                    const Present& present) {
  // New arguments get names free among the others.
  std::vector<std::string> fresh;
  for (const auto& [connector, unused] : connector_args) {
    // The test is on the connector's name, not the argument's: when "albumId" maps to "id", the
    // connector argument "id" is already served and is not added again.
    if (!present.mapped.count(connector)) fresh.push_back(connector);
  }
  const std::map<std::string, std::string> new_names = DeriveNames(fresh, present.names);
  Added added;
  for (const auto& connector : fresh) {
    const md::ArgumentInfo& info = connector_args.at(connector);
    auto type = run_.gen.TypeText(info.Type.Val, run_.made);
    if (!type.ok()) return common::Errorf("argument {}: {}", Quote(connector), type.error());
    md::ArgumentDefinition a;
    a.Name.Val = new_names.at(connector);
    run_.gen.NoteFieldName(connector, fmt::format("argument {}", Quote(connector)), a.Name.Val, "argument");
    a.Type.Val = *type;
    if (info.Description && !info.Description.ValueIsNull()) a.Description.Set(info.Description->Val);
    auto node = node_of(a);
    if (!node.ok()) return node.error();
    added.items.push_back(*node);
    // The entry is written even when both names are equal, so each added argument is mapped
    // explicitly.
    added.mapping.emplace_back(a.Name.Val, yaml::NewScalar(connector));
  }
  return added;
}

Result<ArgumentRefresh::Count> ArgumentRefresh::Refresh(const NodePtr& def, yaml::Editor& ed,
                                                        const md::SrcInfo<md::Map<md::ArgumentInfo>>& args,
                                                        bool& changed) {
  const auto& connector_args = OrEmpty(args.Val);
  NodePtr source = get(def, "source");
  auto present = Follow(def, ed, connector_args, changed);
  if (!present.ok()) return present.error();
  auto added = New(connector_args, *present);
  if (!added.ok()) return added.error();
  const std::set<std::string>& gone = present->gone;
  // Counted before the added items are moved away below. Three arguments with one gone and two new
  // give before 3 and after 3 - 1 + 2 = 4.
  Count count{present->items.size(), present->items.size() - gone.size() + added->items.size()};
  auto drop = [&](const NodePtr& item) { return gone.count(scalar_of(get(item, "name"))) > 0; };
  auto args_edit = edit_sequence(ed, def, "arguments", drop, std::move(added->items));
  if (!args_edit.ok()) return args_edit.error();
  changed = *args_edit || changed;
  if (!is_absent(source) && source->kind == Kind::Mapping) {
    auto mapping_edit = edit_mapping(ed, source, "argumentMapping", gone, std::move(added->mapping));
    if (!mapping_edit.ok()) return mapping_edit.error();
    changed = *mapping_edit || changed;
  }
  // Without arguments the keys go, as a fresh add leaves them out.
  if (count.before > 0 && count.after == 0) {
    // The mapping goes first because it is reached through `def`: removing `arguments` can write
    // the whole definition again, and `def` would then no longer be the document's node. An
    // argument list that was empty from the start does not come here.
    auto mapping_gone = drop_key(ed, def, "source", "argumentMapping");
    if (!mapping_gone.ok()) return mapping_gone.error();
    auto args_gone = drop_definition_key(ed, def, "arguments");
    if (!args_gone.ok()) return args_gone.error();
  }
  return count;
}

}  // namespace vyx::iterationcli::update
