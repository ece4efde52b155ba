/*
 * Turns instants into text by first breaking them into calendar fields, either in the instant's
 * own offset or in the local zone, and then formatting those fields with fixed English names. The
 * Format functions keep the offset they are given, so output in local time needs InLocalZone
 * first.
 */
#include "util/timefmt.h"

#include <fmt/format.h>

#include <ctime>

namespace vyx::util {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Calendar fields of the instant in its own offset.
std::tm civil(const gql::Instant& t) {
  std::tm tm{};
  // Adding the offset and then reading the sum as UTC gives the wall clock of that offset. At
  // +05:30, 19800 seconds are added.
  time_t s = static_cast<time_t>(t.UnixSeconds() + t.OffsetSeconds());
  gmtime_r(&s, &tm);
  return tm;
}

// The local zone at the instant: offset east of UTC and abbreviation.
std::tm local(const gql::Instant& t) {
  std::tm tm{};
  time_t s = static_cast<time_t>(t.UnixSeconds());
  // localtime_r need not reread TZ, so code that changes the variable should call tzset first.
  localtime_r(&s, &tm);
  return tm;
}

// The sign is taken off before dividing: -28800 with ":" gives "-08:00", and 19800 with "" gives
// "+0530".
std::string offset_text(int off, const char* sep) {
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{:02}{}{:02}", sign, off / 3600, sep, (off / 60) % 60);
}

// The zone of the instant's own offset: "UTC", the local abbreviation, or "+hhmm".
std::string zone_text(const gql::Instant& t) {
  // Tested first, so a local zone with offset zero still shows "UTC" and not its own abbreviation.
  if (t.OffsetSeconds() == 0) return "UTC";
  std::tm lt = local(t);
  if (lt.tm_gmtoff == t.OffsetSeconds() && lt.tm_zone != nullptr && lt.tm_zone[0] != '\0') return lt.tm_zone;
  return offset_text(t.OffsetSeconds(), "");
}

}  // namespace

gql::Instant InLocalZone(const gql::Instant& t) {
  std::tm lt = local(t);
  int off = static_cast<int>(lt.tm_gmtoff);
  // The new instant is made by writing RFC 3339 text and parsing it. Nine padded digits keep the
  // nanoseconds exact: 250000000 is written as ".250000000".
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}{}", lt.tm_year + 1900, lt.tm_mon + 1,
                                 lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, t.Nanoseconds(),
                                 off == 0 ? std::string("Z") : offset_text(off, ":"));
  auto parsed = gql::Instant::Parse(text);
  // If the text does not parse, for instance because of an unusual year, the instant comes back
  // with its old offset.
  return parsed.ok() ? *parsed : t;
}

std::string FormatRFC1123(const gql::Instant& t) {
  std::tm tm = civil(t);
  std::string zone = zone_text(t);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

std::string FormatRFC822(const gql::Instant& t) {
  std::tm tm = civil(t);
  return fmt::format("{:02} {} {:02} {:02}:{:02} {}", tm.tm_mday, kMonths[tm.tm_mon], (tm.tm_year + 1900) % 100,
                     tm.tm_hour, tm.tm_min, zone_text(t));
}

std::string FormatDayMonthYear(const gql::Instant& t) {
  std::tm tm = civil(t);
  return fmt::format("{:02} {} {:04}", tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900);
}

}  // namespace vyx::util
