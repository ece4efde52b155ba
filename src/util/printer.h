// The output rule of the resource commands: `--out` lower-cased chooses JSON, YAML or the table;
// any other value falls back to the table, logging a command-specific line at error level first.
// Records are printed through the record engine (pkg/types), so keys come in field order.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "pkg/types/types.h"
#include "pkg/yaml/yaml.h"

namespace vyx::pkg::context {
class ExecutionContext;
}

namespace vyx::util {

enum class OutputFormat { JSON, YAML, Table };

// The format `--out` asks for. An unknown format gives Table after logging `fallback_message` at
// error level; an empty `fallback_message` logs nothing.
OutputFormat ChooseOutput(const pkg::context::ExecutionContext& ec, std::string_view fallback_message);

// The JSON text of `v` indented by `indent` spaces, then a line break.
template <class T>
Error PrintJSON(std::ostream& out, const T& v, int indent) {
  auto text = pkg::types::ToJSON(v, indent);
  if (!text.ok()) return text.error();
  out << *text << "\n";
  out.flush();
  return nullptr;
}

// The YAML document of `v`, then a line break.
template <class T>
Error PrintYAML(std::ostream& out, const T& v) {
  auto text = pkg::yaml::Marshal(v);
  if (!text.ok()) return text.error();
  out << *text << "\n";
  out.flush();
  return nullptr;
}

}  // namespace vyx::util
