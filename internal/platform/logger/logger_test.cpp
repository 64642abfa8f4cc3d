/*
 * Checks the exact text of a log line for fixed instants and zones, then the output and exit
 * status of a fatal message. Line takes its time and zone as arguments, so its results do not
 * depend on the clock.
 */
#include "internal/platform/logger/logger.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/platform/timepoint/timepoint.hpp"

namespace {

absl::Time Utc(int y, int mo, int d, int h, int mi, int s) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), absl::UTCTimeZone());
}

TEST(Line, ZeroPadsEveryNumberAndEndsWithOneLineFeed) {
  auto [berlin, err] = timepoint::LoadZone("Europe/Berlin");
  ASSERT_FALSE(err) << err.Text();
  struct Case {
    absl::Time now;
    absl::TimeZone zone;
    const char* message;
    const char* line;
  };
  // A message that already ends in a line feed gains no second one, and one ending in two keeps
  // both. The zoned cases cross a boundary: 23:30 plus 3600 seconds falls in the next year, and
  // Berlin is two hours ahead in July but one in January.
  const Case cases[] = {
      {Utc(2026, 1, 2, 9, 5, 7), absl::UTCTimeZone(), "failed", "2026/01/02 09:05:07 failed\n"},
      {Utc(2026, 1, 2, 9, 5, 7), absl::UTCTimeZone(), "failed\n", "2026/01/02 09:05:07 failed\n"},
      {Utc(2026, 1, 2, 9, 5, 7), absl::UTCTimeZone(), "", "2026/01/02 09:05:07 \n"},
      {Utc(2026, 1, 2, 9, 5, 7), absl::UTCTimeZone(), "two\n\n", "2026/01/02 09:05:07 two\n\n"},
      {Utc(987, 12, 31, 23, 59, 59), absl::UTCTimeZone(), "m", "0987/12/31 23:59:59 m\n"},
      {Utc(2026, 12, 31, 23, 30, 0), absl::FixedTimeZone(3600), "m", "2027/01/01 00:30:00 m\n"},
      {Utc(2026, 7, 1, 22, 0, 0), berlin, "summer", "2026/07/02 00:00:00 summer\n"},
      {Utc(2026, 1, 1, 0, 0, 0), berlin, "100% %s", "2026/01/01 01:00:00 100% %s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(logger::Line(c.now, c.zone, c.message), c.line);
  }
}

TEST(FatalDeathTest, WritesOneLineAndExitsOne) {
  // The statement runs in a child process, so neither the exit nor the changed TZ reaches the
  // other tests. The pattern is anchored at both ends, so additional output would fail it.
  EXPECT_EXIT(
      {
        setenv("TZ", "", 1);
        logger::Fatal("Failed to create user: username already exists");
      },
      testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Failed to create user: username already exists\n$");
}

}  // namespace
