// The tool's YAML routines: a stream encoder, Marshal and Unmarshal of records (see
// pkg/types/types.h for how a record maps to YAML) and of node trees. Output uses two-space
// indentation, UTF-8 text as is, and ends with a line break.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "pkg/types/types.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/node.h"

namespace vyx::pkg::yaml {

// The end-of-input error ("EOF") of Unmarshal on bytes that hold no document.
extern const Error ErrEOF;

// Writes a YAML stream on an output stream, one document per Encode; documents after the first
// are preceded by "---".
class Encoder {
 public:
  explicit Encoder(std::ostream& out) : out_(out) {}

  template <class T>
  Error Encode(const T& v) {
    auto n = types::ToYAML(v);
    if (!n.ok()) return n.error();
    return EncodeNode(**n);
  }
  Error EncodeNode(const platform::yaml::Node& root);
  // Ends the stream: flushes the output; fails when anything could not be written. Encoding after
  // Close fails.
  Error Close();

 private:
  std::ostream& out_;
  platform::yaml::Emitter emitter_;
  size_t written_ = 0;
  bool closed_ = false;
};

Encoder NewEncoder(std::ostream& out);

// The YAML text of a node tree as one document.
Result<std::string> MarshalNode(const platform::yaml::Node& root);

// The YAML text of a value as one document.
template <class T>
Result<std::string> Marshal(const T& v) {
  auto n = types::ToYAML(v);
  if (!n.ok()) return n.error();
  return MarshalNode(**n);
}

// The root of the first document of `text`: ErrEOF when it holds none; later documents are not
// read at all.
Result<platform::yaml::NodePtr> FirstDocument(std::string_view text);

// Decodes the first document of `text` into `target`: keys the target does not know are ignored,
// further documents are ignored, and text without any document gives ErrEOF. Type errors are
// collected and returned together (types::TypeError); the fields read well stay filled.
template <class T>
Error Unmarshal(std::string_view text, T& target) {
  auto doc = FirstDocument(text);
  if (!doc.ok()) return doc.error();
  return types::FromYAML(**doc, target);
}

}  // namespace vyx::pkg::yaml
