// Fuzz target of the YAML reader: any input must read without a crash, a hang or a leak; what it
// reads must write out as YAML that reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/types/types.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/reader.h"

namespace {

using vyx::platform::yaml::Emitter;
using vyx::platform::yaml::NodePtr;
using vyx::platform::yaml::ReadAll;

// The documents' values as JSON texts; false when a value has type errors.
bool Values(const std::vector<NodePtr>& docs, std::vector<std::string>& out) {
  for (const auto& d : docs) {
    vyx::pkg::types::Any v;
    if (vyx::pkg::types::FromYAML(*d, v)) return false;
    out.push_back(v.dump());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto docs = ReadAll(text);
  if (!docs.ok()) return 0;
  Emitter e;
  for (const auto& d : *docs) {
    if (e.Add(*d)) std::abort();  // the reader only gives valid UTF-8
  }
  auto again = ReadAll(e.str());
  if (!again.ok() || again->size() != docs->size()) std::abort();
  std::vector<std::string> before, after;
  bool ok_before = Values(*docs, before);
  bool ok_after = Values(*again, after);
  if (ok_before != ok_after || before != after) std::abort();
  return 0;
}
