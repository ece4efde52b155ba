/*
 * Turns dotted version text into numbers and decides whether one version is newer than another.
 * The text is split at its dots and each part is read as a signed 64-bit number; a Version is
 * filled only when all parts parse, and FromText turns a failure into a zeroed one that still
 * keeps its text. The comparison maps both dates to day counts and looks at patches only when
 * those counts are equal.
 */
#include "version/calver.h"

#include <charconv>
#include <vector>

#include "version/settings.h"

namespace vyx::version {
namespace {

using i128 = __int128;

std::optional<int64_t> parsePart(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse as the (negative) magnitude so that INT64_MIN is reachable.
  uint64_t mag = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (neg) {
    if (mag > uint64_t(INT64_MAX) + 1) return std::nullopt;
    // A magnitude of 2^63 does not fit in int64_t, so it cannot be converted and then negated like
    // the others; INT64_MIN is returned directly.
    return mag == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(mag);
  }
  if (mag > uint64_t(INT64_MAX)) return std::nullopt;
  return int64_t(mag);
}

i128 floorDiv(i128 a, i128 b) {
  i128 q = a / b;
  // C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one.
  // Month 0 gives floorDiv(-1, 12) = -1, which is December of the year before.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of the proleptic Gregorian date, with month and day carried over when out
// of range. 128-bit arithmetic keeps every 64-bit input exact.
i128 daysOf(int64_t year, int64_t month, int64_t day) {
  i128 m0 = i128(month) - 1;
  i128 y = i128(year) + floorDiv(m0, 12);
  i128 m = m0 - floorDiv(m0, 12) * 12 + 1;  // 1..12
  // Years are counted from March here, which puts the leap day at the very end. 2024.13.01 first
  // becomes January 2025, then falls in the year that began in March 2024.
  y -= m <= 2 ? 1 : 0;
  i128 era = floorDiv(y, 400);
  i128 yoe = y - era * 400;
  i128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (i128(day) - 1);
}

}  // namespace

Result<Version> ParseCalVer(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  auto fail = [&] {
    return common::New(fmt::format(
        "unable to parse version {}. should be of the form year.month.day or year.month.day.patch. ex. "
        "2023.11.20 or 2023.11.20.1",
        text));
  };
  // A trailing dot adds an empty part: "2024.05.23." passes this count with four parts and is then
  // refused by parsePart.
  if (parts.size() != 3 && parts.size() != 4) return fail();
  int64_t nums[4] = {};
  for (size_t i = 0; i < parts.size(); ++i) {
    auto n = parsePart(parts[i]);
    if (!n) return fail();
    nums[i] = *n;
  }
  Version v;
  v.CalVer = std::string(text);
  v.year = nums[0];
  v.month = nums[1];
  v.date = nums[2];
  if (parts.size() == 4) v.patch = nums[3];
  return v;
}

Version FromText(std::string text) {
  auto parsed = ParseCalVer(text);
  if (parsed) return *parsed;
  Version v;
  v.CalVer = std::move(text);
  return v;
}

Version New() { return FromText(BuildVersion()); }

bool Version::ShouldUpdate(const Version& latest) const {
  if (year == 0) return false;
  i128 running = daysOf(year, month, date);
  i128 newest = daysOf(latest.year, latest.month, latest.date);
  if (running != newest) return running < newest;
  if (latest.patch) return patch.value_or(0) < *latest.patch;
  return false;
}

}  // namespace vyx::version
