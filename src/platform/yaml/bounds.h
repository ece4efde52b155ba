// The check a writer makes before it stores YAML: that the text reads back, within every bound the
// reader keeps on outside input (reader.h: nesting at most kMaxDepth collections deep, aliases
// within their expansion budget). A file past them would be written fine and then refuse every
// later load, so a writer checks the text it is about to store and, on failure, stores nothing.
//
//   auto text = editor.Write();
//   if (Error err = yaml::CheckReadsBack(*text, editor.documents())) return err;  // nothing written
//
// Given the trees, the check also compares what the text reads as with them, so that a text that
// reads fine but as something else than was meant (an entry lost, a key moved into another
// mapping) is never stored either.
//   ... replace the file with *text ...
//
// The bounds are the reader's own: the text is read again by the reader itself, so that the check
// and the reader can never disagree. The trees the text was written from, when given, serve to name
// the place that nests too deep (a path of keys and item indexes from the document's root).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "platform/yaml/node.h"

namespace vyx::platform::yaml {

// The failure of CheckReadsBack: the text would not read back (common::Is).
extern const Error ErrUnreadable;

// One step of a path from a document's root: a mapping entry by its key's text, or a sequence item
// by its index.
struct PathStep {
  std::string key;              // the entry's key (a key that is itself a collection: "?")
  std::optional<size_t> index;  // set for a sequence item
  bool operator==(const PathStep&) const = default;
};

// A document nested deeper than kMaxDepth, found in the trees given to CheckReadsBack. Its text
// reads "yaml: <path> is nested <depth> levels deep, past the reader's bound of <kMaxDepth>
// levels", the path shortened to its first steps; it wraps ErrUnreadable.
class DepthError : public common::ErrorBase {
 public:
  DepthError(size_t document, std::vector<PathStep> path, int depth);

  // The document's index in the stream.
  size_t document() const { return document_; }
  // From the document's root to the first collection past the bound, that collection's own step
  // last.
  const std::vector<PathStep>& path() const { return path_; }
  // The deepest nesting of the document: the most collections open at once, the root counted.
  int depth() const { return depth_; }

  std::string Text() const override;
  std::vector<Error> Unwrap() const override { return {ErrUnreadable}; }

 private:
  size_t document_;
  std::vector<PathStep> path_;
  int depth_;
};

// A path as text: keys joined by ".", items as "[i]" ("definition.schema.functions[0].result_type").
// Past `max_steps` steps the rest is left out and "..." stands for it.
std::string PathText(const std::vector<PathStep>& path, size_t max_steps = 12);

// The failure of a read-back whose documents are not those the text was written from (common::Is;
// it wraps ErrUnreadable as well).
extern const Error ErrNotAsWritten;

// Whether `text`, about to be stored, reads back: nullptr, or an error wrapping ErrUnreadable.
// `documents` are the trees the text was written from (Editor::documents(), may be empty); a tree
// nested deeper than kMaxDepth collections, counted as the reader counts (the root is level 1, a
// scalar adds none; an alias is not followed here: the reading covers it), gives a DepthError for
// the first such place. Then `text` is read with the reader; a failure (nesting, alias budget, or
// text the reader does not take) gives "yaml: the text would not read back: <the reader's error>".
// When `documents` are given, what the text reads as must be them (SameContent): else "yaml: the
// text would not read back as written: document <i>: <path>: <what differs>" (ErrNotAsWritten).
Error CheckReadsBack(std::string_view text, const std::vector<NodePtr>& documents = {});

// What a writer means to store, as far as a reader sees it: the documents, and in each node its
// kind, its tag (a plain text's as it resolves), its text, the order of entries and items, which
// keys are merge keys and the anchor each alias names. Comments, styles, positions, the text of a
// null and anchors themselves are left out; a timestamp written plainly reads as the text it is.
// SameContent compares two streams so; ContentDigest gives a digest of one (SHA-256 over that
// content), for a writer that lets its trees go before the text is read back.
bool SameContent(const std::vector<NodePtr>& a, const std::vector<NodePtr>& b);
std::string ContentDigest(const std::vector<NodePtr>& documents);

// CheckReadsBack for a writer that kept only the ContentDigest of its trees (and checked their
// nesting with CheckNesting): the text must read back, and to documents of that digest (else
// "yaml: the text would not read back as written", ErrNotAsWritten).
Error CheckReadsBackTo(std::string_view text, std::string_view digest);

// The first half of CheckReadsBack alone: the DepthError of the first tree nested deeper than
// kMaxDepth, or nullptr. For a writer that lets its trees go before the text is read back (a large
// text, whose trees and reading would otherwise be held at once): CheckNesting(trees), then
// CheckReadsBack(text) without them.
Error CheckNesting(const std::vector<NodePtr>& documents);

}  // namespace vyx::platform::yaml
