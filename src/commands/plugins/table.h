// The plain text table of `plugins list`: cells joined by tabs and aligned into columns.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/errors.h"
#include "plugins/types.h"

namespace vyx::commands::plugins {

using Row = std::vector<std::string>;

// Number of characters of `s` counted as UTF-8 code points; each byte of an invalid sequence
// counts as one character.
size_t CharCount(std::string_view s);

// Writes `header` and `rows`, every column but the last widened with blanks to its widest cell
// plus 2 (widths in characters), each line ended by "\n". A write failure is an error under
// "commands.printTable".
Error PrintTable(std::ostream& out, const Row& header, const std::vector<Row>& rows);

// The rows of the plugin list: for each listed plugin (the newest manifest of each index entry;
// hidden ones and "jvq-postgres" and "clickhouse" only in god mode) its name, its description cut
// to 50 bytes, the installed or newest version, and whether it is installed ("yes"), installable
// here ("no") or not ("unavailable on windows"); sorted by name.
std::vector<Row> ListRows(const vyx::plugins::Plugins& index, const std::map<std::string, std::string>& installed,
                          bool godMode, const std::string& selector);

// The plugins of the index that the list shows, by name.
std::vector<const vyx::plugins::Plugin*> ListedPlugins(const vyx::plugins::Plugins& index, bool godMode);

}  // namespace vyx::commands::plugins
