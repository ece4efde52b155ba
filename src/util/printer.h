// The one output helper of the commands that print a result: `--out` lower-cased chooses JSON,
// YAML or the table; any other value falls back to the table, after logging the command's fallback
// line (at error level unless the command says otherwise; some commands log none). Records are printed through the record engine
// (pkg/types), so keys come in field order.
//
//   util::Printer out{&stdout_stream, "json", &logger};
//   if (Error e = out.Print(record, kStyle, [&](platform::term::Table& t) { t.Append({...}); })) ...
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "common/logger.h"
#include "pkg/types/types.h"
#include "pkg/yaml/yaml.h"
#include "platform/term/table.h"

namespace vyx::util {

enum class OutputFormat { JSON, YAML, Table };

// The fallback lines the commands log; the apply and create commands and the connector build leave
// the period out.
inline constexpr std::string_view kDefaultingToTable = "Invalid output format, defaulting to table.";
inline constexpr std::string_view kDefaultingToTableNoPeriod = "Invalid output format, defaulting to table";

// The variations of the output rule between commands.
struct OutputStyle {
  // Logged at FallbackLevel before the table when `--out` names no format; empty: nothing is logged.
  std::string_view Fallback = kDefaultingToTable;
  // Spaces per level of the JSON text.
  int JSONIndent = 2;
  // Turns a failure to encode the record into the command's error; absent: the failure itself.
  std::function<Error(OutputFormat, const Error&)> OnEncodeError;
  // The level of the fallback line.
  common::Level FallbackLevel = common::Level::Error;
};

// The format `format` (the `--out` value) asks for. Any other value gives Table after logging
// `fallback` at `level` on `log` (when both are given).
OutputFormat ParseOutputFormat(std::string_view format, const common::Logger* log, std::string_view fallback,
                               common::Level level = common::Level::Error);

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

// Where and how a run prints its result: filled from the execution context by the command's
// constructor, by hand in tests.
struct Printer {
  std::ostream* Out = nullptr;
  std::string Format;                    // the `--out` value
  const common::Logger* Log = nullptr;   // receives the fallback line; none: nothing is logged

  // Prints `v` as JSON or YAML, else fills a house-style table on Out through `table` and renders
  // it. Only an encoding failure fails (through style.OnEncodeError).
  template <class T>
  Error Print(const T& v, const OutputStyle& style, const std::function<void(platform::term::Table&)>& table) const {
    const OutputFormat f = ParseOutputFormat(Format, Log, style.Fallback, style.FallbackLevel);
    if (f == OutputFormat::Table) {
      RenderTable(table);
      return nullptr;
    }
    Error err = f == OutputFormat::JSON ? PrintJSON(*Out, v, style.JSONIndent) : PrintYAML(*Out, v);
    if (err && style.OnEncodeError) return style.OnEncodeError(f, err);
    return err;
  }

  // A house-style table on Out, filled by `table`, then rendered.
  void RenderTable(const std::function<void(platform::term::Table&)>& table) const;
};

// A row of a details table: the label in bold, then the value.
void LabelledRow(platform::term::Table& t, std::string label, std::string value);

}  // namespace vyx::util
