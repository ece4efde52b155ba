/*
 * Converts times between RFC 3339 text and Instant, and brings the numbers of a JSON tree to
 * uniform types. An Instant keeps UTC seconds since 1970, nanoseconds that only ever add to them,
 * and the offset used for display. Parse subtracts the offset and String adds it back, so a change
 * to one needs the matching change in the other.
 */
#include "gql/values.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace vyx::gql {
namespace {

// Reads exactly `n` decimal digits at s[pos]; -1 when they are not all digits.
int Digits(std::string_view s, size_t pos, size_t n) {
  // Makes reads past the end harmless, which lets Parse fetch all its fields before it has checked
  // the length.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int y, int m, int d) {
  using namespace std::chrono;
  return sys_days(year(y) / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(d))).time_since_epoch().count();
}

bool ValidDate(int y, int m, int d) {
  using namespace std::chrono;
  // Knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  return (year(y) / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(d))).ok();
}

Error BadInstant(std::string_view text, std::string_view why) {
  return common::New(fmt::format("cannot parse {:?} as an RFC 3339 time: {}", text, why));
}

}  // namespace

Result<Instant> Instant::Parse(std::string_view s) {
  // yyyy-mm-ddThh:mm:ss
  int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
  int h = Digits(s, 11, 2), mi = Digits(s, 14, 2), se = Digits(s, 17, 2);
  // The length is tested first, so the indexing after it stays in bounds. Twenty is 19 characters
  // of date and time plus at least one more, which also makes s[19] readable below.
  if (s.size() < 20 || y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || se < 0 || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return BadInstant(s, "not of the form 2006-01-02T15:04:05Z07:00");
  }
  if (mo < 1 || mo > 12) return BadInstant(s, "month out of range");
  if (!ValidDate(y, mo, d)) return BadInstant(s, "day out of range");
  if (h > 23) return BadInstant(s, "hour out of range");
  if (mi > 59) return BadInstant(s, "minute out of range");
  // A leap second written as 60 is refused as well.
  if (se > 59) return BadInstant(s, "second out of range");
  size_t pos = 19;
  int32_t nsec = 0;
  if (s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // The first digit counts 100000000 ns, so ".25" gives 200000000 + 50000000. After nine
      // digits scale reaches 0 and further digits are skipped, not rounded.
      if (scale > 0) {
        nsec += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return BadInstant(s, "empty fraction of a second");
  }
  int32_t off = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh = Digits(s, pos + 1, 2), om = Digits(s, pos + 4, 2);
    if (oh < 0 || om < 0 || pos + 3 >= s.size() || s[pos + 3] != ':') {
      return BadInstant(s, "bad UTC offset");
    }
    if (oh > 23 || om > 59) return BadInstant(s, "UTC offset out of range");
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800. The sign, two digits, colon and two digits
    // make up the six characters skipped next.
    off = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return BadInstant(s, "missing UTC offset");
  }
  if (pos != s.size()) return BadInstant(s, "extra text after the time");
  Instant t;
  // Local time minus offset is UTC: 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
  t.sec_ = DaysFromCivil(y, mo, d) * kSecondsPerDay + h * 3600 + mi * 60 + se - off;
  t.nsec_ = nsec;
  t.off_ = off;
  return t;
}

Instant Instant::FromTimePoint(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ns gives sec 0 and rem
  // -1, corrected to -1 and 999999999.
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  Instant t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(rem);
  t.off_ = 0;
  return t;
}

// The moment stays the same; only the offset it is shown with changes.
Instant Instant::UTC() const {
  Instant t = *this;
  t.off_ = 0;
  return t;
}

std::string Instant::String() const {
  int64_t local = sec_ + off_;
  int64_t days = local / kSecondsPerDay;
  int64_t secs = local % kSecondsPerDay;
  // Same borrow for days: a local value of -1 becomes day -1 and second 86399, that is
  // 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  const int y = static_cast<int>(ymd.year());
  const unsigned m = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  std::string out;
  // The sign is written apart because a width of four would count it: -5 gives "-0005", not
  // "-005".
  if (y < 0) {
    out = fmt::format("-{:04d}", -y);
  } else {
    out = fmt::format("{:04d}", y);
  }
  out += fmt::format("-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", m, d, secs / 3600, secs / 60 % 60, secs % 60);
  if (nsec_ != 0) {
    // Padding to nine digits keeps the leading zeros that give the fraction its value: 5000000 ns
    // becomes "005000000", then "005".
    std::string frac = fmt::format("{:09d}", nsec_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (off_ == 0) {
    out += 'Z';
  } else {
    int a = off_ < 0 ? -off_ : off_;
    out += fmt::format("{}{:02d}:{:02d}", off_ < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  }
  return out;
}

// Walks the tree with its own stack, so deep nesting does not use up the call stack. The stored
// pointers stay valid because only scalars are replaced, in place, and no container changes size.
void NormalizeNumbers(JSONObject& root) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  std::vector<JSONObject*> todo{&root};
  while (!todo.empty()) {
    JSONObject* j = todo.back();
    todo.pop_back();
    switch (j->type()) {
      case JSONObject::value_t::object:
      case JSONObject::value_t::array:
        for (auto& child : *j) todo.push_back(&child);
        break;
      case JSONObject::value_t::number_float: {
        double v = j->get<double>();
        // 3.0 becomes the integer 3 while 1.5 stays a double. The finite and range checks come
        // before the cast, which is undefined for values int64_t cannot hold.
        if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) <= kExact) {
          *j = static_cast<int64_t>(v);
        }
        break;
      }
      case JSONObject::value_t::number_integer: {
        int64_t v = j->get<int64_t>();
        // Adding 1 before negating avoids overflow, since the lowest int64_t has no positive
        // counterpart.
        if (static_cast<double>(v < 0 ? -(v + 1) : v) >= kExact) *j = static_cast<double>(v);
        break;
      }
      case JSONObject::value_t::number_unsigned: {
        // Smaller values become signed, so 5 ends up with the same type whether it was stored as
        // unsigned, signed or 5.0.
        uint64_t v = j->get<uint64_t>();
        if (static_cast<double>(v) >= kExact) {
          *j = static_cast<double>(v);
        } else {
          *j = static_cast<int64_t>(v);
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace vyx::gql
