// Quoting of texts for messages ("%q"): the text in double quotes, with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace vyx::common {

// `s` in double quotes: '"' and '\\' escaped, \a \b \f \n \r \t \v by name, other control
// characters and DEL as \xNN, C1 controls and U+2028/U+2029 as \uNNNN, invalid UTF-8 bytes as
// \xNN; all other characters are kept.
std::string Quote(std::string_view s);

}  // namespace vyx::common
