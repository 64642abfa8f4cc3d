/*
 * Converts between timestamp text and an instant paired with its zone, and turns zone names into
 * zones. Parsing checks the text part by part and builds the instant only once the parts have
 * passed; formatting writes the same shape back. Zone files go through one loader that reports
 * failure as an empty optional, which LocalZone turns into plain UTC and LoadZone into UTC with an
 * error.
 */
#include "internal/platform/timepoint/timepoint.hpp"

#include <cstdlib>
#include <optional>

#include "absl/time/civil_time.h"

namespace timepoint {
namespace {

constexpr std::string_view kZoneDatabase = "/usr/share/zoneinfo/";

std::optional<absl::TimeZone> LoadZoneFile(const std::string& path) {
  absl::TimeZone zone;
  if (!absl::LoadTimeZone(path, &zone)) return std::nullopt;
  return zone;
}

// Reads exactly `width` decimal digits at `pos`.
bool Digits(std::string_view text, size_t pos, size_t width, int* out) {
  // The year is read before the caller has tested the length, so empty or short text has to be
  // refused here.
  if (pos + width > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = value;
  return true;
}

}  // namespace

Time::Time() : instant_(absl::UniversalEpoch()), zone_(absl::UTCTimeZone()) {}

Time::Time(absl::Time instant, absl::TimeZone zone) : instant_(instant), zone_(zone) {}

bool Time::IsZero() const { return instant_ == absl::UniversalEpoch(); }

std::string Time::FormatRFC3339Nano() const {
  std::string text = absl::FormatTime("%E4Y-%m-%dT%H:%M:%E*S%Ez", instant_, zone_);
  constexpr std::string_view kZero = "+00:00";
  if (text.size() >= kZero.size() && text.compare(text.size() - kZero.size(), kZero.size(), kZero) == 0) {
    text.replace(text.size() - kZero.size(), kZero.size(), "Z");
  }
  return text;
}

errors::Result<Time> ParseRFC3339(std::string_view text) {
  const auto refuse = [&] {
    return errors::Result<Time>{Time(), errors::New("not an RFC 3339 time: \"" + std::string(text) + "\"")};
  };
  int year, month, day, hour, minute, second;
  // The length test stands before the first direct index: 19 characters reach the end of the
  // seconds, so positions 4 to 16 can be read.
  if (!Digits(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, &month) ||
      text[7] != '-' || !Digits(text, 8, 2, &day) || text[10] != 'T' || !Digits(text, 11, 2, &hour) ||
      text[13] != ':' || !Digits(text, 14, 2, &minute) || text[16] != ':' || !Digits(text, 17, 2, &second)) {
    return refuse();
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    size_t digits = 0;
    // Digits past the ninth are counted but not added, so a long run cannot overflow nanos and is
    // refused below. For ".5", nanos is 5 after one digit and the padding multiplies it by ten
    // eight times, giving 500000000.
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
    }
    if (digits == 0 || digits > 9) return refuse();
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int offset_seconds = 0;
  if (text.substr(pos) != "Z") {
    int off_hours, off_minutes;
    // Requiring exactly six remaining characters first keeps the indexing in range and refuses
    // trailing text.
    if (text.size() != pos + 6 || (text[pos] != '+' && text[pos] != '-') || !Digits(text, pos + 1, 2, &off_hours) ||
        text[pos + 3] != ':' || !Digits(text, pos + 4, 2, &off_minutes) || off_hours > 23 || off_minutes > 59) {
      return refuse();
    }
    offset_seconds = (off_hours * 3600 + off_minutes * 60) * (text[pos] == '-' ? -1 : 1);
  }
  // CivilSecond carries excess into the next field: 2026-02-30 becomes 2026-03-02, which no longer
  // matches what was read. A second of 60 is refused the same way.
  const absl::CivilSecond civil(year, month, day, hour, minute, second);
  if (civil.year() != year || civil.month() != month || civil.day() != day || civil.hour() != hour ||
      civil.minute() != minute || civil.second() != second) {
    return refuse();  // out of range fields were normalised away
  }
  // "+00:00" and "-00:00" also end up in UTC, so they are written back as "Z".
  const absl::TimeZone zone = offset_seconds == 0 ? absl::UTCTimeZone() : absl::FixedTimeZone(offset_seconds);
  return {Time(absl::FromCivil(civil, zone) + absl::Nanoseconds(nanos), zone), {}};
}

absl::TimeZone LocalZone() {
  const char* tz = std::getenv("TZ");
  std::optional<absl::TimeZone> zone;
  if (tz == nullptr) {
    zone = LoadZoneFile("/etc/localtime");
  } else {
    std::string_view name = tz;
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (!name.empty() && name.front() == '/') {
      zone = LoadZoneFile(std::string(name));
    } else if (!name.empty()) {
      zone = LoadZoneFile(std::string(kZoneDatabase).append(name));
    }
  }
  // An empty TZ, or a lone ":", arrives here with no load attempted.
  return zone.value_or(absl::UTCTimeZone());
}

errors::Result<absl::TimeZone> LoadZone(std::string_view name) {
  if (name.empty() || name == "UTC") return {absl::UTCTimeZone(), {}};
  if (name == "Local") return {LocalZone(), {}};
  if (name.front() == '/' || name.find("..") != std::string_view::npos ||
      name.find('\\') != std::string_view::npos) {
    return {absl::UTCTimeZone(), errors::New("invalid time zone name: \"" + std::string(name) + "\"")};
  }
  if (auto zone = LoadZoneFile(std::string(kZoneDatabase).append(name))) return {*zone, {}};
  return {absl::UTCTimeZone(), errors::New("unknown time zone: \"" + std::string(name) + "\"")};
}

}  // namespace timepoint
