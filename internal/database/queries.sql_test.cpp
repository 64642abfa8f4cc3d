/*
 * Runs the queries against real SQLite databases and checks the returned records, the errors and
 * what the tables hold afterwards. The CreateUser tests give the user table varying created_at
 * columns through UserTable, while the fixture further down builds the application's schema and
 * covers the other operations. Calls go through a Queries object made by New on the test
 * database's handle; one test puts a recording handle in between to see the exact statement and
 * arguments. Locks from a second connection and a cancelled context provoke the failures that need
 * more than bad data.
 */
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "internal/database/db.hpp"
#include "internal/database/test_database.hpp"
#include "internal/platform/sql/sql.hpp"

namespace database {
namespace {

const context::Context kBackground = context::Context::Background();
// The column definition that UserTable receives for created_at; other tests replace it to change
// the type or the default.
constexpr std::string_view kCurrentTimestamp = "DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP";

// Builds a time in UTC from calendar fields, with the nanoseconds added separately because a
// CivilSecond has no fraction.
timepoint::Time Utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int nanos = 0) {
  return timepoint::Time(
      absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, ss), absl::UTCTimeZone()) + absl::Nanoseconds(nanos),
      absl::UTCTimeZone());
}

// Records every call and passes it on to a real handle, except that
// QueryRowContext is answered by `answer`, so that what the caller gets
// back cannot be an echo of what it sent.
class RecordingDBTX final : public sql::DBTX {
 public:
  // Holds copies, since the query view and the argument span need not outlive the call being
  // recorded.
  struct Call {
    std::string operation;
    std::string query;
    std::vector<sql::Value> args;
  };

  // Keeps a reference to the inner handle, which must outlive this object, and owns the text of
  // the answer.
  RecordingDBTX(sql::DBTX& inner, std::string answer) : inner_(inner), answer_(std::move(answer)) {}

  errors::Result<sql::ExecResult> ExecContext(const context::Context& ctx, std::string_view query,
                                              std::span<const sql::Value> args) override {
    Record("ExecContext", query, args);
    return inner_.ExecContext(ctx, query, args);
  }
  errors::Result<sql::Stmt> PrepareContext(const context::Context& ctx, std::string_view query) override {
    Record("PrepareContext", query, {});
    return inner_.PrepareContext(ctx, query);
  }
  errors::Result<sql::Rows> QueryContext(const context::Context& ctx, std::string_view query,
                                         std::span<const sql::Value> args) override {
    Record("QueryContext", query, args);
    return inner_.QueryContext(ctx, query, args);
  }
  // Records the caller's statement but does not run it. The arguments are not passed on either,
  // because the fixed answer has no placeholders for them.
  sql::Row QueryRowContext(const context::Context& ctx, std::string_view query,
                           std::span<const sql::Value> args) override {
    Record("QueryRowContext", query, args);
    return inner_.QueryRowContext(ctx, answer_);
  }

  std::vector<Call> calls;

 private:
  void Record(std::string_view operation, std::string_view query, std::span<const sql::Value> args) {
    // The braces build the argument vector from the span's two ends, copying the values.
    calls.push_back({std::string(operation), std::string(query), {args.begin(), args.end()}});
  }

  // Not owned; the test declares its database before the recorder, so the recorder is destroyed
  // first.
  sql::DBTX& inner_;
  std::string answer_;
};

TEST(CreateUserTest, HandsTheStatementAndTextArgumentsToTheHandleAndReturnsTheScannedRow) {
  TestDatabase db(UserTable(kCurrentTimestamp));
  // These values share nothing with the arguments of the call below, so a returned "stored-name"
  // can only have come from the scanned row.
  db.Exec("INSERT INTO user VALUES ('stored-id', 'stored-name', 'stored-hash', '2001-02-03 04:05:06')");
  RecordingDBTX handle(db.Handle(), "SELECT id, username, password_hash, created_at FROM user");

  auto [user, err] = New(handle).CreateUser(kBackground, {"arg-id", "arg-name", "arg-hash"});

  // Fatal on purpose: the next line indexes the list and would read past the end if nothing had
  // been recorded.
  ASSERT_EQ(handle.calls.size(), 1u);
  const RecordingDBTX::Call& call = handle.calls[0];
  EXPECT_EQ(call.operation, "QueryRowContext");
  EXPECT_EQ(call.query,
            "-- name: CreateUser :one\n"
            "INSERT INTO user (id, username, password_hash)\n"
            "VALUES (?, ?, ?)\n"
            "RETURNING id, username, password_hash, created_at\n");
  // The four lines have 25, 47, 17 and 50 characters with their line ends, 139 in total. Even a
  // trailing blank would change the count.
  EXPECT_EQ(call.query.size(), 139u);
  // The comparison covers the type as well as the content: the arguments have to arrive as strings
  // in placeholder order.
  EXPECT_EQ(call.args, (std::vector<sql::Value>{std::string("arg-id"), std::string("arg-name"),
                                                std::string("arg-hash")}));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(user, (User{"stored-id", "stored-name", "stored-hash", Utc(2001, 2, 3, 4, 5, 6)}));
}

TEST(CreateUserTest, StoresTextsThatLookLikeSqlUnchanged) {
  // Quotes, comment marks, statement ends and placeholder forms would change the statement if they
  // were pasted into it; as bound values they are data. The length 10 keeps the text after the
  // NUL, which a plain C string would lose, and one name holds bytes that are not valid UTF-8.
  const std::vector<std::string> names = {
      "O'Brien",
      "\"; DROP TABLE user; --",
      "x', 'y', 'z'); DELETE FROM user; --",
      "' OR '1'='1",
      "? ?1 :name @name $name",
      "SELECT * FROM user",
      std::string("nul\0inside", 10),
      "\xff\xfe not UTF-8",
      "  blanks kept  ",
  };
  TestDatabase db(UserTable(kCurrentTimestamp));
  Queries queries = New(db.Handle());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    // The number makes both the identifier and the hash differ from row to row, while the hash
    // also carries a quote and a comment mark.
    const CreateUserParams arg{"id-" + std::to_string(i), names[i], "hash'; --" + std::to_string(i)};
    auto [user, err] = queries.CreateUser(kBackground, arg);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(user.ID, arg.ID);
    EXPECT_EQ(user.Username, arg.Username);
    EXPECT_EQ(user.PasswordHash, arg.PasswordHash);
    // Reads the column back with a separate query, so the check does not rest on what RETURNING
    // reported. Building this text by concatenation works because the identifiers are plain, such
    // as id-0.
    EXPECT_EQ(db.Rows("SELECT username FROM user WHERE id = '" + arg.ID + "'"), std::vector{arg.Username});
    EXPECT_EQ(db.Rows("SELECT password_hash FROM user WHERE id = '" + arg.ID + "'"),
              std::vector{arg.PasswordHash});
  }
  EXPECT_EQ(db.Rows("SELECT count(*) FROM user"), std::vector<std::string>{std::to_string(names.size())});
  // The user table is still there and no other was added. The filter on type leaves indexes out of
  // the list.
  EXPECT_EQ(db.Rows("SELECT name FROM sqlite_schema WHERE type = 'table'"), std::vector<std::string>{"user"});
}

TEST(CreateUserTest, ReadsTheDefaultTimestampBackAsTheInsertTimeInUtc) {
  // Varies the spelling and the name of the declared type, since SQLite accepts these and the
  // reader must still see a time column.
  for (const char* type : {"DATETIME", "datetime", "DateTime", "TIMESTAMP", "date"}) {
    SCOPED_TRACE(type);
    TestDatabase db(UserTable(std::string(type) + " NOT NULL DEFAULT CURRENT_TIMESTAMP"));
    // Cut to a whole second, because the stored time has no fraction. An insert at 12.7 s is
    // stored as 12, which would lie before an uncut start of 12.6.
    const absl::Time before = absl::FromUnixSeconds(absl::ToUnixSeconds(absl::Now()));
    auto [user, err] = New(db.Handle()).CreateUser(kBackground, {"id", "name", "hash"});
    const absl::Time after = absl::Now();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_GE(user.CreatedAt.Instant(), before);
    EXPECT_LE(user.CreatedAt.Instant(), after);
    EXPECT_EQ(user.CreatedAt.Zone(), absl::UTCTimeZone());
    // Formats the returned time the way SQLite writes it and compares it with the stored text, so
    // a shift by some zone offset would show.
    const std::string stored = absl::FormatTime("%Y-%m-%d %H:%M:%S", user.CreatedAt.Instant(), absl::UTCTimeZone());
    EXPECT_EQ(db.Rows("SELECT created_at FROM user"), std::vector{stored});
  }
}

TEST(CreateUserTest, ReadsStoredTimeTextsInTheirForms) {
  struct Case {
    const char* text;
    timepoint::Time instant;
    int offset_seconds;
  };
  // A text without a zone is read as UTC and a bare date as midnight. With +02:00, 07:08:09 is the
  // instant 05:08:09 UTC, and the offset of 7200 seconds is kept.
  const Case cases[] = {
      {"2024-05-06T07:08:09Z", Utc(2024, 5, 6, 7, 8, 9), 0},
      {"2024-05-06 07:08:09+02:00", Utc(2024, 5, 6, 5, 8, 9), 7200},
      {"2024-05-06", Utc(2024, 5, 6), 0},
      {"2024-05-06 07:08:09.123456789", Utc(2024, 5, 6, 7, 8, 9, 123456789), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text under test is the column's default, as CreateUser has no argument for created_at.
    TestDatabase db(UserTable(std::string("DATETIME NOT NULL DEFAULT '") + c.text + "'"));
    auto [user, err] = New(db.Handle()).CreateUser(kBackground, {"id", "name", "hash"});
    ASSERT_FALSE(err) << err.Text();
    // Instant and offset are checked apart, so a right instant in the wrong zone also fails.
    EXPECT_EQ(user.CreatedAt.Instant(), c.instant.Instant());
    EXPECT_EQ(user.CreatedAt.Zone().At(user.CreatedAt.Instant()).offset, c.offset_seconds);
  }
}

TEST(CreateUserTest, FailsAtCreatedAtWithTheFirstFieldsFilledAndTheRowStored) {
  // The first three defaults are good timestamps under declared types that are not read as times.
  // The others are a text that is no time, a NULL and an integer, each in a DATETIME column.
  for (const char* created_at : {
           "TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP",
           "DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP",
           "TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT CURRENT_TIMESTAMP",
           "DATETIME NOT NULL DEFAULT 'yesterday noon'",
           "DATETIME DEFAULT NULL",
           "DATETIME NOT NULL DEFAULT (unixepoch())",
       }) {
    SCOPED_TRACE(created_at);
    TestDatabase db(UserTable(created_at));
    auto [user, err] = New(db.Handle()).CreateUser(kBackground, {"id", "name", "hash"});
    ASSERT_TRUE(err);
    // Column indexes count from zero, so created_at, the fourth column, has index 3.
    EXPECT_NE(err.Text().find("column index 3, name \"created_at\""), std::string_view::npos) << err.Text();
    EXPECT_TRUE(err.Cause()) << err.Text();
    // Scanning goes from left to right, so the three texts are set before the fourth column fails
    // and CreatedAt keeps its zero value.
    EXPECT_EQ(user, (User{"id", "name", "hash", timepoint::Time()}));
    // The insert took effect although the call returned an error, so an error from CreateUser does
    // not prove that the row is absent.
    EXPECT_EQ(db.Rows("SELECT id, username, password_hash FROM user"), std::vector<std::string>{"id|name|hash"});
  }
}

TEST(CreateUserTest, FailsWithAnEmptyUserAndStoresNothingWithoutTheTable) {
  TestDatabase db("CREATE TABLE other (x INTEGER)");
  // The statement names a table that does not exist, so no row is reached and the record stays as
  // it was constructed.
  auto [user, err] = New(db.Handle()).CreateUser(kBackground, {"id", "name", "hash"});
  EXPECT_TRUE(err);
  EXPECT_EQ(user, User{});
  EXPECT_EQ(db.Rows("SELECT name FROM sqlite_schema"), std::vector<std::string>{"other"});
}

TEST(CreateUserTest, RejectsADuplicateWithAnEmptyUserAndLeavesTheStoredRow) {
  struct Case {
    const char* name;
    CreateUserParams second;
  };
  // Each second user repeats just one of the two unique values, so each constraint is tested by
  // itself.
  const Case cases[] = {
      {"same user name", {"id-2", "name", "hash-2"}},
      {"same identifier", {"id-1", "other", "hash-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db(UserTable(kCurrentTimestamp));
    Queries queries = New(db.Handle());
    auto [first, first_err] = queries.CreateUser(kBackground, {"id-1", "name", "hash-1"});
    ASSERT_FALSE(first_err) << first_err.Text();
    // A snapshot of whole rows; comparing it later shows that the rejected insert neither added a
    // row nor replaced the hash.
    const std::vector<std::string> stored = db.Rows("SELECT * FROM user");

    auto [user, err] = queries.CreateUser(kBackground, c.second);
    EXPECT_TRUE(err);
    EXPECT_EQ(user, User{});
    EXPECT_EQ(db.Rows("SELECT * FROM user"), stored);
  }
}

// The lock is released a while later: waiting for it (a busy timeout) would
// let the insert through, so only failing at once passes.
TEST(CreateUserTest, FailsAtOnceOnAnotherConnectionsWriteLock) {
  TestDatabase db(UserTable(kCurrentTimestamp));
  RawConnection holder(db.Path());
  // IMMEDIATE takes the write lock at once, without waiting for a first write, so the lock is held
  // before the insert is tried.
  holder.Exec("BEGIN IMMEDIATE");
  // The thread uses holder by reference and has to be joined before holder goes out of scope.
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    holder.Exec("COMMIT");
  });

  auto [user, err] = New(db.Handle()).CreateUser(kBackground, {"id", "name", "hash"});
  // Joined ahead of the checks, since destroying a thread that is still joinable ends the program.
  // The lock is gone by then, and the count below is read without it.
  release.join();

  EXPECT_TRUE(err);
  EXPECT_EQ(user, User{});
  EXPECT_EQ(db.Rows("SELECT count(*) FROM user"), std::vector<std::string>{"0"});
}

// The insert is made at the first step and committed when the scan finishes
// the statement; a reader in rollback-journal mode makes that commit fail.
TEST(CreateUserTest, FailedCommitComesBackWithAllFourFieldsAndStoresNothing) {
  TestDatabase db(UserTable(kCurrentTimestamp));
  RawConnection reader(db.Path());
  // A plain BEGIN takes no lock; the SELECT takes a shared one, and the open transaction holds it.
  // Another connection can still prepare its changes but cannot commit them.
  reader.Exec("BEGIN; SELECT count(*) FROM user");

  auto [user, err] = New(db.Handle()).CreateUser(kBackground, {"id", "name", "hash"});

  EXPECT_TRUE(err);
  // The row was returned and scanned before the commit failed, so the record looks complete
  // although nothing was stored. The error has to be checked before the record is used.
  EXPECT_EQ(user.ID, "id");
  EXPECT_EQ(user.Username, "name");
  EXPECT_EQ(user.PasswordHash, "hash");
  EXPECT_FALSE(user.CreatedAt.IsZero());
  // Ends the read transaction before counting, so the zero shows that the insert was undone and is
  // not merely waiting for this lock.
  reader.Exec("COMMIT");
  EXPECT_EQ(db.Rows("SELECT count(*) FROM user"), std::vector<std::string>{"0"});
}

// The layer's error comes back as it is, here a fixed value that can be
// recognised by identity; the statement never ran.
TEST(CreateUserTest, ReturnsTheScansErrorUnchanged) {
  TestDatabase db(UserTable(kCurrentTimestamp));
  auto [done, cancel] = context::WithCancel(kBackground);
  // Cancelled before the call, so the outcome does not depend on timing.
  cancel();

  auto [user, err] = New(db.Handle()).CreateUser(done, {"id", "name", "hash"});

  // Compares by identity: an error with the same text but wrapped in another would not pass.
  EXPECT_TRUE(SameError(err, context::Canceled)) << err.Text();
  EXPECT_EQ(user, User{});
  EXPECT_EQ(db.Rows("SELECT count(*) FROM user"), std::vector<std::string>{"0"});
}

// The other operations, on the application's schema.
class AppQueriesTest : public ::testing::Test {
 protected:
  // queries_ is made from the handle of db_, so db_ has to be declared first: members are
  // initialised in order of declaration. GoogleTest constructs a new fixture for each test, so no
  // rows carry over.
  AppQueriesTest() : db_(AppSchema()), queries_(New(db_.Handle())) {}

  // Derives the other fields from the identifier: u1 becomes name-u1 and hash-u1. The check is
  // EXPECT because ASSERT works only in functions that return void.
  User AddUser(const std::string& id) {
    auto [user, err] = queries_.CreateUser(kBackground, {id, "name-" + id, "hash-" + id});
    EXPECT_FALSE(err) << err.Text();
    return user;
  }

  Anime AddAnime(const UpsertAnimeParams& arg) {
    auto [anime, err] = queries_.UpsertAnime(kBackground, arg);
    EXPECT_FALSE(err) << err.Text();
    return anime;
  }

  TestDatabase db_;
  Queries queries_;
};

TEST_F(AppQueriesTest, GetsUsersByIdentifierAndByName) {
  const User user = AddUser("u1");
  // A second user, so a lookup that ignored its condition could return the wrong row.
  AddUser("u2");

  auto [by_id, id_err] = queries_.GetUser(kBackground, "u1");
  EXPECT_FALSE(id_err) << id_err.Text();
  EXPECT_EQ(by_id, user);
  auto [by_name, name_err] = queries_.GetUserByUsername(kBackground, "name-u1");
  EXPECT_FALSE(name_err) << name_err.Text();
  EXPECT_EQ(by_name, user);

  EXPECT_TRUE(errors::Is(queries_.GetUser(kBackground, "missing").err, sql::ErrNoRows));
  // The name differs from the stored one in case alone, so lookups by name are case-sensitive.
  EXPECT_TRUE(errors::Is(queries_.GetUserByUsername(kBackground, "NAME-U1").err, sql::ErrNoRows));
}

TEST_F(AppQueriesTest, CreatesGetsAndDeletesSessions) {
  AddUser("u1");
  // The 600000000 nanoseconds are 0.6 s, so the test also shows that a fraction survives being
  // stored.
  const timepoint::Time expires = Utc(2030, 1, 2, 3, 4, 5, 600000000);
  auto [session, err] = queries_.CreateSession(kBackground, {"s1", "u1", expires});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(session.ID, "s1");
  EXPECT_EQ(session.UserID, "u1");
  EXPECT_EQ(session.ExpiresAt.Instant(), expires.Instant());
  EXPECT_FALSE(session.CreatedAt.IsZero());

  auto [got, get_err] = queries_.GetSession(kBackground, "s1");
  EXPECT_FALSE(get_err) << get_err.Text();
  // The row from the select equals the one from RETURNING, so both statements give the same
  // columns in the same order.
  EXPECT_EQ(got, session);

  EXPECT_FALSE(queries_.DeleteSession(kBackground, "s1"));
  EXPECT_TRUE(errors::Is(queries_.GetSession(kBackground, "s1").err, sql::ErrNoRows));
  // Deleting the same session again finds no row and is still a success.
  EXPECT_FALSE(queries_.DeleteSession(kBackground, "s1"));

  AddUser("u2");
  for (const char* id : {"s2", "s3"}) {
    EXPECT_FALSE(queries_.CreateSession(kBackground, {id, "u1", expires}).err);
  }
  // This session belongs to another user and must be the one left when those of u1 are deleted.
  EXPECT_FALSE(queries_.CreateSession(kBackground, {"s4", "u2", expires}).err);
  EXPECT_FALSE(queries_.DeleteUserSessions(kBackground, "u1"));
  EXPECT_EQ(db_.Rows("SELECT id FROM session"), std::vector<std::string>{"s4"});
}

TEST_F(AppQueriesTest, UpsertsAndGetsAnime) {
  // The optional fields start out absent, so the update below has to turn NULL into values.
  const UpsertAnimeParams first{7, "Original", std::nullopt, std::nullopt, "http://img/7", std::nullopt,
                                std::nullopt, std::nullopt};
  const Anime inserted = AddAnime(first);
  EXPECT_EQ(inserted.ID, 7);
  EXPECT_EQ(inserted.TitleOriginal, "Original");
  EXPECT_EQ(inserted.ImageUrl, "http://img/7");
  EXPECT_FALSE(inserted.CreatedAt.IsZero());
  EXPECT_EQ(inserted.TitleEnglish, std::nullopt);
  EXPECT_EQ(inserted.Airing, std::nullopt);
  EXPECT_EQ(inserted.TorrentHash, std::nullopt);

  // The first round turns NULL into true and the second true into false. A false that came back as
  // an empty optional would fail the comparison.
  for (const bool airing : {true, false}) {
    SCOPED_TRACE(airing);
    const UpsertAnimeParams update{7, "Original 2", "English", "日本語", "http://img/7b", airing, "magnet:?xt=1",
                                   "abc123"};
    const Anime updated = AddAnime(update);
    // The creation time is that of the first insert, so the update must leave it alone. The image
    // URL stands third here but fifth in the parameters.
    EXPECT_EQ(updated, (Anime{7, "Original 2", "http://img/7b", inserted.CreatedAt, "English", "日本語", airing,
                              "magnet:?xt=1", "abc123"}));
    auto [got, err] = queries_.GetAnime(kBackground, 7);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(got, updated);
  }
  // Three upserts with the same ID have left one row.
  EXPECT_EQ(db_.Rows("SELECT count(*) FROM anime"), std::vector<std::string>{"1"});
  EXPECT_TRUE(errors::Is(queries_.GetAnime(kBackground, 8).err, sql::ErrNoRows));
}

TEST_F(AppQueriesTest, KeepsOneWatchListEntryPerUserAndAnime) {
  AddUser("u1");
  AddUser("u2");
  AddAnime({1, "Eins", "One", std::nullopt, "http://img/1", true, std::nullopt, std::nullopt});
  // The English title is empty, not absent; the list below must return it that way and still show
  // the original title.
  AddAnime({2, "Zwei", "", std::nullopt, "http://img/2", std::nullopt, "magnet:2", "hash2"});

  auto [entry, err] = queries_.UpsertWatchListEntry(kBackground, {"e1", "u1", 1, "watching"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(entry.ID, "e1");
  EXPECT_EQ(entry.Status, "watching");

  // Offers a new identifier for a pair of user and anime that already has an entry; the stored e1
  // must win, with the status replaced.
  auto [again, again_err] = queries_.UpsertWatchListEntry(kBackground, {"e1-new", "u1", 1, "completed"});
  ASSERT_FALSE(again_err) << again_err.Text();
  EXPECT_EQ(again.ID, "e1");
  EXPECT_EQ(again.Status, "completed");
  EXPECT_EQ(again.CreatedAt, entry.CreatedAt);
  // Not a strict comparison, since both writes may fall within the same second and get equal
  // times.
  EXPECT_GE(again.UpdatedAt.Instant(), entry.UpdatedAt.Instant());

  auto [got, get_err] = queries_.GetWatchListEntry(kBackground, {"u1", 1});
  EXPECT_FALSE(get_err) << get_err.Text();
  EXPECT_EQ(got, again);
  EXPECT_TRUE(errors::Is(queries_.GetWatchListEntry(kBackground, {"u2", 1}).err, sql::ErrNoRows));

  EXPECT_FALSE(queries_.UpsertWatchListEntry(kBackground, {"e2", "u1", 2, "planned"}).err);
  // The same anime for another user is an entry of its own, and it must not turn up in the list of
  // u1.
  EXPECT_FALSE(queries_.UpsertWatchListEntry(kBackground, {"e3", "u2", 2, "dropped"}).err);
  // Sets times a day apart instead of waiting. Written within one second, the two entries would
  // tie and be ordered by ID, with e1 first; the expected order is e2 before e1.
  db_.Exec("UPDATE watch_list_entry SET updated_at = '2024-01-01 10:00:00' WHERE id = 'e1';"
           "UPDATE watch_list_entry SET updated_at = '2024-01-02 10:00:00' WHERE id = 'e2'");

  auto [list, list_err] = queries_.GetUserWatchList(kBackground, "u1");
  ASSERT_FALSE(list_err) << list_err.Text();
  // Fatal, because the checks below index both elements.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (GetUserWatchListRow{"e2", "u1", 2, "planned", list[0].CreatedAt, Utc(2024, 1, 2, 10),
                                          "Zwei", "", std::nullopt, "http://img/2", std::nullopt, "magnet:2",
                                          "hash2"}));
  EXPECT_EQ(list[1], (GetUserWatchListRow{"e1", "u1", 1, "completed", entry.CreatedAt, Utc(2024, 1, 1, 10),
                                          "Eins", "One", std::nullopt, "http://img/1", true, std::nullopt,
                                          std::nullopt}));
  // An empty English title gives way to the original, while the other row shows its English one.
  EXPECT_EQ(list[0].DisplayTitle(), "Zwei");
  EXPECT_EQ(list[1].DisplayTitle(), "One");

  EXPECT_FALSE(queries_.DeleteWatchListEntry(kBackground, {"u1", 1}));
  EXPECT_TRUE(errors::Is(queries_.GetWatchListEntry(kBackground, {"u1", 1}).err, sql::ErrNoRows));
  auto [rest, rest_err] = queries_.GetUserWatchList(kBackground, "u1");
  EXPECT_FALSE(rest_err) << rest_err.Text();
  ASSERT_EQ(rest.size(), 1u);
  // Deleting the entry for anime 1 leaves the same user's entry for anime 2 in place.
  EXPECT_EQ(rest[0].ID, "e2");

  // An unknown user is no error for the list, unlike for the single-row lookups above.
  auto [none, none_err] = queries_.GetUserWatchList(kBackground, "nobody");
  EXPECT_FALSE(none_err) << none_err.Text();
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace database
