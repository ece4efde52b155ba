/*
 * Emits node trees through one emitter per stream and reads back just the first document of a
 * text.
 */
#include "pkg/yaml/yaml.h"

#include "platform/yaml/reader.h"

namespace vyx::pkg::yaml {

const Error ErrEOF = common::New("EOF");

Error Encoder::EncodeNode(const platform::yaml::Node& root) {
  if (closed_) return common::New("yaml: encode on a closed encoder");
  if (Error err = emitter_.Add(root)) return err;
  const std::string& s = emitter_.str();
  // The emitter's text grows with each document, so just the new tail goes out: with 20 bytes
  // written and 50 held, 30 bytes leave from offset 20.
  out_.write(s.data() + written_, static_cast<std::streamsize>(s.size() - written_));
  written_ = s.size();
  if (!out_) return common::New("yaml: write error");
  return nullptr;
}

Error Encoder::Close() {
  if (closed_) return nullptr;
  closed_ = true;
  out_.flush();
  if (!out_) return common::New("yaml: write error");
  return nullptr;
}

Encoder NewEncoder(std::ostream& out) { return Encoder(out); }

Result<std::string> MarshalNode(const platform::yaml::Node& root) { return platform::yaml::Emit(root); }

Result<platform::yaml::NodePtr> FirstDocument(std::string_view text) {
  platform::yaml::Reader r(text);
  auto doc = r.Next();
  if (!doc.ok()) return doc.error();
  // A null node without an error means the text held no document; parse errors have already
  // returned above.
  if (!*doc) return ErrEOF;
  return std::move(*doc);
}

}  // namespace vyx::pkg::yaml
