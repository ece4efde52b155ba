/*
 * Converts between nanosecond counts and unit text in both directions. Formatting writes its
 * characters from the last to the first and reverses them once at the end, so digits can be peeled
 * off with % 10. Parsing adds up number and unit pairs as an unsigned magnitude and applies the
 * sign last.
 */
#include "util/duration.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace vyx::util {
namespace {

// Prepends the fraction of v / 10^prec (".25", nothing when zero) and returns v / 10^prec.
uint64_t frac(std::string& rev, uint64_t v, int prec) {
  // Stays false through the trailing zeros. With v = 2200000 and prec = 6, five zeros are dropped,
  // then '2' and '.' are written and 2 is returned.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) rev += static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) rev += '.';
  return v;
}

// The do-while writes one digit even for zero, which the "0m0s" in "1h0m0s" relies on.
void integer(std::string& rev, uint64_t v) {
  do {
    rev += static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

}  // namespace

std::string DurationString(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating as unsigned also works for INT64_MIN, whose magnitude does not fit in int64_t.
  uint64_t u = neg ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  std::string rev;  // built back to front
  if (u < 1000000000ull) {
    int prec;
    if (u == 0) return "0s";
    if (u < 1000) {
      rev = "sn";
      prec = 0;
    } else if (u < 1000000) {
      rev = "s\xb5\xc2";  // "µs" reversed byte-wise
      prec = 3;
    } else {
      rev = "sm";
      prec = 6;
    }
    u = frac(rev, u, prec);
    integer(rev, u);
  } else {
    rev = "s";
    // Takes off nine decimal places, leaving whole seconds in `u`. For 62500000000 that writes
    // ".5" and leaves 62, which then splits into 2 seconds and 1 minute.
    u = frac(rev, u, 9);
    integer(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev += 'm';
      integer(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        integer(rev, u);
      }
    }
  }
  if (neg) rev += '-';
  std::reverse(rev.begin(), rev.end());
  return rev;
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string orig(text);
  auto invalid = [&] { return common::New(fmt::format("time: invalid duration \"{}\"", orig)); };
  // The limit holds for both signs, so the final negation cannot overflow.
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    size_t i = 0;
    uint64_t whole = 0, frac = 0, scale = 1;
    bool digits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
      // Keeps whole * 10 + 9 within INT64_MAX, so the next line cannot wrap.
      if (whole > (kMax - 9) / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      for (i++; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
        digits = true;
        if (scale >= 1000000000000000000ull) continue;  // digits past 18 cannot change whole nanoseconds
        frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        scale *= 10;
      }
    }
    if (!digits) return invalid();
    // The unit runs up to the next digit or dot. In "1h-2m" it is therefore "h-", which is
    // rejected as unknown: a sign counts only at the very start.
    size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) u++;
    std::string_view unit = s.substr(i, u - i);
    uint64_t mult = 0;
    if (unit == "ns") mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") mult = 1000;
    else if (unit == "ms") mult = 1000000;
    else if (unit == "s") mult = 1000000000;
    else if (unit == "m") mult = 60000000000ull;
    else if (unit == "h") mult = 3600000000000ull;
    else if (unit.empty()) return common::New(fmt::format("time: missing unit in duration \"{}\"", orig));
    else return common::New(fmt::format("time: unknown unit \"{}\" in duration \"{}\"", unit, orig));
    // `mult` is nonzero here, because unmatched units have already returned.
    if (whole > kMax / mult) return invalid();
    uint64_t v = whole * mult;
    // frac / scale of the unit, without losing precision: scale <= 1e18 and mult <= 3.6e12.
    v += static_cast<uint64_t>(static_cast<unsigned __int128>(frac) * mult / scale);
    // The first test must come first, as it keeps kMax - v from wrapping. For "1.5h", v is
    // 3600000000000 + 5 * 3600000000000 / 10 = 5400000000000.
    if (v > kMax || total > kMax - v) return invalid();
    total += v;
    s.remove_prefix(u);
  }
  auto ns = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

}  // namespace vyx::util
