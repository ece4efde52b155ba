// Writes node trees as YAML text.
//
// Style: block collections with two-space indentation (a sequence under a key is indented too),
// empty collections as "[]" and "{}", LF line breaks, UTF-8 text written as is. A text is written
// plain when it reads back as the same text, and also as text for readers that follow the older
// YAML rules (so "yes", "on", "1_000", "2024-01-01" and the like are quoted); otherwise a
// multi-line text goes into a literal block ("|", "|-" or "|+") when that keeps it exactly, and
// anything else is double-quoted with escapes. Numbers, booleans and nulls keep their text when it
// resolves to their tag; other tagged values are written with their tag. Anchors are not written:
// an alias is written out in full, with the alias node's own comments.
//
// Comments go where the reader finds them again: a head comment on the lines above the node (for a
// mapping entry: above the key line, the key's and the value's head), the line comment after a
// scalar or after "key:" / "-" when a block collection follows, the foot comment on the lines
// after the node's block (for a mapping entry: after the value block, at the key's indentation).
// The root's head comment is followed by a blank line. A comment line that does not start with
// "#" gets "# " in front.
#pragma once

#include <string>

#include "common/base/errors.h"
#include "platform/yaml/node.h"

namespace vyx::platform::yaml {

class Emitter {
 public:
  // Appends one document; every document after the first is preceded by "---". Fails, appending
  // nothing, on text that is not valid UTF-8.
  Error Add(const Node& root);
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  int documents() const { return docs_; }

 private:
  std::string out_;
  int docs_ = 0;
};

// One document as YAML text.
Result<std::string> Emit(const Node& root);

// How EmitFragment writes a node that goes into existing text (see edit.h).
struct FragmentStyle {
  int indent = 2;     // spaces per nesting level of block mappings
  bool flow = false;  // the node stands inside a flow collection
};

// A node as a piece of YAML text for an edit: in block form as Emit writes a document's root,
// without its last line break, for column 0 (whoever places it at a deeper column indents every
// line after the first); with `flow`, in flow form on one line, comments left out. Unlike Emit it
// keeps the node's own style where that style holds the value: single- or double-quoted text
// stays so, and a collection of style Flow is written in flow form also inside block text.
// Fails on text that is not valid UTF-8.
Result<std::string> EmitFragment(const Node& n, const FragmentStyle& style);

}  // namespace vyx::platform::yaml
