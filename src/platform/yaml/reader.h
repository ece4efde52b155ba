// Reads a YAML stream into node trees (see node.h), one document at a time.
//
// libyaml parses; this layer builds the tree, gives every node its line and column (from 1, over
// the whole stream; columns count characters; CRLF is one line break) and finds and attaches the
// comments (libyaml reports none):
//   - a comment after a value on the value's own line is that value's line comment; one after
//     "key:" or "-" whose value starts on a later line is the line comment of that value;
//   - comment lines above a node are its head comment (for a mapping entry: the key's; for a block
//     collection: its first entry's); at the top of a document, the comment lines up to the last
//     blank line before the first entry are the head comment of the root node;
//   - comment lines after a block that are indented deeper than what follows it, and those at the
//     end of a document, are the foot comment of the last entry of the deepest open collection at
//     or left of their column (the key, for a mapping entry).
// Every node also gets its byte span in the text (see Node::start), which is what lets a rewrite
// keep everything it does not change byte for byte (edit.h).
// A UTF-8 byte order mark at the start is skipped; other encodings are refused.
//
// Outside input is bounded: nesting deeper than `kMaxDepth` (aliases counted as what they name)
// and aliases that expand a document far beyond its size fail the read with an error naming the
// line. Syntax errors read "yaml: line N: <problem>".
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/yaml/node.h"

namespace vyx::platform::yaml {

inline constexpr int kMaxDepth = 1000;

class Reader {
 public:
  // `text` must outlive the reader.
  explicit Reader(std::string_view text);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The root node of the next document, or null at the end of the stream. After a failure every
  // later call gives the same error.
  Result<NodePtr> Next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every document of a stream.
Result<std::vector<NodePtr>> ReadAll(std::string_view text);

}  // namespace vyx::platform::yaml
