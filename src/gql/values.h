// Value kinds of the control-plane records that JSON has no type for: UUIDs, instants and
// free-form JSON objects.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/base/errors.h"
#include "platform/uuid/uuid.h"

namespace vyx::gql {

// UUIDs are written as the canonical lower-case 8-4-4-4-12 text.
using UUID = platform::uuid::UUID;

// A point in time together with the UTC offset it was written with, to the nanosecond. The
// default value is the zero instant, 0001-01-01T00:00:00Z.
class Instant {
 public:
  Instant() = default;

  // Reads RFC 3339 text: date, "T", time with or without a fraction of a second (any number of
  // digits; nanoseconds are kept), then "Z" or a numeric offset ±hh:mm, which is kept.
  static Result<Instant> Parse(std::string_view text);

  // The instant `tp` in UTC.
  static Instant FromTimePoint(std::chrono::system_clock::time_point tp);

  // Seconds since 1970-01-01T00:00:00Z, and the nanoseconds within the second (0..999999999).
  int64_t UnixSeconds() const { return sec_; }
  int32_t Nanoseconds() const { return nsec_; }
  // The UTC offset the instant is written with, in seconds east of UTC.
  int32_t OffsetSeconds() const { return off_; }

  // The same instant written in UTC.
  Instant UTC() const;

  // RFC 3339 in the instant's own offset ("Z" for a zero offset), with a fraction of up to nine
  // digits without trailing zeros, and none when it is zero: 2025-01-02T03:04:05.1234Z.
  std::string String() const;

  bool IsZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }

  // Same instant and same offset.
  bool operator==(const Instant&) const = default;

  // The Unix seconds of 0001-01-01T00:00:00Z.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

 private:
  int64_t sec_ = kZeroUnixSeconds;
  int32_t nsec_ = 0;
  int32_t off_ = 0;
};

// A free-form JSON object ("connector_manifest", "schema", env maps, log entries), keys sorted.
using JSONObject = nlohmann::json;

// Turns every number inside `j` into the form a double-precision number prints in: integral
// values within ±2^53 become integers (so 1.0 prints as 1), larger integers become doubles.
void NormalizeNumbers(JSONObject& j);

}  // namespace vyx::gql

// JSON writing of the value kinds, for callers that print records holding them.
namespace nlohmann {
template <>
struct adl_serializer<vyx::platform::uuid::UUID> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const vyx::gql::UUID& u) {
    j = u.String();
  }
};
template <>
struct adl_serializer<vyx::gql::Instant> {
  template <class BasicJson>
  static void to_json(BasicJson& j, const vyx::gql::Instant& t) {
    j = t.String();
  }
};
}  // namespace nlohmann
