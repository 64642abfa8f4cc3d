/*
 * Formats a message as one timestamped line and, for a fatal one, writes it to standard error and
 * ends the process.
 */
#include "internal/platform/logger/logger.hpp"

#include <unistd.h>

#include <cstdio>

#include "absl/time/clock.h"
#include "internal/platform/stream/stream.hpp"
#include "internal/platform/timepoint/timepoint.hpp"

namespace logger {

std::string Line(absl::Time now, const absl::TimeZone& zone, std::string_view message) {
  const absl::CivilSecond civil = absl::ToCivilSecond(now, zone);
  char prefix[64];
  const int length = std::snprintf(prefix, sizeof prefix, "%04lld/%02d/%02d %02d:%02d:%02d ",
                                   static_cast<long long>(civil.year()), civil.month(), civil.day(),
                                   civil.hour(), civil.minute(), civil.second());
  std::string line(prefix, static_cast<size_t>(length));
  // Appended rather than passed through the format, so a '%' in the message stays as it is.
  line.append(message);
  // The empty test comes first because back() needs at least one character.
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void Fatal(std::string_view message) {
  stream::WriteAll(2, Line(absl::Now(), timepoint::LocalZone(), message));
  _exit(1);
}

}  // namespace logger
