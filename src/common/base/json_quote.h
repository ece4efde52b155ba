// JSON string quoting shared by every writer that must give exact JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vyx::common {

// Appends `s` as a JSON string literal (with the quotes) to `out`. Control characters are escaped
// (\b \f \n \r \t, others as \u00XX), '<', '>' and '&' as \u003c, \u003e and \u0026, U+2028 and
// U+2029 as \u2028 and \u2029, and invalid UTF-8 bytes are replaced by U+FFFD.
void AppendJSONQuoted(std::string& out, std::string_view s);

// Length of the valid UTF-8 sequence at s[i], setting `cp` to its code point; 0 when the bytes
// there are not valid UTF-8 (overlong forms and surrogates included).
size_t DecodeUTF8(std::string_view s, size_t i, uint32_t& cp);

// The JSON string literal of `s`, as AppendJSONQuoted writes it.
std::string JSONQuoted(std::string_view s);

}  // namespace vyx::common
