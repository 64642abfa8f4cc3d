/*
 * Checks timestamp text in both directions and the choice of zones by TZ and by name. The text
 * tests compare against instants built independently through Abseil's civil time, while the zone
 * tests compare offsets at a fixed summer instant. Those zone tests change TZ for the whole
 * process, so their fixture puts it back afterwards, and they need the system's time-zone database
 * to be installed.
 */
#include "internal/platform/timepoint/timepoint.hpp"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace {

absl::Time At(int y, int mo, int d, int h, int mi, int s, absl::TimeZone zone = absl::UTCTimeZone()) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), zone);
}

TEST(Time, ZeroValueIsYearOneInUtc) {
  timepoint::Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
}

TEST(Time, FormatsAndParsesRfc3339) {
  struct Case {
    const char* text;
    absl::Time instant;
    int offset_seconds;
  };
  // Each instant is the written time minus its offset: 19:34:11.5 at +01:00 is 18:34:11.5 UTC, and
  // midnight at -05:30 is 05:30 UTC. The fractions carry no trailing zeros, since the text must
  // come back unchanged.
  const Case cases[] = {
      {"2026-12-21T19:34:11Z", At(2026, 12, 21, 19, 34, 11), 0},
      {"2026-12-21T19:34:11.5+01:00", At(2026, 12, 21, 18, 34, 11) + absl::Milliseconds(500), 3600},
      {"2000-02-29T00:00:00.000000001-05:30", At(2000, 2, 29, 5, 30, 0) + absl::Nanoseconds(1), -19800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [t, err] = timepoint::ParseRFC3339(c.text);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(t.Instant(), c.instant);
    EXPECT_EQ(t.Zone().At(t.Instant()).offset, c.offset_seconds);
    EXPECT_EQ(t.FormatRFC3339Nano(), c.text);
  }
}

TEST(Time, RefusesTextsThatAreNotRfc3339) {
  for (const char* text : {"", "2026-12-21", "2026-12-21 19:34:11Z", "2026-02-30T00:00:00Z",
                           "2026-12-21T19:34:11", "2026-12-21T19:34:11.Z", "2026-12-21T19:34:11+0100",
                           "2026-12-21T24:00:00Z", "2026-12-21T19:34:11.1234567890Z"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(timepoint::ParseRFC3339(text).err);
  }
}

// Saves TZ before each test and restores it in TearDown, which also runs after a failed assertion.
class TzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  static int OffsetIn(const absl::TimeZone& zone, absl::Time t) { return zone.At(t).offset; }

 private:
  // Empty when TZ was unset, which differs from a TZ set to the empty string; TearDown unsets the
  // variable only in the first case.
  std::optional<std::string> saved_;
};

TEST_F(TzTest, LocalZoneFollowsTz) {
  const absl::Time summer = At(2026, 7, 1, 12, 0, 0);
  struct Case {
    const char* tz;
    int offset;
  };
  // An offset of 0 in the later rows shows the fallback to UTC. The last one would give -4 hours
  // in July if it were read as a daylight-saving rule rather than as a file name.
  const Case cases[] = {
      {"", 0},
      {"Asia/Tokyo", 9 * 3600},
      {":Asia/Tokyo", 9 * 3600},
      {"/usr/share/zoneinfo/Asia/Kolkata", 19800},
      {":/usr/share/zoneinfo/Asia/Kolkata", 19800},
      {"No/Such_Zone", 0},
      {"/no/such/file", 0},
      {"Fixed/UTC+05:00", 0},  // a convention of the zone library, not a zone
      {"EST5EDT,M3.2.0,M11.1.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(OffsetIn(timepoint::LocalZone(), summer), c.offset);
  }
}

TEST_F(TzTest, LoadZoneTakesDatabaseNamesOnly) {
  const absl::Time summer = At(2026, 7, 1, 12, 0, 0);
  // Gives the "Local" row a known offset, whatever zone the machine is set to.
  setenv("TZ", "Asia/Tokyo", 1);
  struct Case {
    const char* name;
    bool ok;
    int offset;
  };
  const Case cases[] = {
      {"UTC", true, 0},
      {"Local", true, 9 * 3600},
      {"Europe/Berlin", true, 7200},
      {"/etc/localtime", false, 0},
      {"../zoneinfo/UTC", false, 0},
      {"Europe\\Berlin", false, 0},
      {"Nowhere/Atlantis", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [zone, err] = timepoint::LoadZone(c.name);
    EXPECT_EQ(!err, c.ok) << err.Text();
    if (c.ok) {
      EXPECT_EQ(OffsetIn(zone, summer), c.offset);
    }
  }
}

}  // namespace
