/*
 * Generates, parses and prints UUIDs as 16 bytes in text order. Parse first reduces each accepted
 * form to a body of 32 or 36 characters, chosen by length alone, and then one loop decodes it.
 * String writes the hyphens where that loop expects them.
 */
#include "platform/uuid/uuid.h"

#include <uuid/uuid.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/base/hex.h"

namespace vyx::platform::uuid {

UUID UUID::NewRandom() {
  uuid_t u;
  // libuuid sets the version and variant bits itself, so the bytes are copied unchanged.
  uuid_generate_random(u);
  std::array<uint8_t, 16> b{};
  std::memcpy(b.data(), u, 16);
  return UUID(b);
}

namespace {
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

Result<UUID> UUID::Parse(std::string_view s) {
  std::string_view body;
  switch (s.size()) {
    case 36:
      body = s;
      break;
    case 45:  // urn:uuid:
      if (!IEquals(s.substr(0, 9), "urn:uuid:")) return common::New("invalid UUID format");
      body = s.substr(9);
      break;
    case 38:  // {...}
      if (s.front() != '{' || s.back() != '}') return common::New("invalid UUID format");
      body = s.substr(1, 36);
      break;
    case 32:
      body = s;
      break;
    default:
      return common::New(fmt::format("invalid UUID length: {}", s.size()));
  }
  std::array<uint8_t, 16> b{};
  size_t pos = 0;
  const bool dashed = body.size() == 36;
  for (int i = 0; i < 16; ++i) {
    // Hyphens belong at these offsets of the 36-character body, which follow bytes 4, 6, 8 and 10.
    if (dashed && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (body[pos] != '-') return common::New("invalid UUID format");
      ++pos;
    }
    // pos + 1 stays in range: 32 digits, plus 4 hyphens when dashed, use up the body exactly.
    int hi = common::HexDigit(body[pos]), lo = common::HexDigit(body[pos + 1]);
    if (hi < 0 || lo < 0) return common::New("invalid UUID format");
    b[static_cast<size_t>(i)] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  // Version and variant are not checked, so any 16 bytes are accepted, the nil UUID included.
  return UUID(b);
}

bool UUID::IsNil() const {
  return std::all_of(b_.begin(), b_.end(), [](uint8_t x) { return x == 0; });
}

std::string UUID::String() const {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b_[i] >> 4];
    out += kHex[b_[i] & 0xf];
  }
  return out;
}

}  // namespace vyx::platform::uuid
