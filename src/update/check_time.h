// The time stamp of the last update check: written as RFC 1123 text in UTC ("Tue, 15 Dec 2026
// 05:16:45 UTC") and read back with a fixed-layout parser.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vyx::update {

using Clock = std::chrono::system_clock;

// The time as "Mon, 02 Jan 2006 15:04:05 UTC" (English names, two-digit day, UTC, no line end).
std::string FormatCheckTime(Clock::time_point t);

// Parses the layout FormatCheckTime writes. The zone is an abbreviation of 3 to 5 capital letters
// and is taken as UTC whatever it says. Anything else (wrong layout, out-of-range field, trailing
// text) gives nullopt.
std::optional<Clock::time_point> ParseCheckTime(std::string_view text);

}  // namespace vyx::update
