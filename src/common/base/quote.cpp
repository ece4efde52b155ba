/*
 * Builds the quoted text by taking one UTF-8 sequence at a time off the front of `s`, with
 * DecodeUTF8 giving its code point and length. The code point decides between a named escape, a
 * numeric one and a plain copy of the bytes.
 */
#include "common/base/quote.h"

#include <fmt/format.h>

#include "common/base/json_quote.h"

namespace vyx::common {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    uint32_t cp = 0;
    size_t n = DecodeUTF8(s, 0, cp);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
      // Drops just the bad byte, so a valid character right after it is kept.
      s.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += fmt::format("\\x{:02x}", cp);
        } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
          out += fmt::format("\\u{:04x}", cp);
        } else {
          out.append(s.substr(0, n));
        }
    }
    s.remove_prefix(n);
  }
  out += '"';
  return out;
}

}  // namespace vyx::common
