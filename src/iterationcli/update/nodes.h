// The node edits the update is made of: reading a definition's YAML nodes and changing them
// through the editor so that every byte the tool has no reason to change stays as it was.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/errors.h"
#include "pkg/types/types.h"
#include "platform/yaml/edit.h"
#include "platform/yaml/node.h"

namespace vyx::iterationcli::update {

namespace yaml = platform::yaml;
using yaml::NodePtr;

// The value of `key` in a mapping node (null when it has none or is no mapping).
NodePtr get(const NodePtr& mapping, std::string_view key);

// The text of a scalar node (empty for a null, a missing node or a collection).
std::string scalar_of(const NodePtr& n);

// Whether a node is missing or null.
bool is_absent(const NodePtr& n);

// The items of a sequence node (none for anything else).
std::vector<NodePtr> items_of(const NodePtr& seq);

// Removes the items of the sequence under `key` that `drop` names and appends those of `add` that
// it does not name yet. Without a removal the new items are appended in place; otherwise the
// sequence is written again from its remaining item nodes (their comments and styles kept). True
// when anything changed.
Result<bool> edit_sequence(yaml::Editor& ed, const NodePtr& parent, std::string_view key,
                           const std::function<bool(const NodePtr&)>& drop, std::vector<NodePtr> add);

// The same for the entries of the mapping under `key`: removes the keys in `drop`, adds the
// entries of `add` whose keys it does not have (an entry there is left as it is).
Result<bool> edit_mapping(yaml::Editor& ed, const NodePtr& parent, std::string_view key,
                          const std::set<std::string>& drop, std::vector<std::pair<std::string, NodePtr>> add);

// Gives `key` of `parent` the text `value` when it holds another; true when it did.
Result<bool> set_text(yaml::Editor& ed, const NodePtr& parent, std::string_view key, const std::string& value);

// The item of a sequence whose `key` is `value`.
NodePtr item_with(const NodePtr& seq, std::string_view key, const std::string& value);

// A sequence node of the texts.
NodePtr text_list(const std::vector<std::string>& texts);

// The text a mapping gives `key`, when it has the key: an empty text is a name too (a connector's
// unnamed argument), unlike a missing key or a null.
std::optional<std::string> mapped_text(const NodePtr& mapping, const std::string& key);

// Removes the entry `key` of the mapping under `parent_key`: in place where the editor can, else
// by writing that mapping again. True when it had the entry.
Result<bool> drop_key(yaml::Editor& ed, const NodePtr& parent, std::string_view parent_key, const std::string& key);

// The same for an entry of the definition `def` of a document of `ed`.
Result<bool> drop_definition_key(yaml::Editor& ed, const NodePtr& def, const std::string& key);

// Whether the keys of a mapping node are all among `keys`.
bool only_keys(const NodePtr& mapping, std::initializer_list<std::string_view> keys);

// The named type inside a type reference ("[Album!]!" gives "Album").
std::string named_in(const std::string& ref);

// The node of a metadata record, as the tool writes it.
template <class T>
Result<NodePtr> node_of(const T& record) {
  return pkg::types::ToYAML(record);
}

}  // namespace vyx::iterationcli::update
