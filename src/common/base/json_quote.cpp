/*
 * Decodes UTF-8 strictly and writes JSON string literals on top of that. AppendJSONQuoted copies
 * runs of plain ASCII found through a table, escapes special ASCII characters one by one, and
 * passes bytes from 0x80 up to DecodeUTF8, which tells it how far to advance.
 */
#include "common/base/json_quote.h"

#include <array>
#include <cstdint>

namespace vyx::common {

// The lead byte gives the length, the first payload bits and the smallest code point allowed for
// that length. E2 80 A8 goes 0x2, 0x80, 0x2028. The caller must ensure that `i` is below s.size(),
// as the first byte is read unchecked.
size_t DecodeUTF8(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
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
  // Must precede the loop, which would otherwise read past the end of a cut-off sequence.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // C0 80 decodes to 0, below its minimum of 0x80, and is refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void AppendJSONQuoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  // Bytes that need no escape are copied a run at a time.
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return t;
  }();
  auto plain = [](unsigned char c) { return kPlain[c]; };
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plain(c)) {
      size_t j = i + 1;
      while (j < s.size() && plain(static_cast<unsigned char>(s[j]))) ++j;
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&':
          // '<' is 0x3C, so the two digits are '3' and 'c'.
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      // Advances by one byte only, so the cut-off sequence E2 80 gives two replacement characters.
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string JSONQuoted(std::string_view s) {
  std::string out;
  AppendJSONQuoted(out, s);
  return out;
}

}  // namespace vyx::common
