// The tool's calendar version: year.month.day with an optional .patch, as a release carries it
// ("2024.05.23", "2024.05.23.1"); a source build carries "dev", which is no calendar version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/errors.h"

namespace vyx::version {

struct Version {
  std::string CalVer;  // the text exactly as given
  int64_t year = 0;
  int64_t month = 0;
  int64_t date = 0;
  std::optional<int64_t> patch;  // absent for a three-part version

  // The version text (CalVer).
  std::string GetCLIVersion() const { return CalVer; }

  // Whether `latest` is newer than this (running) version. Never when this is no calendar
  // version (year 0). Months and days out of range carry over as a calendar does (month 13 is
  // January of the next year, day 0 the last day of the month before); when the dates are equal,
  // patches are compared only if `latest` has one (an absent running patch counts as 0).
  bool ShouldUpdate(const Version& latest) const;
};

// Parses "year.month.day" or "year.month.day.patch": each part an optional sign and one or more
// decimal digits within the signed 64-bit range. No range rule applies to the numbers.
Result<Version> ParseCalVer(std::string_view text);

// The version of `text`: its numbers when it parses, otherwise zeros and no patch. Never fails.
Version FromText(std::string text);

// The running tool's version, from the build setting.
Version New();

}  // namespace vyx::version
