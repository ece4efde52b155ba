// Editing a YAML stream so that the text outside the edits stays byte for byte as it was.
//
// An Editor holds a stream's text and its documents as the reader built them, each node with its
// byte span (node.h). An edit changes the node tree at once, so that reading the tree afterwards
// shows it, and Write gives the original text with only the edited spans replaced and the new
// entries inserted: comments, blank lines, quoting and scalar styles, flow or block style,
// indentation, anchors, aliases, merge keys, CRLF line ends and a byte order mark everywhere else
// are copied from the original bytes. An Editor without edits writes the text back unchanged.
//
// New nodes are written in the style of their neighbours (Write sets their styles): a new text
// that the caller left plain takes the quoting of the node it replaces or of the entry before it
// (the first entry after it when there is none; a new key: that entry's key), a new block
// collection whose neighbour is a flow collection of the same kind becomes a flow collection
// (unless the edit asks for Layout::kBlock), the
// entries of a new mapping take the styles of the same keys in the neighbour, and everything is
// indented as the neighbours are (nesting as deep as the file nests) and ends its lines as the file
// does (CRLF or LF). Inside a flow collection new nodes are written in flow form. Their comments
// are written in block text only.
//
// Aliases are never expanded. An edit is refused, with an error naming the line, when the node it
// changes is an alias, sits inside an anchored node that an alias refers to, or is such a node
// (the change would show at every alias as well). Replacing an alias by a new node is allowed.
//
// Edits may follow each other: a node made by an earlier edit can be edited again (it is then
// written in its final state), and replacing a node drops the earlier edits inside it.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/yaml/node.h"

namespace vyx::platform::yaml {

// How a new collection is laid out where its neighbours are in flow style: like them
// (kLikeNeighbours), or in block style (kBlock: each entry on a line of its own, nested
// collections too), as the tool's own YAML writer lays out a value. Inside a flow collection new
// nodes are written in flow form either way, and an empty collection is always "{}" or "[]".
enum class Layout { kLikeNeighbours, kBlock };

// What becomes of the comment on the line where a replaced block collection ends (after its last
// token): it stays in the text, after the new value (kStays), or it is replaced with the value
// (kWithValue), for a new value that brings it along on the node it now belongs to, e.g. an old
// last entry that new entries follow.
enum class EndComment { kStays, kWithValue };

class Editor {
 public:
  // Reads every document of `text` (as ReadAll does); a read failure is returned as it is.
  static Result<Editor> Read(std::string text);

  Editor(Editor&&) noexcept;
  Editor& operator=(Editor&&) noexcept;
  ~Editor();

  // The documents' roots, edits included.
  const std::vector<NodePtr>& documents() const;

  // Puts `value` (a new node tree) where `node` stands: a document root, a mapping value or a
  // sequence item (not a mapping key).
  Error Replace(const NodePtr& node, NodePtr value, Layout layout = Layout::kLikeNeighbours,
                EndComment end_comment = EndComment::kStays);

  // Gives `key` the value `value` in `mapping`: an entry with that key (a scalar key of that
  // text) gets `value` in place of its value, with the key and its comments untouched; without
  // one, a new entry is inserted before the entry at index `at` (0 = first; the default: after
  // the last entry).
  static constexpr size_t kAtEnd = std::numeric_limits<size_t>::max();
  Error Set(const NodePtr& mapping, std::string_view key, NodePtr value, size_t at = kAtEnd,
            Layout layout = Layout::kLikeNeighbours);

  // Appends `item` to `sequence`.
  Error Append(const NodePtr& sequence, NodePtr item);

  // Removes the entry `key` of `mapping` (nothing when it has none): its lines go, with the comment
  // lines right above its key at the key's column and those after it indented deeper, and every
  // other byte stays. Refused (nothing changed) for an entry of a flow mapping, an entry that does
  // not start a line of its own, or the last entry the text gives the mapping, which would leave
  // the key above it without a value: replace the mapping then.
  Error Remove(const NodePtr& mapping, std::string_view key);

  // Removes the document whose root is `root` (one of documents()): for a document read from the
  // text, its lines from its "---" line (or, for the first document without one, its first line)
  // up to the next document's, comments and edits inside included; every other byte stays.
  // Refused when a later document has no "---" line of its own.
  Error RemoveDocument(const NodePtr& root);

  // Appends a new document to the stream (after a "---" line when the stream has documents).
  Error AddDocument(NodePtr root);

  // The text: the original bytes with the edits applied. Fails when a new node cannot be written
  // (text that is not valid UTF-8).
  Result<std::string> Write() const;

 private:
  struct Impl;
  explicit Editor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vyx::platform::yaml
