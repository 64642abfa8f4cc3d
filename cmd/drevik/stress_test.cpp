// Stress tests of the drevik command: many runs at once on one database,
// with and without a busy timeout, and runs killed at random moments. After
// each, the database must be intact, every stored row complete as the
// driver reads it back, and the rows exactly those the runs' output
// accounts for.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "cmd/drevik/test_harness.hpp"
#include "internal/platform/context/context.hpp"
#include "internal/platform/errors/errors.hpp"
#include "internal/platform/sql/sql.hpp"
#include "internal/platform/sqlite/sqlite.hpp"
#include "internal/platform/timepoint/timepoint.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using drevik::Child;
using drevik::Ended;
using drevik::FatalMessage;
using drevik::IsUuidV4;
using drevik::Launch;
using drevik::Raw;

constexpr const char* kDatabase = "stress.db";
constexpr const char* kWithBusyTimeout = "stress.db?_pragma=busy_timeout(10000)";
constexpr const char* kUserExists = "Failed to create user: username already exists";

// In a sanitizer build, a kill that comes during LeakSanitizer's check at
// exit leaves that check's own complaint on standard error; runs that are
// to be killed go without it.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

// Every bound of a test at once: no test of this file may take longer.
constexpr auto kTestTime = std::chrono::seconds(60);

using UserIds = std::map<std::string, std::string>;  // user name to identifier

// The identifier of `username` in a success line, or empty when `out` is
// not exactly that line for a version-4 identifier.
std::string CreatedId(const std::string& out, const std::string& username) {
  const std::string head = "Successfully created user: " + username + " (ID: ";
  constexpr size_t kIdSize = 36;
  if (out.size() != head.size() + kIdSize + 2 || out.compare(0, head.size(), head) != 0 ||
      out.compare(head.size() + kIdSize, 2, ")\n") != 0) {
    return "";
  }
  const std::string id = out.substr(head.size(), kIdSize);
  return IsUuidV4(id) ? id : "";
}

// Checks a run that ended on its own: it either stored its account and said
// so (returns the identifier it printed) or failed with the one message
// and status of a store that did not happen (returns empty).
std::string ExpectSucceededOrRefused(const Ended& ended, const std::string& username) {
  if (ended.status == 0) {
    EXPECT_EQ(ended.err, "");
    const std::string id = CreatedId(ended.out, username);
    EXPECT_NE(id, "") << ended.out;
    return id;
  }
  EXPECT_EQ(ended.status, 1) << "signal " << ended.signal;
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(FatalMessage(ended.err), kUserExists);
  return "";
}

// Each test has its own directory holding a database made from schema.sql,
// and one deadline that bounds every wait in it.
class Stress : public testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    sqlite::Register();
    std::string pattern = (fs::temp_directory_path() / "drevik-stress-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = fs::canonical(pattern);
    const Ended made = Child(MAKE_DATABASE_BINARY, {.args = {kDatabase, SCHEMA_FILE}}, dir_).Wait(deadline_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts a run that creates `username` in the database `dsn` names;
  // `extra_env` follows DATABASE_FILE in its environment.
  std::unique_ptr<Child> Start(const std::string& username, const std::string& dsn,
                               const std::vector<std::string>& extra_env = {}) {
    Launch launch = {.args = {"-email=" + username, "-password=pw " + username}, .env = {"DATABASE_FILE=" + dsn}};
    launch.env.insert(launch.env.end(), extra_env.begin(), extra_env.end());
    return std::make_unique<Child>(DREVIK_BINARY, launch, dir_);
  }

  // Starts `count` runs, all before any is waited for, and checks how each
  // ended. Returns the accounts the successful runs reported.
  UserIds RunAtOnce(int count, const std::string& dsn) {
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < count; ++i) children.push_back(Start("user" + std::to_string(i), dsn));
    UserIds created;
    for (int i = 0; i < count; ++i) {
      const std::string username = "user" + std::to_string(i);
      SCOPED_TRACE(username);
      const std::string id = ExpectSucceededOrRefused(children[i]->Wait(deadline_), username);
      if (!id.empty()) created[username] = id;
    }
    return created;
  }

  // Checks that the database is intact and that every row is complete as
  // the driver reads it back: a version-4 identifier, a bcrypt hash at cost
  // 10, and a created_at that is a point in time within this test. Returns
  // the stored accounts.
  UserIds StoredUsers() {
    EXPECT_EQ(Raw(dir_ / kDatabase).Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    auto [db, open_err] = sql::Open("sqlite", (dir_ / kDatabase).string());
    EXPECT_FALSE(open_err) << open_err.Text();
    UserIds stored;
    if (open_err) return stored;
    const context::Context ctx = context::Context::Background();
    auto [rows, query_err] = db->QueryContext(ctx, "SELECT id, username, password_hash, created_at FROM user");
    EXPECT_FALSE(query_err) << query_err.Text();
    const absl::Time earliest = absl::FromUnixSeconds(absl::ToUnixSeconds(started_));
    while (!query_err && rows.Next()) {
      std::string id, username, hash;
      timepoint::Time created_at;
      const errors::Error err = rows.Scan(&id, &username, &hash, &created_at);
      SCOPED_TRACE(username);
      EXPECT_FALSE(err) << err.Text();
      EXPECT_TRUE(IsUuidV4(id)) << id;
      EXPECT_EQ(hash.size(), 60u) << hash;
      EXPECT_EQ(hash.substr(0, 7), "$2a$10$") << hash;
      EXPECT_GE(created_at.Instant(), earliest);
      EXPECT_LE(created_at.Instant(), absl::Now());
      stored[username] = id;
    }
    if (!query_err) {
      EXPECT_FALSE(rows.Err()) << rows.Err().Text();
    }
    return stored;
  }

  fs::path dir_;
  const absl::Time started_ = absl::Now();
  const Clock::time_point deadline_ = Clock::now() + kTestTime;
};

TEST_F(Stress, RunsAtOnceWithABusyTimeoutAllSucceed) {
  constexpr int kRuns = 32;
  const UserIds created = RunAtOnce(kRuns, kWithBusyTimeout);
  EXPECT_EQ(created.size(), static_cast<size_t>(kRuns));
  std::set<std::string> ids;
  for (const auto& [username, id] : created) ids.insert(id);
  EXPECT_EQ(ids.size(), created.size());
  EXPECT_EQ(StoredUsers(), created);
}

// Without a busy timeout a run that meets another's lock fails at once; it
// must then have stored nothing.
TEST_F(Stress, RunsAtOnceWithoutABusyTimeoutStoreExactlyWhatTheyReport) {
  const UserIds created = RunAtOnce(32, kDatabase);
  EXPECT_FALSE(created.empty());
  EXPECT_EQ(StoredUsers(), created);
}

// Runs killed at random moments, a wave of them at a time, with kill times
// spread over three times the length of one undisturbed run, since runs
// that meet each other's locks take longer. A killed run may or may not
// have stored its row; one that printed its success line has.
TEST_F(Stress, RunsKilledAtRandomMomentsLeaveTheDatabaseIntact) {
  constexpr int kRuns = 200;
  constexpr int kWave = 8;
  const auto first_start = Clock::now();
  const Ended first = Start("first", kWithBusyTimeout)->Wait(deadline_);
  // A first run slowed by a busy machine (the other stress tests may start
  // at the same moment) must not stretch every wave: an ordinary run takes
  // well under 150 ms.
  const auto run_time = std::min(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - first_start),
                                 std::chrono::microseconds(150'000));
  UserIds created;
  created["first"] = ExpectSucceededOrRefused(first, "first");
  ASSERT_NE(created["first"], "");

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::chrono::microseconds::rep> delay(0, 3 * run_time.count());
  std::set<std::string> started = {"first"};
  int killed_early = 0;  // ended by the kill without a success line
  for (int wave = 0; wave < kRuns / kWave; ++wave) {
    ASSERT_LT(Clock::now(), deadline_) << "after " << wave << " waves";
    struct Victim {
      std::string username;
      Clock::time_point kill_at;
      std::unique_ptr<Child> child;
    };
    std::vector<Victim> victims;
    for (int i = 0; i < kWave; ++i) {
      const std::string username = "killed" + std::to_string(wave * kWave + i);
      started.insert(username);
      std::unique_ptr<Child> child = Start(username, kWithBusyTimeout, {kNoLeakCheck});
      victims.push_back({username, Clock::now() + std::chrono::microseconds(delay(random)), std::move(child)});
    }
    std::sort(victims.begin(), victims.end(), [](const Victim& a, const Victim& b) { return a.kill_at < b.kill_at; });
    for (const Victim& victim : victims) {
      std::this_thread::sleep_until(victim.kill_at);
      // Not yet reaped, so the identifier cannot belong to another process.
      if (victim.child->Pid() > 0) kill(victim.child->Pid(), SIGKILL);
    }
    for (Victim& victim : victims) {
      SCOPED_TRACE(victim.username);
      const Ended ended = victim.child->Wait(deadline_);
      std::string id;
      if (ended.signal == SIGKILL) {
        // Whatever line it wrote before the kill is whole.
        id = CreatedId(ended.out, victim.username);
        EXPECT_TRUE(ended.out.empty() || !id.empty()) << ended.out;
        EXPECT_TRUE(ended.err.empty() || (ended.out.empty() && FatalMessage(ended.err) == kUserExists)) << ended.err;
        if (id.empty()) ++killed_early;
      } else {
        id = ExpectSucceededOrRefused(ended, victim.username);
      }
      if (!id.empty()) created[victim.username] = id;
    }
  }
  EXPECT_GT(killed_early, 0);

  const UserIds stored = StoredUsers();
  for (const auto& [username, id] : stored) EXPECT_TRUE(started.count(username)) << username;
  for (const auto& [username, id] : created) {
    const auto found = stored.find(username);
    EXPECT_TRUE(found != stored.end() && found->second == id) << username << " reported " << id;
  }

  const Ended last = Start("last", kDatabase)->Wait(deadline_);
  EXPECT_EQ(last.status, 0) << last.err;
  const std::string last_id = CreatedId(last.out, "last");
  EXPECT_NE(last_id, "") << last.out;
  const UserIds after = StoredUsers();
  EXPECT_EQ(after.count("last") ? after.at("last") : "", last_id);
}

}  // namespace
