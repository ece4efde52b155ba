/*
 * Maps the flag text to a format and draws the table form, taking its writer, and with it the
 * colour rule, from NewTableWriter.
 */
#include "util/printer.h"

#include <cctype>

#include "util/util.h"

namespace vyx::util {

OutputFormat ParseOutputFormat(std::string_view format, const common::Logger* log, std::string_view fallback,
                               common::Level level) {
  std::string f(format);
  // The cast keeps the argument non-negative; tolower is undefined for other negative values than
  // EOF.
  for (auto& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (f == "json") return OutputFormat::JSON;
  if (f == "yaml") return OutputFormat::YAML;
  // "TABLE" is already "table" here, so it logs nothing.
  if (f != "table" && log && !fallback.empty()) log->WithLevel(level).Msg(std::string(fallback));
  return OutputFormat::Table;
}

void Printer::RenderTable(const std::function<void(platform::term::Table&)>& table) const {
  auto t = NewTableWriter(*Out);
  table(t);
  t.Render();
}

void LabelledRow(platform::term::Table& t, std::string label, std::string value) {
  t.Rich({std::move(label), std::move(value)}, {{1}, {}});
}

}  // namespace vyx::util
