#include "util/duration.h"

#include <algorithm>
#include <cstdint>

namespace vyx::util {
namespace {

// Prepends the fraction of v / 10^prec (".25", nothing when zero) and returns v / 10^prec.
uint64_t frac(std::string& rev, uint64_t v, int prec) {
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

}  // namespace vyx::util
