/*
 * Turns a clock time into fixed-layout UTC text and such text back into a clock time. Formatting
 * floors to whole seconds, splits them into a day number and a time of day, and converts the day
 * number to a calendar date. Parsing moves one shared position through the text, matching names,
 * digits and separators in turn, and checks the ranges before the date becomes a day count again.
 */
#include "update/check_time.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace vyx::update {
namespace {

constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. 2000-02-29 gives y 1999, era 4, yoe 399, doy 365 and doe 146096, hence day 11016.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t y;
  unsigned m, d;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  // Division truncates toward zero, so a negative z is shifted first to reach the era below it;
  // doe then stays within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections keep the quotient from running into the next year: doe 146096 gives (146096 -
  // 100 + 4 - 1) / 365 = 399, where leaving out the last term would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` decimal digits at `pos`.
bool Digits(std::string_view s, size_t& pos, size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // out and pos change only when all the digits matched.
  out = v;
  pos += width;
  return true;
}

bool Literal(std::string_view s, size_t& pos, std::string_view lit) {
  // pos may equal the length, where substr gives an empty view; beyond it substr would throw. The
  // helpers advance only over matched text, so that cannot happen.
  if (s.substr(pos, lit.size()) != lit) return false;
  pos += lit.size();
  return true;
}

// Matches one of the three-letter names at `pos`; gives its index.
template <size_t N>
bool Name(std::string_view s, size_t& pos, const std::array<const char*, N>& names, int& index) {
  for (size_t i = 0; i < N; ++i) {
    if (Literal(s, pos, names[i])) {
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string FormatCheckTime(Clock::time_point t) {
  const int64_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // For -1 second the division leaves day 0 and rest -1; this makes it day -1 and 86399, which is
  // 23:59:59 on Wed, 31 Dec 1969.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const Civil c = CivilFromDays(days);
  const int64_t wd = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} UTC", kWeekdays[static_cast<size_t>(wd)], c.d,
                     kMonths[c.m - 1], c.y, rem / 3600, (rem / 60) % 60, rem % 60);
}

std::optional<Clock::time_point> ParseCheckTime(std::string_view s) {
  size_t pos = 0;
  int wd = 0, day = 0, mon = 0, year = 0, hh = 0, mm = 0, ss = 0;
  if (!Name(s, pos, kWeekdays, wd) || !Literal(s, pos, ", ") || !Digits(s, pos, 2, day) || !Literal(s, pos, " ") ||
      !Name(s, pos, kMonths, mon) || !Literal(s, pos, " ") || !Digits(s, pos, 4, year) || !Literal(s, pos, " ") ||
      !Digits(s, pos, 2, hh) || !Literal(s, pos, ":") || !Digits(s, pos, 2, mm) || !Literal(s, pos, ":") ||
      !Digits(s, pos, 2, ss) || !Literal(s, pos, " ")) {
    return std::nullopt;
  }
  const size_t zone = pos;
  while (pos < s.size() && s[pos] >= 'A' && s[pos] <= 'Z') ++pos;
  if (pos - zone < 3 || pos - zone > 5 || pos != s.size()) return std::nullopt;
  const unsigned m = static_cast<unsigned>(mon + 1);
  // The day is checked against its own month and year: 29 Feb passes for 2000 but not for 2001.
  // Second 60 is refused.
  if (day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, m) || hh > 23 || mm > 59 || ss > 59) {
    return std::nullopt;
  }
  const int64_t secs = DaysFromCivil(year, m, static_cast<unsigned>(day)) * 86400 + hh * 3600 + mm * 60 + ss;
  return Clock::time_point(std::chrono::seconds(secs));
}

}  // namespace vyx::update
