// Durations as text: "152.3ms", "1m2.5s", "2h0m0s", "0s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::util {

// A decimal number with a unit: below a second the largest of ns, µs (U+00B5) and ms that fits,
// with trailing zeros of the fraction left out; from a second on hours, minutes and seconds
// ("1h2m3.5s", leading zero units left out, "0s" for zero). Negative durations start with "-".
std::string DurationString(std::chrono::nanoseconds d);

// Reads a signed sequence of decimal numbers, each with an optional fraction and a unit ("300ms",
// "-1.5h", "2h45m"); units are ns, us, µs, ms, s, m and h; "0" needs no unit. Errors read
// `time: invalid duration "<text>"` and the like.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace vyx::util
