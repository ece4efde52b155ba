// Durations as text: "152.3ms", "1m2.5s", "2h0m0s", "0s".
#pragma once

#include <chrono>
#include <string>

namespace vyx::util {

// A decimal number with a unit: below a second the largest of ns, µs (U+00B5) and ms that fits,
// with trailing zeros of the fraction left out; from a second on hours, minutes and seconds
// ("1h2m3.5s", leading zero units left out, "0s" for zero). Negative durations start with "-".
std::string DurationString(std::chrono::nanoseconds d);

}  // namespace vyx::util
