// timepoint: a point in time to the nanosecond together with its time zone,
// and the loading of zones by the rules this system uses.
//
// The instant and the civil time are Abseil's; this type only pairs them so
// that a value read back from the database keeps the zone it is expressed in.
#pragma once

#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "internal/platform/errors/errors.hpp"

namespace timepoint {

class Time {
 public:
  // The zero value: 0001-01-01 00:00:00 UTC, what an empty record holds.
  Time();
  Time(absl::Time instant, absl::TimeZone zone);

  absl::Time Instant() const { return instant_; }
  const absl::TimeZone& Zone() const { return zone_; }
  bool IsZero() const;

  // The same instant expressed in `zone`.
  Time In(absl::TimeZone zone) const { return Time(instant_, zone); }

  // RFC 3339 with as many fraction digits as needed (none when whole) and
  // the offset, "Z" for a zero offset: "2026-12-21T19:34:11.5+01:00".
  std::string FormatRFC3339Nano() const;

  // Same instant and same zone.
  friend bool operator==(const Time& a, const Time& b) {
    return a.instant_ == b.instant_ && a.zone_ == b.zone_;
  }

 private:
  absl::Time instant_;
  absl::TimeZone zone_;
};

// Reads what FormatRFC3339Nano writes: "YYYY-MM-DDTHH:MM:SS", an optional
// "." and 1 to 9 digits, then "Z" or "+HH:MM"/"-HH:MM". The result is
// expressed in UTC for "Z" and in a fixed zone of the offset otherwise.
errors::Result<Time> ParseRFC3339(std::string_view text);

// The zone of local time, decided by TZ: unset, the system's configured zone
// (/etc/localtime); set, one leading ":" is ignored, then a value beginning
// with "/" names a zone file and any other value a zone of the system's
// time-zone database. Empty, or naming no zone that loads: UTC. Only file
// paths reach the zone library, so none of its own conventions apply.
absl::TimeZone LocalZone();

// A zone named as a data source names one: "UTC" (or empty), "Local" (the
// zone of LocalZone) or a name of the system's time-zone database. Names
// that could leave the database's folder (absolute, holding "..", or a
// backslash) and names that do not load are refused.
errors::Result<absl::TimeZone> LoadZone(std::string_view name);

}  // namespace timepoint
