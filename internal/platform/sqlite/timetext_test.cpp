/*
 * Feeds tables of literal inputs to the time functions of sqlite and compares the results, mostly
 * as RFC 3339 text. The table rows hold just literals, and the loops turn them into zones and
 * points in time while the test runs. Reading texts and reading integers are checked each on their
 * own, then writing is checked together with reading, since a written text must parse back to the
 * same instant. The cases with named zones need the time zone database to be loadable.
 */
#include "internal/platform/sqlite/timetext.hpp"

#include <gtest/gtest.h>

#include "absl/time/civil_time.h"

namespace sqlite {
namespace {

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. A name that fails to
// load therefore marks the test as failed but lets it go on, with the zone set to UTC.
absl::TimeZone Zone(const char* name) {
  absl::TimeZone zone;
  EXPECT_TRUE(absl::LoadTimeZone(name, &zone)) << name;
  return zone;
}

// A row with an empty `want` expects no value at all, and its `want_zone` is then not read, hence
// the null. A row that expects a value needs a non-null `want_zone`, because it is compared with a
// string.
struct TextCase {
  std::string_view text;
  const char* zone;       // the "_timezone" zone, or null
  std::string_view want;  // RFC 3339 of the point in time; empty: stays text
  // Checked besides `want` because the text shows just an offset: +01:00 in March is both
  // "Europe/Berlin" and "Fixed/UTC+01:00:00".
  const char* want_zone;  // the zone it is expressed in
};

// The refusals pin which form owns which leniency. " 2024-03-10" is trimmed for the first form,
// which then fails for lack of a clock, while the plain forms see the leading blank and fail at
// the year. In "+0300 +03Z" the four characters "+03Z" are no abbreviation, and once the "Z" is
// dropped the plain forms meet a blank where the sign must stand. For the conversions,
// 12:34:56+02:00 is 10:34:56 in UTC, so under Berlin's winter offset it becomes 11:34:56+01:00.
constexpr TextCase kTextCases[] = {
    // Date and time forms, one trailing "Z" dropped.
    {"2024-03-10T12:34:56Z", nullptr, "2024-03-10T12:34:56Z", "UTC"},
    {"2024-03-10 12:34:56+02:00", nullptr, "2024-03-10T12:34:56+02:00", "Fixed/UTC+02:00:00"},
    {"2024-03-10T12:34:56-05:30", nullptr, "2024-03-10T12:34:56-05:30", "Fixed/UTC-05:30:00"},
    {"2024-03-10 12:34:56+00:00", nullptr, "2024-03-10T12:34:56Z", "UTC"},
    {"2024-03-10 12:34:56+02:00Z", nullptr, "2024-03-10T12:34:56+02:00", "Fixed/UTC+02:00:00"},
    {"2024-03-10 12:34:56", nullptr, "2024-03-10T12:34:56Z", "UTC"},
    {"2024-03-10 12:34:56.5", nullptr, "2024-03-10T12:34:56.5Z", "UTC"},
    {"2024-03-10T12:34:56.123456789123", nullptr, "2024-03-10T12:34:56.123456789Z", "UTC"},
    {"2024-03-10 12:34", nullptr, "2024-03-10T12:34:00Z", "UTC"},
    {"2024-03-10T12:34Z", nullptr, "2024-03-10T12:34:00Z", "UTC"},
    {"2024-03-10", nullptr, "2024-03-10T00:00:00Z", "UTC"},
    {"2024-03-10Z", nullptr, "2024-03-10T00:00:00Z", "UTC"},
    {"2024-02-29", nullptr, "2024-02-29T00:00:00Z", "UTC"},
    {"0000-01-01 00:00:00", nullptr, "0000-01-01T00:00:00Z", "UTC"},
    // Cut at "m=", trimmed, a numeric offset and a zone name.
    {"2024-03-10 12:34:56.5 +0200 CEST m=+0.000000001", nullptr, "2024-03-10T12:34:56.5+02:00", "Fixed/UTC+02:00:00"},
    {"  2024-03-10 12:34:56 +0000 UTC\t\n", nullptr, "2024-03-10T12:34:56Z", "UTC"},
    {"\u00a02024-03-10 12:34:56 +0100 CET\u3000", nullptr, "2024-03-10T12:34:56+01:00", "Fixed/UTC+01:00:00"},
    {"2024-03-10 12:34:56 -0330 -0330", nullptr, "2024-03-10T12:34:56-03:30", "Fixed/UTC-03:30:00"},
    {"2024-03-10 12:34:56 +0300 +03", nullptr, "2024-03-10T12:34:56+03:00", "Fixed/UTC+03:00:00"},
    // Under a zone: no offset and no "Z" is read in it; all expressed in it.
    {"2024-03-10 12:34:56", "Europe/Berlin", "2024-03-10T12:34:56+01:00", "Europe/Berlin"},
    {"2024-07-10", "Europe/Berlin", "2024-07-10T00:00:00+02:00", "Europe/Berlin"},
    {"2024-03-10T12:34:56Z", "Europe/Berlin", "2024-03-10T13:34:56+01:00", "Europe/Berlin"},
    {"2024-03-10 12:34:56+02:00", "Europe/Berlin", "2024-03-10T11:34:56+01:00", "Europe/Berlin"},
    {"2024-03-10 12:34:56 +0000 UTC m=+1.5", "Europe/Berlin", "2024-03-10T13:34:56+01:00", "Europe/Berlin"},
    // None of the forms: the text stays text.
    {"", nullptr, "", nullptr},
    {"m=", nullptr, "", nullptr},
    {"now", nullptr, "", nullptr},
    {"24-03-10", nullptr, "", nullptr},
    {"2-03-10", nullptr, "", nullptr},
    {"02024-03-10", nullptr, "", nullptr},
    {"2024-3-10", nullptr, "", nullptr},
    {"2024-02-30", nullptr, "", nullptr},
    {"2023-02-29", nullptr, "", nullptr},
    {"2024-13-01", nullptr, "", nullptr},
    {"2024-00-10", nullptr, "", nullptr},
    {" 2024-03-10", nullptr, "", nullptr},
    {"2024-03-10 ", nullptr, "", nullptr},
    {"2024-03-10x", nullptr, "", nullptr},
    {"2024-03-10ZZ", nullptr, "", nullptr},
    {"2024-03-10z", nullptr, "", nullptr},
    {"2024-03-10 24:00:00", nullptr, "", nullptr},
    {"2024-03-10 12:60:00", nullptr, "", nullptr},
    {"2024-03-10 12:34:60", nullptr, "", nullptr},
    {"2024-03-10 12:34:56.", nullptr, "", nullptr},
    {"2024-03-10 12:34:56 trailing", nullptr, "", nullptr},
    {"2024-03-10 12:34:56+0200", nullptr, "", nullptr},
    {"2024-03-10 12:34:56+2:00", nullptr, "", nullptr},
    {"2024-03-10 12:34:56+24:00", nullptr, "", nullptr},
    {"2024-03-10 12:34+02:00", nullptr, "", nullptr},
    {"2024-03-10 12:34:56 +02:00 CEST", nullptr, "", nullptr},
    {"2024-03-10 12:34:56 +0200 UT", nullptr, "", nullptr},
    {"2024-03-10 12:34:56 +0200 CEST extra", nullptr, "", nullptr},
    {"2024-03-10 12:34:56 +0200 CEST1", nullptr, "", nullptr},
    {"2024-03-10 12:34:56 +0200 +0", nullptr, "", nullptr},
    {"2024-03-10 12:34 +0200 CEST", nullptr, "", nullptr},
    // The cut and the trimming belong to the first form, the "Z" to the others.
    {"2024-03-10m=", nullptr, "", nullptr},
    {"2024-03-10 12:34:56 m=+1.5", nullptr, "", nullptr},
    {"2024-03-10 12:34:56 +0300 +03Z", nullptr, "", nullptr},
    {"2024-03-10\t12:34:56", nullptr, "", nullptr},
};

TEST(TimeFromTextTest, Forms) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.text);
    std::optional<absl::TimeZone> zone;
    // Left empty when the row names no zone, which is not the same as passing UTC: with UTC, a
    // text at +02:00 would come back expressed in UTC instead of at its own offset.
    if (c.zone != nullptr) zone = Zone(c.zone);
    const std::optional<timepoint::Time> got = TimeFromText(c.text, zone);
    if (c.want.empty()) {
      // The message is evaluated just when the expectation fails, which is when `got` holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(got.has_value()) << got->FormatRFC3339Nano();
      continue;
    }
    // Ends the whole test on failure, since the lines below dereference `got`; the remaining rows
    // are then not run.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->FormatRFC3339Nano(), c.want);
    EXPECT_EQ(got->Zone().name(), c.want_zone);
  }
}

// Asserts that a value comes back in the requested zone and leaves open which instant the skipped
// time maps to.
TEST(TimeFromTextTest, LocalTimeThatDoesNotExistStillReads) {
  // 02:30 is skipped in Berlin on 2024-03-31; the reading must not fail.
  const auto got = TimeFromText("2024-03-31 02:30:00", Zone("Europe/Berlin"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Zone().name(), "Europe/Berlin");
}

struct IntegerCase {
  std::int64_t value;
  IntegerUnit unit;
  std::string_view want;
};

// The limit of 10^12 is inclusive on both sides: 1'000'000'000'000 counts as seconds and lands in
// the year 33658, while one more counts as milliseconds and lands in 2001. The same 1'700'000'000
// is a date in 2023 as seconds but 1700 seconds, or 00:28:20, into 1970 as microseconds.
constexpr IntegerCase kIntegerCases[] = {
    {0, IntegerUnit::kSecondsOrMillis, "1970-01-01T00:00:00Z"},
    {1'700'000'000, IntegerUnit::kSecondsOrMillis, "2023-11-14T22:13:20Z"},
    {1'000'000'000'000, IntegerUnit::kSecondsOrMillis, "33658-09-27T01:46:40Z"},
    {1'000'000'000'001, IntegerUnit::kSecondsOrMillis, "2001-09-09T01:46:40.001Z"},
    {-1'000'000'000'000, IntegerUnit::kSecondsOrMillis, "-29719-04-05T22:13:20Z"},
    {-1'000'000'000'001, IntegerUnit::kSecondsOrMillis, "1938-04-24T22:13:19.999Z"},
    {1'700'000'000'123, IntegerUnit::kSecondsOrMillis, "2023-11-14T22:13:20.123Z"},
    {1'700'000'000'123'456, IntegerUnit::kMicroseconds, "2023-11-14T22:13:20.123456Z"},
    {1'700'000'000, IntegerUnit::kMicroseconds, "1970-01-01T00:28:20Z"},
    {1'700'000'000'123'456'789, IntegerUnit::kNanoseconds, "2023-11-14T22:13:20.123456789Z"},
    {-1, IntegerUnit::kNanoseconds, "1969-12-31T23:59:59.999999999Z"},
};

TEST(TimeFromIntegerTest, Units) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(c.value);
    const timepoint::Time got = TimeFromInteger(c.value, c.unit, std::nullopt);
    EXPECT_EQ(got.FormatRFC3339Nano(), c.want);
    EXPECT_EQ(got.Zone(), absl::UTCTimeZone());
  }
  // The same integer as in the table, where it reads 22:13:20 in UTC; the zone moves the clock by
  // an hour and leaves the instant alone.
  const timepoint::Time berlin = TimeFromInteger(1'700'000'000, IntegerUnit::kSecondsOrMillis, Zone("Europe/Berlin"));
  EXPECT_EQ(berlin.FormatRFC3339Nano(), "2023-11-14T23:13:20+01:00");
  EXPECT_EQ(berlin.Zone().name(), "Europe/Berlin");
}

TEST(TimeToTextTest, ReadsBackAsTheSameInstant) {
  // 120 nanoseconds are .000000120, so the expected ".00000012" shows that leading zeros of the
  // fraction stay and trailing ones go.
  const absl::Time instant =
      absl::FromCivil(absl::CivilSecond(2024, 3, 10, 12, 34, 56), absl::UTCTimeZone()) + absl::Nanoseconds(120);
  // The second case takes the 120 nanoseconds off again to show that whole seconds are written
  // without a fraction; 12:34:56 less 5:30 gives 07:04:56. An offset of 00:19:32 is 1172 seconds,
  // which leaves 32 when divided by 60, so that text falls back to UTC.
  const struct {
    timepoint::Time time;
    std::string_view want;
  } cases[] = {
      {timepoint::Time(instant, absl::UTCTimeZone()), "2024-03-10 12:34:56.00000012+00:00"},
      {timepoint::Time(instant - absl::Nanoseconds(120), absl::FixedTimeZone(-(5 * 3600 + 30 * 60))),
       "2024-03-10 07:04:56-05:30"},
      {timepoint::Time(instant, Zone("Europe/Berlin")), "2024-03-10 13:34:56.00000012+01:00"},
      // Local mean time of 1900 is +00:19:32: not writable as ±hh:mm.
      {timepoint::Time(absl::FromUnixSeconds(-2208988800), Zone("Europe/Amsterdam")), "1900-01-01 00:00:00+00:00"},
      {timepoint::Time(), "0001-01-01 00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto [text, err] = TimeToText(c.time);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(text, c.want);
    // No zone is passed, so the offset inside the text alone must lead back to the instant.
    const auto back = TimeFromText(text, std::nullopt);
    ASSERT_TRUE(back.has_value());
    // Compares instants and not zones, because a zone name does not survive the text: the Berlin
    // case comes back at a fixed +01:00.
    EXPECT_EQ(back->Instant(), c.time.Instant());
  }
}

// The finite cases sit right at the edges: the first second of the year 10000, and the last second
// before 0000-01-01 00:00:00 in UTC.
TEST(TimeToTextTest, RefusesYearsNoFormHolds) {
  const absl::CivilSecond ten_thousand(10000, 1, 1, 0, 0, 0);
  EXPECT_TRUE(TimeToText(timepoint::Time(absl::FromCivil(ten_thousand, absl::UTCTimeZone()), absl::UTCTimeZone())).err);
  EXPECT_TRUE(TimeToText(timepoint::Time(absl::InfiniteFuture(), absl::UTCTimeZone())).err);
  EXPECT_TRUE(TimeToText(timepoint::Time(absl::FromUnixSeconds(-62167219201), absl::UTCTimeZone())).err);  // -0001
}

TEST(IsTimeTypeTest, WholeDeclaredTypeOnly) {
  // Dotless i and long s upper-case to I and S.
  for (const char* yes : {"DATE", "DATETIME", "TIMESTAMP", "datetime", "TimeStamp", "date", "datet\u0131me",
                          "time\u017Ftamp"}) {
    EXPECT_TRUE(IsTimeType(yes)) << yes;
  }
  // Dotted capital I is no I.
  for (const char* no : {"DATETIME(3)", "TEXT", "TIMESTAMP WITH TIME ZONE", " DATE", "DATE ", "", "TIME",
                         "DATET\u0130ME", "DATE\xC4"}) {
    EXPECT_FALSE(IsTimeType(no)) << no;
  }
  // Null has to be answered before the name is viewed as a string, since building a string_view
  // from a null pointer is undefined.
  EXPECT_FALSE(IsTimeType(nullptr));
}

}  // namespace
}  // namespace sqlite
