#include "util/printer.h"

#include <cctype>

#include "pkg/context/context.h"

namespace vyx::util {

OutputFormat ChooseOutput(const pkg::context::ExecutionContext& ec, std::string_view fallback_message) {
  std::string f = ec.OutPutFormat;
  for (auto& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (f == "json") return OutputFormat::JSON;
  if (f == "yaml") return OutputFormat::YAML;
  if (f != "table" && !fallback_message.empty()) ec.Logger.Error().Msg(std::string(fallback_message));
  return OutputFormat::Table;
}

}  // namespace vyx::util
