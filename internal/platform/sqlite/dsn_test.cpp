/*
 * Checks how names are split and how option text is decoded, refused and turned into settings. Two
 * tables hold the split and refusal cases, and the remaining tests look at limits, decoded pairs
 * and resulting settings. Most option tests go through Read, which chains the three reading steps
 * and reports which stage refused. No database is opened: the before and after outcomes stand only
 * for the step that failed.
 */
#include "internal/platform/sqlite/dsn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sqlite {
namespace {

using ::testing::ElementsAre;

struct SplitCase {
  std::string_view dsn;
  std::string_view file_name;
  bool uri;
  std::string_view option_text;
};

// The edges covered are a "?" as the first byte, where the whole name stays the file name, a
// second "?", which stays in the option text, and "File:", which is no URI because the prefix is
// matched with case.
constexpr SplitCase kSplitCases[] = {
    {"vorn.db", "vorn.db", false, ""},
    {"", "", false, ""},
    {"   ", "   ", false, ""},
    {"?_txlock=bogus", "?_txlock=bogus", false, ""},
    {"a.db?cache=shared", "a.db", false, "cache=shared"},
    {"a.db?", "a.db", false, ""},
    {"a.db?x?y", "a.db", false, "x?y"},
    {"dir/?a.db?x", "dir/", false, "a.db?x"},
    {"file:a.db", "file:a.db", true, ""},
    {"file:a.db?mode=ro&_txlock=immediate", "file:a.db?mode=ro&_txlock=immediate", true, "mode=ro&_txlock=immediate"},
    {"File:a.db?mode=ro", "File:a.db", false, "mode=ro"},
};

TEST(SplitTest, FileNameAndOptionText) {
  for (const SplitCase& c : kSplitCases) {
    // Names the failing row, since all rows share the same expectations below.
    SCOPED_TRACE(c.dsn);
    const SplitName name = Split(c.dsn);
    EXPECT_EQ(name.file_name, c.file_name);
    EXPECT_EQ(name.uri, c.uri);
    EXPECT_EQ(name.option_text, c.option_text);
  }
}

// ReadQuery and ChooseVfs failures map to kRefusedBeforeOpen, ReadSettings failures to
// kRefusedAfterOpen.
enum class Outcome { kAccepted, kRefusedBeforeOpen, kRefusedAfterOpen };

// Runs the reading steps in the order a connection does.
Outcome Read(std::string_view option_text, Settings* settings = nullptr, std::string* vfs = nullptr) {
  auto [query, query_err] = ReadQuery(option_text);
  if (query_err) return Outcome::kRefusedBeforeOpen;
  auto [chosen, vfs_err] = ChooseVfs(query);
  if (vfs_err) return Outcome::kRefusedBeforeOpen;
  auto [read, settings_err] = ReadSettings(query);
  if (settings_err) return Outcome::kRefusedAfterOpen;
  // Outputs are written only once all three steps have passed, so a refused text leaves the
  // caller's variables as they were.
  if (settings != nullptr) *settings = std::move(read);
  if (vfs != nullptr) *vfs = std::move(chosen);
  return Outcome::kAccepted;
}

struct RefusalCase {
  std::string_view option_text;
  Outcome outcome;
};

// Decoding covers the whole text before any option is looked at, so a bad escape under an unknown
// key still refuses early, while a bad value under a known key refuses late.
constexpr RefusalCase kRefusalCases[] = {
    {"", Outcome::kAccepted},
    {"&&", Outcome::kAccepted},
    {"cache=shared&mode=ro&_Txlock=bogus", Outcome::kAccepted},  // unknown keys, matched exactly
    {"a=1;b=2", Outcome::kRefusedBeforeOpen},
    {"_txlock=immediate&x;", Outcome::kRefusedBeforeOpen},
    {"_pragma=%zz", Outcome::kRefusedBeforeOpen},
    {"x=%4", Outcome::kRefusedBeforeOpen},
    {"%=1", Outcome::kRefusedBeforeOpen},
    {"unknown=%G0", Outcome::kRefusedBeforeOpen},
    {"vfs=unix&vfs=unix-dotfile", Outcome::kRefusedBeforeOpen},
    {"vfs=unix&vfs=&vfs=unix", Outcome::kAccepted},
    {"_txlock=bogus", Outcome::kRefusedAfterOpen},
    {"_txlock=IMMEDIATE", Outcome::kAccepted},
    {"_txlock=ExClusive", Outcome::kAccepted},
    {"_txlock=deferred&_txlock=bogus", Outcome::kAccepted},  // only the first counts
    {"_txlock=&_txlock=bogus", Outcome::kAccepted},          // an empty first counts as none
    {"_txlock= immediate", Outcome::kRefusedAfterOpen},
    {"_inttotime=yes", Outcome::kRefusedAfterOpen},
    {"_inttotime=TRUE", Outcome::kAccepted},
    {"_inttotime=tRUE", Outcome::kRefusedAfterOpen},
    {"_texttotime=2", Outcome::kRefusedAfterOpen},
    {"_texttotime=False", Outcome::kAccepted},
    {"_time_integer_format=Unix", Outcome::kRefusedAfterOpen},
    {"_time_integer_format=unix_milli", Outcome::kAccepted},
    {"_time_format=sqlite", Outcome::kAccepted},
    {"_time_format=datetime", Outcome::kAccepted},
    {"_time_format=rfc3339", Outcome::kRefusedAfterOpen},
    {"_timezone=", Outcome::kAccepted},
    {"_pragma=", Outcome::kAccepted},  // runs, and fails, as "pragma "
};

TEST(ReadOptionsTest, RefusalsAndWhenTheyHappen) {
  for (const RefusalCase& c : kRefusalCases) {
    SCOPED_TRACE(c.option_text);
    EXPECT_EQ(Read(c.option_text), c.outcome);
  }
}

TEST(ReadOptionsTest, PartLimit) {
  std::string text = "_inttotime=1";
  // Adds 9999 "&" signs, which makes exactly 10000 parts, all but the first empty. The next "&"
  // makes 10001 and tips it over.
  for (int i = 1; i < 10000; ++i) text += "&";
  EXPECT_EQ(Read(text), Outcome::kAccepted);
  text += "&";
  EXPECT_EQ(Read(text), Outcome::kRefusedBeforeOpen);
}

TEST(ReadOptionsTest, UnescapesKeysAndValues) {
  // The escaped "=" in the first value does not split the pair, "%2B" yields a real plus where "+"
  // yields a blank, and "k=v=w" splits at its first "=" only.
  auto [query, err] = ReadQuery("%5Fpragma=busy_timeout%3D5000&a+b=c+d%2B&flag&k=v=w");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(query, ElementsAre(std::pair<std::string, std::string>("_pragma", "busy_timeout=5000"),
                                 std::pair<std::string, std::string>("a b", "c d+"),
                                 std::pair<std::string, std::string>("flag", ""),
                                 std::pair<std::string, std::string>("k", "v=w")));
}

TEST(ReadOptionsTest, Settings) {
  Settings settings;
  std::string vfs;
  // An empty "vfs" is passed over in favour of the later one, whereas the first "_timezone" wins
  // over the second.
  ASSERT_EQ(Read("vfs=&vfs=unix-dotfile&_inttotime=t&_time_integer_format=unix_micro&_txlock=Exclusive&"
                 "_timezone=Europe%2FBerlin&_timezone=UTC",
                 &settings, &vfs),
            Outcome::kAccepted);
  EXPECT_EQ(vfs, "unix-dotfile");
  EXPECT_TRUE(settings.int_to_time);
  EXPECT_EQ(settings.integer_unit, IntegerUnit::kMicroseconds);
  EXPECT_EQ(settings.tx_lock, TxLock::kExclusive);
  EXPECT_EQ(settings.zone_name, "Europe/Berlin");

  // Reuses the same variables on purpose of the checks below: Read replaces both as a whole, so
  // the lock, zone and VFS from the first text must be back at their defaults.
  ASSERT_EQ(Read("_inttotime=0&_time_integer_format=unix_nano", &settings, &vfs), Outcome::kAccepted);
  EXPECT_EQ(vfs, "");
  EXPECT_FALSE(settings.int_to_time);
  EXPECT_EQ(settings.integer_unit, IntegerUnit::kNanoseconds);
  EXPECT_EQ(settings.tx_lock, TxLock::kDeferred);
  EXPECT_EQ(settings.zone_name, std::nullopt);
}

TEST(ReadOptionsTest, PragmasRunBusyTimeoutFirstThenInByteOrder) {
  Settings settings;
  // The "+" decodes to a leading blank, which is trimmed for sorting, so that entry still counts
  // as a busy timeout. It precedes "busy_timeout=5" because "(" is a lower byte than "=".
  ASSERT_EQ(Read("_pragma=journal_mode(WAL)&_pragma=+Busy_Timeout(100)&_pragma=FOREIGN_KEYS(1)&"
                 "_pragma=cache_size(10)&_pragma=user_version=1&_pragma=busy_timeout=5",
                 &settings),
            Outcome::kAccepted);
  // The values come back with their own case and the leading blank. "FOREIGN_KEYS(1)" sits between
  // "cache_size" and "journal_mode" because it is compared in lower case; by its raw bytes it
  // would come before "cache_size".
  EXPECT_THAT(settings.pragmas, ElementsAre(" Busy_Timeout(100)", "busy_timeout=5", "cache_size(10)", "FOREIGN_KEYS(1)",
                                            "journal_mode(WAL)", "user_version=1"));
}

}  // namespace
}  // namespace sqlite
