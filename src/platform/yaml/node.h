// The YAML node tree: what the reader builds from text and what the emitter writes back.
//
// Every node knows the line and column of its value (counted from 1, columns in characters; 0 for a
// node made in memory) and the comments that stood around it, each kept exactly as written, comment
// marks and line breaks included:
//   - head_comment: the comment lines directly above the node (for a mapping entry, on the key);
//   - line_comment: the comment after the node on its own line ("name: x # c" is on the scalar x;
//     "key: # c" before a block value is on that value);
//   - foot_comment: comment lines after the node's block, indented deeper than what follows it
//     (for a mapping entry, on the key).
// A comment block at the very top of a document, separated from the first entry by a blank line,
// is the head comment of the document's root node.
//
// Aliases are nodes of kind Alias whose `alias` points at the anchored node; the target is shared,
// never copied. `Resolve` follows an alias to the node it names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"

namespace vyx::platform::yaml {

enum class Kind { Scalar, Sequence, Mapping, Alias };

// Scalar styles as written; collections are Block or Flow. The emitter writes block collections
// and chooses scalar quoting itself when a node's style cannot hold its text.
enum class Style { Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Block, Flow };

// Short forms of the standard tags. A node read from text always carries one of these or the
// explicit tag it was given ("!foo", or a full "tag:..." URI of another authority).
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kSeqTag = "!!seq";
inline constexpr std::string_view kMapTag = "!!map";
// A point in time. Reading never gives it (the core schema knows no timestamps); the emitter writes
// a scalar with this tag plainly when its text has the timestamp form ("2024-03-05",
// "2024-03-05T04:30:00.5Z", "2024-03-05T10:00:00+05:30"), else as a tagged string.
inline constexpr std::string_view kTimestampTag = "!!timestamp";

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  // Provided so that make_shared does not zero the whole node before constructing it.
  Node() noexcept {}  // NOLINT(modernize-use-equals-default)
  Node(const Node& o);
  Node& operator=(const Node& o);
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node() = default;

  // What few nodes have: an anchor and comments. Kept apart from the node and made on first
  // write, so that a node without them (nearly all of a large file) stays small.
  struct Extra {
    std::string anchor;  // the anchor name the node was given, if any (not written back)
    std::string head_comment, line_comment, foot_comment;
    NodePtr alias;  // Alias: the anchored node
  };

  Kind kind = Kind::Scalar;
  Style style = Style::Plain;
  int line = 0;
  int column = 0;
  std::string tag;     // resolved tag, see above; empty means "resolve from the text" (in memory)
  std::string value;   // scalar text
  // Sequence: the items. Mapping: key, value, key, value, ... in file order.
  std::vector<NodePtr> content;
  // Where a node read from text stands in that text: bytes [start, end) of the whole text given to
  // the reader (a byte order mark included), from the node's first property (anchor or tag) or
  // first character to the end of its last token. A block collection ends where its last entry
  // ends, a block scalar at the end of its last line that is not blank; an empty value without
  // properties is an empty span just after its indicator (":" or "-"), or just after its key when
  // the key has no ":" ("? key"). Both 0 for a node made in memory.
  size_t start = 0, end = 0;

  // The anchor and the comments (empty when the node has none).
  const std::string& anchor() const { return extra_ ? extra_->anchor : empty(); }
  const std::string& head_comment() const { return extra_ ? extra_->head_comment : empty(); }
  const std::string& line_comment() const { return extra_ ? extra_->line_comment : empty(); }
  const std::string& foot_comment() const { return extra_ ? extra_->foot_comment : empty(); }
  // Alias: the anchored node (kept with the comments: few nodes are aliases).
  const NodePtr& alias() const { return extra_ ? extra_->alias : no_node(); }
  void set_alias(NodePtr target) { extra().alias = std::move(target); }
  // The anchor and comments to write, made when the node has none yet.
  Extra& extra() {
    if (!extra_) extra_ = std::make_unique<Extra>();
    return *extra_;
  }

 private:
  static const std::string& empty();
  static const NodePtr& no_node();
  std::unique_ptr<Extra> extra_;
};

// Follows aliases to the node they name (a null pointer stays null).
const Node* Resolve(const Node* n);

// The tag a scalar node stands for: its own tag, or for an untagged node made in memory the tag
// its text resolves to as a plain scalar.
std::string_view ScalarTag(const Node& n);

// True when `n` (aliases followed) is a null scalar: "null", "~", empty, or tagged !!null.
bool IsNull(const Node* n);

// The tag a plain scalar's text resolves to by the YAML 1.2 core schema: !!null (empty, ~, null),
// !!bool (true/false in three letter cases), !!int (decimal, 0o octal, 0x hexadecimal), !!float
// (decimal with fraction or exponent, .inf, .nan), else !!str.
std::string_view ResolvePlain(std::string_view text);

// A new empty node (a plain scalar with no tag). Every node is made here.
NodePtr MakeNode();

// Builders for trees made in memory (line and column 0).
NodePtr NewScalar(std::string value, std::string_view tag = kStrTag);
NodePtr NewNull();
NodePtr NewSequence();
NodePtr NewMapping();

// The value node of `key` in a mapping (aliases followed for the mapping, not for the result), or
// null. The last entry wins when a key repeats; a key the mapping lacks is looked for in the
// mappings its merge keys bring in (see WithMerges).
NodePtr MappingValue(const Node& mapping, std::string_view key);

// True when a mapping key is a merge key: "<<" read as a plain scalar, or tagged !!merge.
bool IsMergeKey(const Node& key);

// A mapping as its merge keys make it: null when it has none; else a new mapping (with the
// original's position) holding its own entries, merge keys left out, then each entry that the
// merge keys bring in and that it lacks, the earlier source winning. A merge key's value is a
// mapping, an alias of one, or a sequence of those; sources may merge in turn. Any other value
// fails with "map merge requires map or sequence of maps as the value" (the mapping's line).
Result<NodePtr> WithMerges(const Node& mapping);

// Sets the value of `key` in `mapping` (which must be a Mapping node, not an alias): an existing
// entry keeps its key node, with the key's comments, and gets `value` in place of its old value;
// a missing key is appended, or inserted before the entry whose key is `before` when there is one.
void SetMappingValue(Node& mapping, std::string_view key, NodePtr value, std::string_view before = {});

// Compares texts in natural order: runs of ASCII digits compare by numeric value (on equal value
// the run with fewer leading zeros first), everything else byte by byte. So "app2" < "app10".
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace vyx::platform::yaml
