#include "internal/platform/sqlite/timetext.hpp"

#include <array>

#include "absl/time/civil_time.h"

namespace sqlite {
namespace {

// Reads the fields of a text from left to right.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Done() const { return pos_ == text_.size(); }

  bool Take(char c) {
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Exactly `width` decimal digits.
  bool Number(size_t width, int* out) {
    if (text_.size() - pos_ < width) return false;
    int value = 0;
    for (size_t end = pos_ + width; pos_ < end; ++pos_) {
      if (!IsDigit(text_[pos_])) return false;
      value = value * 10 + (text_[pos_] - '0');
    }
    *out = value;
    return true;
  }

  // An optional "." and one or more digits, as nanoseconds; digits beyond
  // the ninth are dropped.
  bool Fraction(std::int64_t* nanos) {
    *nanos = 0;
    if (!Take('.')) return true;
    size_t digits = 0;
    for (; pos_ < text_.size() && IsDigit(text_[pos_]); ++pos_, ++digits) {
      if (digits < 9) *nanos = *nanos * 10 + (text_[pos_] - '0');
    }
    for (size_t i = digits; i < 9; ++i) *nanos *= 10;
    return digits > 0;
  }

  // A sign, then hours and minutes of an offset, joined by `separator`
  // when it is not '\0'.
  bool Offset(char separator, int* seconds) {
    const bool negative = Take('-');
    if (!negative && !Take('+')) return false;
    int hours, minutes;
    if (!Number(2, &hours) || (separator != '\0' && !Take(separator)) || !Number(2, &minutes) || hours > 23 ||
        minutes > 59) {
      return false;
    }
    *seconds = (hours * 60 + minutes) * 60 * (negative ? -1 : 1);
    return true;
  }

  // The rest of the text from here on.
  std::string_view Rest() const { return text_.substr(pos_); }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// What a form gave: a civil time, a fraction and perhaps an offset.
struct Fields {
  absl::CivilSecond civil;
  std::int64_t nanos = 0;
  std::optional<int> offset_seconds;
};

// YYYY-MM-DD naming a day that exists.
bool ReadDate(Reader& in, absl::CivilDay* day) {
  int year, month, date;
  if (!in.Number(4, &year) || !in.Take('-') || !in.Number(2, &month) || !in.Take('-') || !in.Number(2, &date)) {
    return false;
  }
  *day = absl::CivilDay(year, month, date);
  // Out-of-range fields are normalised into another day; that is a refusal.
  return day->year() == year && day->month() == month && day->day() == date;
}

// hh:mm, then ":ss" and a fraction unless `seconds` is false.
bool ReadClock(Reader& in, bool seconds, absl::CivilDay day, Fields* out) {
  int hour, minute, second = 0;
  if (!in.Number(2, &hour) || !in.Take(':') || !in.Number(2, &minute) || hour > 23 || minute > 59) return false;
  if (seconds && (!in.Take(':') || !in.Number(2, &second) || second > 59 || !in.Fraction(&out->nanos))) {
    return false;
  }
  out->civil = absl::CivilSecond(day.year(), day.month(), day.day(), hour, minute, second);
  return true;
}

// The zone name after the numeric offset: three or more letters, or
// the signed digits written for zones without a name ("+03", "-0330").
bool IsZoneAbbreviation(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    if (text.size() != 3 && text.size() != 5) return false;
    for (char c : text.substr(1)) {
      if (!Reader::IsDigit(c)) return false;
    }
    return true;
  }
  if (text.size() < 3) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// "date time ±hhmm ABBR", the form tried first.
std::optional<Fields> ReadNamedZoneForm(std::string_view text) {
  Reader in(text);
  absl::CivilDay day;
  Fields out;
  int offset;
  if (!ReadDate(in, &day) || !in.Take(' ') || !ReadClock(in, true, day, &out) || !in.Take(' ') ||
      !in.Offset('\0', &offset) || !in.Take(' ') || !IsZoneAbbreviation(in.Rest())) {
    return std::nullopt;
  }
  out.offset_seconds = offset;
  return out;
}

// "date[ T]time±hh:mm", "date[ T]time", "date[ T]hh:mm" and "date", tried
// next. They differ only in how far the text goes.
std::optional<Fields> ReadPlainForms(std::string_view text) {
  Reader in(text);
  absl::CivilDay day;
  if (!ReadDate(in, &day)) return std::nullopt;
  Fields out;
  if (in.Done()) {
    out.civil = absl::CivilSecond(day);
    return out;
  }
  if (!in.Take(' ') && !in.Take('T')) return std::nullopt;
  // Without seconds: nothing may follow the minutes.
  Reader short_clock = in;
  if (ReadClock(short_clock, false, day, &out) && short_clock.Done()) return out;
  if (!ReadClock(in, true, day, &out)) return std::nullopt;
  if (in.Done()) return out;
  int offset;
  if (!in.Offset(':', &offset) || !in.Done()) return std::nullopt;
  out.offset_seconds = offset;
  return out;
}

absl::TimeZone OffsetZone(int seconds) { return seconds == 0 ? absl::UTCTimeZone() : absl::FixedTimeZone(seconds); }

// The UTF-8 length of the white-space character that starts `text`, or 0.
size_t SpaceLength(std::string_view text) {
  if (text.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // The other characters with Unicode's White_Space property.
  static constexpr std::array<std::string_view, 19> kWide = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (std::string_view space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

bool IsTimeType(const char* decl_type) {
  if (decl_type == nullptr) return false;
  // Upper-cased as Unicode does it: besides ASCII letters, only dotless "ı"
  // and long "ſ" become ASCII capitals.
  std::string upper;
  for (std::string_view rest = decl_type; !rest.empty();) {
    char c = rest[0];
    size_t length = 1;
    if (rest.starts_with("\u0131")) {
      c = 'I';
      length = 2;
    } else if (rest.starts_with("\u017F")) {
      c = 'S';
      length = 2;
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
    upper += c;
    rest.remove_prefix(length);
  }
  return upper == "DATE" || upper == "DATETIME" || upper == "TIMESTAMP";
}

std::optional<timepoint::Time> TimeFromText(std::string_view text, const std::optional<absl::TimeZone>& zone) {
  std::optional<Fields> fields = ReadNamedZoneForm(TrimSpace(text.substr(0, text.find("m="))));
  bool ended_in_z = false;
  if (!fields) {
    std::string_view rest = text;
    ended_in_z = rest.ends_with('Z');
    if (ended_in_z) rest.remove_suffix(1);
    fields = ReadPlainForms(rest);
  }
  if (!fields) return std::nullopt;
  absl::TimeZone read_in = absl::UTCTimeZone();
  if (fields->offset_seconds) {
    read_in = OffsetZone(*fields->offset_seconds);
  } else if (zone && !ended_in_z) {
    read_in = *zone;
  }
  const absl::Time instant = absl::FromCivil(fields->civil, read_in) + absl::Nanoseconds(fields->nanos);
  return timepoint::Time(instant, zone.value_or(read_in));
}

timepoint::Time TimeFromInteger(std::int64_t value, IntegerUnit unit, const std::optional<absl::TimeZone>& zone) {
  constexpr std::int64_t kSecondsLimit = 1'000'000'000'000;
  absl::Time instant;
  switch (unit) {
    case IntegerUnit::kNanoseconds:
      instant = absl::FromUnixNanos(value);
      break;
    case IntegerUnit::kMicroseconds:
      instant = absl::FromUnixMicros(value);
      break;
    case IntegerUnit::kSecondsOrMillis:
      instant = value >= -kSecondsLimit && value <= kSecondsLimit ? absl::FromUnixSeconds(value)
                                                                  : absl::FromUnixMillis(value);
      break;
  }
  return timepoint::Time(instant, zone.value_or(absl::UTCTimeZone()));
}

errors::Result<std::string> TimeToText(const timepoint::Time& time) {
  absl::TimeZone zone = time.Zone();
  // "±hh:mm" cannot carry an offset of seconds (old local mean times).
  if (zone.At(time.Instant()).offset % 60 != 0) zone = absl::UTCTimeZone();
  const absl::CivilSecond civil = zone.At(time.Instant()).cs;
  if (civil.year() < 0 || civil.year() > 9999) {
    return {"", errors::New("sqlite: point in time outside the years 0000 to 9999: " + time.FormatRFC3339Nano())};
  }
  // Form "date time±hh:mm", which reads back at that offset.
  return {absl::FormatTime("%E4Y-%m-%d %H:%M:%E*S%Ez", time.Instant(), zone), {}};
}

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = SpaceLength(text)) text.remove_prefix(n);
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (SpaceLength(text.substr(text.size() - n)) == n) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace sqlite
