// UUIDs: random (version 4) generation, parsing and the canonical lower-case text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::platform::uuid {

class UUID {
 public:
  // The nil UUID (all zero).
  UUID() = default;
  explicit UUID(const std::array<uint8_t, 16>& bytes) : b_(bytes) {}

  // A new random version-4 UUID.
  static UUID NewRandom();

  // Parses the canonical 36-character form (8-4-4-4-12 hexadecimal digits with hyphens), the
  // same in braces, with a "urn:uuid:" prefix (any case), or 32 hexadecimal digits. Errors:
  // "invalid UUID length: N" and "invalid UUID format".
  static Result<UUID> Parse(std::string_view text);

  bool IsNil() const;
  const std::array<uint8_t, 16>& Bytes() const { return b_; }
  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case.
  std::string String() const;

  bool operator==(const UUID&) const = default;

 private:
  std::array<uint8_t, 16> b_{};
};

}  // namespace vyx::platform::uuid
