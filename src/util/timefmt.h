// Time texts of the command output: the local-zone form of an instant, the RFC 1123 form of tables
// ("Mon, 02 Jan 2006 15:04:05 UTC") and the short day form of project lists ("02 Jan 2006"). The
// RFC 3339 form is gql::Instant::String. Zones come from the C library (TZ), month and weekday
// names are English whatever the locale.
#pragma once

#include <string>

#include "gql/values.h"

namespace vyx::util {

// The same instant written with the offset that the local time zone has at that instant.
gql::Instant InLocalZone(const gql::Instant& t);

// "Mon, 02 Jan 2006 15:04:05 ZONE" in the instant's own offset. ZONE is "UTC" for offset zero, the
// local zone's abbreviation when the local zone has that offset at that instant, else the signed
// four-digit offset ("+0530").
std::string FormatRFC1123(const gql::Instant& t);

// "02 Jan 06 15:04 ZONE" in the instant's own offset, ZONE as in FormatRFC1123.
std::string FormatRFC822(const gql::Instant& t);

// "02 Jan 2006" in the instant's own offset, without any conversion.
std::string FormatDayMonthYear(const gql::Instant& t);

}  // namespace vyx::util
