/*
 * Pins down how the database records choose a display title and how they travel to and from JSON.
 * Records are built from fixed values, converted to ordered_json, compared with a hand-written
 * object or an exact text, and read back for comparison with the starting record. The two fixed
 * times serve as input and their texts as the expected form, so a time and its text have to change
 * together. The last test feeds broken objects to the reader and expects exceptions.
 */
#include "internal/database/models.hpp"

#include <gtest/gtest.h>

#include "absl/time/time.h"
#include "nlohmann/json.hpp"

namespace database {
namespace {

using json = nlohmann::ordered_json;

TEST(DisplayTitleTest, PrefersANonEmptyEnglishTitle) {
  struct Case {
    std::optional<std::string> english;
    const char* want;
  };
  // An absent and an empty English title both fall back to the original. A single blank counts as
  // a title, which shows that the text is not trimmed before the check.
  const Case cases[] = {
      {std::nullopt, "Original"},
      {"", "Original"},
      {" ", " "},
      {"English", "English"},
  };
  for (const Case& c : cases) {
    GetUserWatchListRow row;
    row.TitleOriginal = "Original";
    row.TitleEnglish = c.english;
    // The copy is compared after the call, because DisplayTitle must leave the record as it was.
    const GetUserWatchListRow before = row;
    EXPECT_EQ(row.DisplayTitle(), c.want);
    EXPECT_EQ(row, before);
  }
}

// Two points in time: nanoseconds with an offset, and a whole second in UTC.
const timepoint::Time kAt(absl::FromUnixNanos(1766345651123456789), absl::FixedTimeZone(3600));
// The instant is 19:34:11 UTC; the zone's 3600 seconds turn it into 20:34:11 with +01:00, and the
// nine fractional digits are kept.
constexpr const char* kAtText = "2025-12-21T20:34:11.123456789+01:00";
const timepoint::Time kUtc(absl::FromUnixSeconds(1700000000), absl::UTCTimeZone());
// With no fraction the decimal point is left out too, and UTC is written as Z rather than +00:00.
constexpr const char* kUtcText = "2023-11-14T22:13:20Z";

// Objects of ordered_json compare equal only with their keys in the same
// order, so this checks the keys, their order and the values.
template <class R>
void ExpectJson(const R& record, const json& want) {
  // This conversion runs the record's writer and the get below its reader. Comparing with want as
  // well catches a mistake that writer and reader share, such as the same misspelt key.
  const json got = record;
  EXPECT_EQ(got, want) << got.dump();
  EXPECT_EQ(got.get<R>(), record);
}

// Fields of the same type get different values within a record, so two swapped fields fail the
// comparison. A braced list whose elements are pairs starting with a string becomes a JSON object;
// one element of another shape would turn the whole list into an array.
TEST(JsonTest, WritesAndReadsEveryRecordWithItsKeys) {
  {
    SCOPED_TRACE("User");
    ExpectJson(User{"i", "u", "h", kAt},
               {{"id", "i"}, {"username", "u"}, {"password_hash", "h"}, {"created_at", kAtText}});
  }
  {
    SCOPED_TRACE("CreateUserParams");
    ExpectJson(CreateUserParams{"i", "u", "h"}, {{"id", "i"}, {"username", "u"}, {"password_hash", "h"}});
  }
  {
    SCOPED_TRACE("Session");
    // The two times differ, so exchanging expires_at and created_at would be noticed.
    ExpectJson(Session{"i", "u", kAt, kUtc},
               {{"id", "i"}, {"user_id", "u"}, {"expires_at", kAtText}, {"created_at", kUtcText}});
  }
  {
    SCOPED_TRACE("CreateSessionParams");
    ExpectJson(CreateSessionParams{"i", "u", kUtc}, {{"id", "i"}, {"user_id", "u"}, {"expires_at", kUtcText}});
  }
  {
    SCOPED_TRACE("Anime");
    // An empty optional is written as null with its key present, while false stays false and is
    // not taken for absent.
    ExpectJson(Anime{-9, "o", "img", kUtc, "e", std::nullopt, false, std::nullopt, "t"},
               {{"id", -9},
                {"title_original", "o"},
                {"image_url", "img"},
                {"created_at", kUtcText},
                {"title_english", "e"},
                {"title_japanese", nullptr},
                {"airing", false},
                {"magnet_link", nullptr},
                {"torrent_hash", "t"}});
  }
  {
    SCOPED_TRACE("UpsertAnimeParams");
    // The id is 2^53 + 1, which a double cannot hold: a detour through floating point would give
    // 9007199254740992.
    ExpectJson(UpsertAnimeParams{9007199254740993, "o", std::nullopt, "j", "img", std::nullopt, "m", std::nullopt},
               {{"id", 9007199254740993},
                {"title_original", "o"},
                {"title_english", nullptr},
                {"title_japanese", "j"},
                {"image_url", "img"},
                {"airing", nullptr},
                {"magnet_link", "m"},
                {"torrent_hash", nullptr}});
  }
  {
    SCOPED_TRACE("WatchListEntry");
    ExpectJson(WatchListEntry{"i", "u", 3, "s", kUtc, kAt}, {{"id", "i"},
                                                            {"user_id", "u"},
                                                            {"anime_id", 3},
                                                            {"status", "s"},
                                                            {"created_at", kUtcText},
                                                            {"updated_at", kAtText}});
  }
  {
    SCOPED_TRACE("UpsertWatchListEntryParams");
    ExpectJson(UpsertWatchListEntryParams{"i", "u", 3, "s"},
               {{"id", "i"}, {"user_id", "u"}, {"anime_id", 3}, {"status", "s"}});
  }
  {
    SCOPED_TRACE("GetWatchListEntryParams");
    ExpectJson(GetWatchListEntryParams{"u", 3}, {{"user_id", "u"}, {"anime_id", 3}});
  }
  {
    SCOPED_TRACE("DeleteWatchListEntryParams");
    ExpectJson(DeleteWatchListEntryParams{"u", 3}, {{"user_id", "u"}, {"anime_id", 3}});
  }
  {
    SCOPED_TRACE("GetUserWatchListRow");
    // Together with the two anime records above, this covers an airing flag that is false, absent
    // and true.
    ExpectJson(GetUserWatchListRow{"i", "u", 3, "s", kUtc, kAt, "o", std::nullopt, "j", "img", true, "m", "t"},
               {{"id", "i"},
                {"user_id", "u"},
                {"anime_id", 3},
                {"status", "s"},
                {"created_at", kUtcText},
                {"updated_at", kAtText},
                {"title_original", "o"},
                {"title_english", nullptr},
                {"title_japanese", "j"},
                {"image_url", "img"},
                {"airing", true},
                {"magnet_link", "m"},
                {"torrent_hash", "t"}});
  }
}

TEST(JsonTest, WritesTheExactTextWithKeysInFieldOrder) {
  const Anime anime{-9, "o", "img", kAt, "e", std::nullopt, false, std::nullopt, "t"};
  // The adjacent raw strings join into one text. dump() without an indent adds no blanks, so the
  // match is byte for byte.
  const std::string anime_text =
      R"({"id":-9,"title_original":"o","image_url":"img","created_at":"2025-12-21T20:34:11.123456789+01:00",)"
      R"("title_english":"e","title_japanese":null,"airing":false,"magnet_link":null,"torrent_hash":"t"})";
  EXPECT_EQ(json(anime).dump(), anime_text);

  // The same fields in another order: ImageUrl after the two titles.
  const UpsertAnimeParams params{7, "o", std::nullopt, "j", "img", true, "m", std::nullopt};
  EXPECT_EQ(json(params).dump(),
            R"({"id":7,"title_original":"o","title_english":null,"title_japanese":"j","image_url":"img",)"
            R"("airing":true,"magnet_link":"m","torrent_hash":null})");

  const User user{"i", "u", "h", kUtc};
  EXPECT_EQ(json(user).dump(), R"({"id":"i","username":"u","password_hash":"h","created_at":"2023-11-14T22:13:20Z"})");

  // Reading goes by key, whatever the order of the text.
  EXPECT_EQ(json::parse(R"({"created_at":"2023-11-14T22:13:20Z","password_hash":"h","username":"u","id":"i"})")
                .get<User>(),
            user);
  // The null values have to come back as empty optionals for this to be equal.
  EXPECT_EQ(json::parse(anime_text).get<Anime>(), anime);
}

TEST(JsonTest, RefusesMissingKeysWrongTypesAndBadTimes) {
  const json good = {{"id", "i"}, {"username", "u"}, {"password_hash", "h"}, {"created_at", kUtcText}};
  // In turn: a time without the T and the zone, a number for a time, null for a text and a number
  // for a text.
  for (const auto& [key, value] : std::initializer_list<std::pair<const char*, json>>{
           {"created_at", "2023-11-14 22:13:20"},
           {"created_at", 1700000000},
           {"username", nullptr},
           {"id", 5},
       }) {
    SCOPED_TRACE(key);
    // A new copy for each case keeps the defects apart; the assignment below replaces the value of
    // a key that already exists.
    json bad = good;
    bad[key] = value;
    // json::exception is the base class of the library's errors, so a wrong type and a missing key
    // are both caught by it.
    EXPECT_THROW(bad.get<User>(), json::exception);
  }
  json missing = good;
  missing.erase("password_hash");
  EXPECT_THROW(missing.get<User>(), json::exception);
}

}  // namespace
}  // namespace database
