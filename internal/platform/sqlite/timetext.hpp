// sqlite points in time: which columns hold them, how their stored texts and
// integers read back, and the text a point in time is bound as.
//
// Pure functions over text and numbers, so they can be fed any bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "internal/platform/errors/errors.hpp"
#include "internal/platform/timepoint/timepoint.hpp"

namespace sqlite {

// True when a column's whole declared type, upper-cased as Unicode does
// it, is exactly DATE, DATETIME or TIMESTAMP. Null (an expression's
// column) is not.
bool IsTimeType(const char* decl_type);

// Reads a point-in-time column's text. The forms, tried in this order
// (date: YYYY-MM-DD, a real calendar day; time: hh:mm:ss, hours 00-23,
// optionally "." and one or more fraction digits, those beyond the ninth
// dropped):
//   1. after cutting everything from the first "m=" on and trimming white
//      space at both ends: date time ±hhmm ABBR (blanks between; ABBR three
//      or more letters, or a sign and two or four digits);
//   2. on the text as it came, one trailing "Z" dropped:
//      date[ T]time±hh:mm, date[ T]time, date[ T]hh:mm, date.
// An offset gives that instant, expressed at that offset. Without one the
// text is read in `zone` when given and the text did not end in "Z", in
// UTC otherwise. With `zone` given every result is expressed in it.
// Nothing when the text has none of the forms.
std::optional<timepoint::Time> TimeFromText(std::string_view text, const std::optional<absl::TimeZone>& zone);

// How integers count from the start of 1970.
enum class IntegerUnit {
  // Seconds within ±10^12, milliseconds beyond.
  kSecondsOrMillis,
  kMicroseconds,
  kNanoseconds,
};

// An integer of a point-in-time column as a point in time, expressed in
// `zone` when given, in UTC otherwise.
timepoint::Time TimeFromInteger(std::int64_t value, IntegerUnit unit, const std::optional<absl::TimeZone>& zone);

// The text a point in time is bound as: "YYYY-MM-DD hh:mm:ss[.fraction]±hh:mm"
// at the offset of its own zone (UTC when that offset is not whole minutes),
// fraction digits only as needed. TimeFromText reads it back as the same
// instant. Refuses instants outside the years 0000 to 9999, which no form
// can hold.
errors::Result<std::string> TimeToText(const timepoint::Time& time);

// Removes ASCII and Unicode white space (UTF-8) from both ends of `text`.
std::string_view TrimSpace(std::string_view text);

}  // namespace sqlite
