/*
 * Puts a text in double quotes for messages, escaping what would not print plainly. Quote takes
 * one code point at a time from the front through decodeRune, and falls back to a single escaped
 * byte where the input is not valid UTF-8, so any bytes can be passed.
 */
#include "common/quote.h"

#include <fmt/format.h>

namespace vyx::common {
namespace {

// Length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when invalid.
size_t decodeRune(std::string_view s, uint32_t& cp) {
  // Reads the first byte at once, so `s` must not be empty; the loop in Quote ensures this.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
  // below the minimum 0x80 for two bytes, and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    uint32_t cp = 0;
    size_t n = decodeRune(s, cp);
    // Drops one byte only, so a broken sequence cannot swallow what follows: E2 82 before a quote
    // mark gives \xe2, \x82 and then the escaped quote.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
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
