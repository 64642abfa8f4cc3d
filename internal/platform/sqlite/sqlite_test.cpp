/*
 * Exercises the driver against real database files, each test in a temporary directory of its own.
 * The tests mostly drive the connection interface directly, from Open through Prepare to Query,
 * Exec or Begin; the last one goes through sql::Open, registry included. Query and Exec take a
 * statement through its whole life and boil it down to one error, while HeldRead holds a lock that
 * makes other connections' commits fail. Rows go before their statement and statements before
 * their connection, because closing a connection reports an error while a statement is still open.
 */
#include "internal/platform/sqlite/sqlite.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "absl/time/clock.h"
#include "internal/platform/context/context.hpp"
#include "internal/platform/sql/sql.hpp"

namespace sqlite {
namespace {

using sql::Value;
using Clock = std::chrono::steady_clock;

const context::Context kBackground = context::Context::Background();

// What running a statement to its end gave.
struct Ran {
  // Rows read before a failure stay here, so a test can see both what was delivered and the error
  // that followed.
  std::vector<std::vector<Value>> rows;
  errors::Error err;
};

// Prepares `query`, reads all its rows and closes everything, keeping the
// first error.
Ran Query(sql::driver::Conn& conn, std::string_view query, std::vector<Value> args = {},
          const context::Context& ctx = kBackground) {
  auto [stmt, prepare_err] = conn.Prepare(ctx, query);
  if (prepare_err) return {{}, prepare_err};
  Ran ran;
  auto [rows, query_err] = stmt->Query(ctx, args);
  ran.err = query_err;
  if (!query_err) {
    // Next refuses a buffer whose size differs from the column count, so the buffer is sized from
    // Columns(): four slots for kInsertUser, for example.
    std::vector<Value> row(rows->Columns().size());
    errors::Error next;
    while (!(next = rows->Next(row))) ran.rows.push_back(row);
    // Close runs even when Next failed. After a plain end of rows its result decides the outcome;
    // otherwise the error from Next is kept.
    const errors::Error close = rows->Close();
    ran.err = errors::Is(next, sql::driver::EndOfRows) ? close : next;
    // The rows point at the statement that Close is about to finalize, so they have to go first.
    rows.reset();
  }
  const errors::Error finalize = stmt->Close();
  // A finalize error counts only when nothing failed earlier, so the root cause is what the test
  // sees.
  if (!ran.err) ran.err = finalize;
  return ran;
}

// Runs a statement through Stmt::Exec, which drops any rows it yields, and closes it even when the
// run failed. The error of the run wins over the one from closing. When Prepare fails there is no
// statement to close.
errors::Error Exec(sql::driver::Conn& conn, std::string_view query, std::vector<Value> args = {}) {
  auto [stmt, err] = conn.Prepare(kBackground, query);
  if (err) return err;
  auto [result, exec_err] = stmt->Exec(kBackground, args);
  const errors::Error close = stmt->Close();
  return exec_err ? exec_err : close;
}

// The one value of a one-row, one-column query.
Value One(sql::driver::Conn& conn, std::string_view query) {
  Ran ran = Query(conn, query);
  EXPECT_FALSE(ran.err) << query << ": " << ran.err.Text();
  // A wrong shape is recorded as a failure and turned into Null. A caller that then asks std::get
  // for an integer or text gets an exception, not a made-up value.
  if (ran.rows.size() != 1 || ran.rows[0].size() != 1) {
    ADD_FAILURE() << query << ": not one value";
    return sql::Null{};
  }
  return ran.rows[0][0];
}

// A connection's read transaction: a SELECT on a non-empty user table,
// stepped once and not finished. In rollback-journal mode it keeps other
// connections from committing until it is released.
class HeldRead {
 public:
  // Query takes the first step itself, so the SELECT is already midway when the constructor
  // returns, with its row waiting and the read lock held. On an empty table that step would reach
  // the end, the rows would reset the statement at once and no lock would remain.
  explicit HeldRead(sql::driver::Conn& conn) {
    auto [select, err] = conn.Prepare(kBackground, "SELECT id FROM user");
    EXPECT_FALSE(err) << err.Text();
    select_ = std::move(select);
    auto [rows, rows_err] = select_->Query(kBackground, {});
    EXPECT_FALSE(rows_err) << rows_err.Text();
    rows_ = std::move(rows);
  }

  // Closing the rows steps the SELECT to its end and resets it, which ends the read transaction.
  // Writers on other connections can commit from then on.
  void Release() {
    EXPECT_FALSE(rows_->Close());
    rows_.reset();
    EXPECT_FALSE(select_->Close());
    select_.reset();
  }

 private:
  // Declared before rows_ so that it is destroyed after them: unfinished rows reset this statement
  // in their destructor. For the same reason the connection must outlive the whole object.
  std::unique_ptr<sql::driver::Stmt> select_;
  std::unique_ptr<sql::driver::Rows> rows_;
};

std::int64_t Users(sql::driver::Conn& conn) {
  const Value count = One(conn, "SELECT count(*) FROM user");
  // No count is negative, so -1 makes a failed query differ from any expected number.
  return std::holds_alternative<std::int64_t>(count) ? std::get<std::int64_t>(count) : -1;
}

// The declared type DATETIME is what makes created_at read back as a point in time. Its default
// fills the column in inserts that leave it out, as kInsertUser does.
constexpr std::string_view kUserTable =
    "CREATE TABLE user (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, "
    "created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP)";
// With RETURNING the insert also yields a row. SQLite makes the change during the first step and
// hands the row out before the statement ends, so outside a transaction the commit comes after the
// row was read. The tests on failed commits depend on that gap.
constexpr std::string_view kInsertUser =
    "-- name: CreateUser :one\n"
    "INSERT INTO user (id, username, password_hash)\n"
    "VALUES (?, ?, ?)\n"
    "RETURNING id, username, password_hash, created_at\n";

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place and so needs a writable buffer. dir_ is set only
    // after it succeeded, which leaves TearDown nothing to remove when it fails.
    std::string dir = (std::filesystem::temp_directory_path() / "sqlite_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(std::string_view name) const { return (dir_ / name).string(); }

  std::unique_ptr<sql::driver::Conn> Connect(const std::string& dsn) {
    auto [conn, err] = driver_.Open(dsn);
    EXPECT_FALSE(err) << dsn << ": " << err.Text();
    // A structured binding is not moved implicitly on return, and the unique_ptr cannot be copied.
    // After a failed open the result is null, so callers that go on to use it may need to check.
    return std::move(conn);
  }

  // A database with the table user, in rollback-journal mode.
  std::string UserDatabase() {
    // The name is fixed, so a test can call this once: a second CREATE TABLE on the same file
    // would fail.
    const std::string path = Path("users.db");
    auto conn = Connect(path);
    EXPECT_FALSE(Exec(*conn, kUserTable));
    EXPECT_FALSE(conn->Close());
    return path;
  }

  Driver driver_;
  std::filesystem::path dir_;
};

TEST_F(SqliteTest, CreatesMissingFileEmptyWithModeLessUmask) {
  // SQLite asks for mode 0644 and the umask takes bits away: 0027 leaves 0640, 0077 leaves 0600,
  // while 0000 and 0022 both leave 0644.
  for (const mode_t mask : {0000, 0022, 0027, 0077}) {
    SCOPED_TRACE(mask);
    const std::string path = Path("new" + std::to_string(mask) + ".db");
    const mode_t old = umask(mask);
    auto [conn, err] = driver_.Open(path);
    // The umask belongs to the whole process, so it is restored before an assertion can leave the
    // test.
    umask(old);
    ASSERT_FALSE(err) << err.Text();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // SQLite writes nothing until the first change, so a database that was merely opened has size
    // zero.
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
    EXPECT_FALSE(conn->Close());
  }
}

TEST_F(SqliteTest, UnusableFilesFail) {
  std::filesystem::create_directory(Path("dir"));
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // it is opened as a database.
  std::ofstream(Path("text.db")) << std::string(4096, 'x');
  for (const std::string& dsn : {Path("missing/a.db"), Path("dir"), Path("text.db")}) {
    SCOPED_TRACE(dsn);
    auto [conn, err] = driver_.Open(dsn);
    // SQLite does not read the header on opening. A file that is no database therefore opens
    // without error and fails at its first query; a failure at either point counts.
    if (!err) err = Query(*conn, "SELECT count(*) FROM sqlite_master").err;
    EXPECT_TRUE(err);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

// Which refusals leave the file created: those made after it was opened.
TEST_F(SqliteTest, RefusedOptionsBeforeAndAfterOpening) {
  const struct {
    std::string_view options;
    bool created;
  } cases[] = {
      {"?a=1;b=2", false},
      {"?x=%zz", false},
      {"?vfs=unix&vfs=unix-dotfile", false},
      {"?vfs=no-such-vfs", false},
      {"?vfs=%00", false},
      {"?_txlock=bogus", true},
      {"?_inttotime=yes", true},
      {"?_timezone=No/Such_Zone", true},
      {"?_timezone=../../etc/passwd", true},
      {"?_pragma=no_such_syntax(", true},
      {"?_pragma=", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // Each case gets its own file name, since a file left by an earlier case would spoil the check
    // for existence.
    const std::string path = Path("refused" + std::to_string(n++) + ".db");
    auto [conn, err] = driver_.Open(path + std::string(c.options));
    EXPECT_TRUE(err);
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(std::filesystem::exists(path), c.created);
    if (c.created) {
      EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
  }
  // SQLite reads the name up to a NUL byte, which would be another file.
  EXPECT_TRUE(driver_.Open(Path("cut") + std::string("\0.db", 4)).err);
  EXPECT_FALSE(std::filesystem::exists(Path("cut")));
}

TEST_F(SqliteTest, UriFileNames) {
  const std::string path = Path("uri.db");
  // Missing, read-only: SQLite refuses to create it.
  EXPECT_TRUE(driver_.Open("file:" + path + "?mode=ro").err);
  EXPECT_FALSE(std::filesystem::exists(path));
  // "file:" and a plain name name the same file; the driver's own options
  // are still read.
  auto conn = Connect("file:" + path + "?_txlock=immediate&cache=private");
  ASSERT_NE(conn, nullptr);
  EXPECT_FALSE(Exec(*conn, "CREATE TABLE t (x)"));
  EXPECT_FALSE(conn->Close());
  auto plain = Connect(path);
  EXPECT_EQ(std::get<std::int64_t>(One(*plain, "SELECT count(*) FROM sqlite_master WHERE name = 't'")), 1);
  EXPECT_FALSE(plain->Close());
  EXPECT_TRUE(driver_.Open("file:" + path + "?_txlock=bogus").err);
  // Read-only by URI: writing fails.
  auto read_only = Connect("file:" + path + "?mode=ro");
  // The driver asks for read-write access, but mode=ro in the URI narrows it. Opening the existing
  // file succeeds and the write is what fails.
  EXPECT_TRUE(Exec(*read_only, "INSERT INTO t VALUES (1)"));
  EXPECT_FALSE(read_only->Close());
}

TEST_F(SqliteTest, PragmasRunInOrderAndStopAtTheFirstFailure) {
  const std::string path = Path("pragma.db");
  // By their order "application_id" runs, then "bogus(" fails, and
  // "user_version" never runs.
  EXPECT_TRUE(driver_.Open(path + "?_pragma=user_version=3&_pragma=bogus(&_pragma=application_id=5").err);
  auto checked = Connect(path);
  EXPECT_EQ(std::get<std::int64_t>(One(*checked, "PRAGMA application_id")), 5);
  EXPECT_EQ(std::get<std::int64_t>(One(*checked, "PRAGMA user_version")), 0);
  EXPECT_FALSE(checked->Close());
  // The first value decodes to "user_version=4; -- four". What follows the semicolon is a comment
  // that compiles to no statement, so the text still counts as a single one.
  auto conn = Connect(path + "?_pragma=user_version%3D4%3B+--+four&_pragma=busy_timeout(1)");
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(std::get<std::int64_t>(One(*conn, "PRAGMA user_version")), 4);
  // The busy timeout belongs to the connection and is not stored in the file, so it has to be read
  // on this same connection.
  EXPECT_EQ(std::get<std::int64_t>(One(*conn, "PRAGMA busy_timeout")), 1);
  EXPECT_FALSE(conn->Close());
}

TEST_F(SqliteTest, PragmaHoldingASecondStatementIsRefusedAndNothingRuns) {
  const std::string path = Path("inject.db");
  // Behind the first semicolon come, in turn, a second statement, text that does not compile, and
  // a second statement after an empty one. The last value holds a NUL byte, which is refused
  // before anything is compiled.
  for (std::string_view value : {"user_version=7%3BCREATE+TABLE+t(x)", "user_version=7%3B+garbage",
                                 "user_version=7%3B%3BCREATE+TABLE+t(x)", "user_version=7%00%3BCREATE+TABLE+t(x)"}) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(driver_.Open(path + "?_pragma=" + std::string(value)).err);
  }
  auto conn = Connect(path);
  // Still 0 and not 7: the text after the first statement is checked before that statement is
  // stepped.
  EXPECT_EQ(std::get<std::int64_t>(One(*conn, "PRAGMA user_version")), 0);
  EXPECT_EQ(std::get<std::int64_t>(One(*conn, "SELECT count(*) FROM sqlite_master")), 0);
  // The same rule for any statement text.
  EXPECT_TRUE(conn->Prepare(kBackground, "SELECT 1; DROP TABLE x").err);
  EXPECT_TRUE(conn->Prepare(kBackground, "-- nothing").err);
  EXPECT_FALSE(conn->Close());
}

TEST_F(SqliteTest, WalPragmaPersists) {
  const std::string path = Path("wal.db");
  auto conn = Connect(path + "?_pragma=journal_mode(WAL)");
  EXPECT_FALSE(Exec(*conn, "CREATE TABLE t (x)"));
  EXPECT_FALSE(conn->Close());
  auto plain = Connect(path);
  // WAL mode is recorded in the database file, so a connection that did not ask for it finds it
  // too.
  EXPECT_EQ(std::get<std::string>(One(*plain, "PRAGMA journal_mode")), "wal");
  EXPECT_FALSE(plain->Close());
}

TEST_F(SqliteTest, WriteLockFailsAtOnceWithoutBusyTimeout) {
  const std::string path = UserDatabase();
  auto holder = Connect(path + "?_txlock=immediate");
  // BEGIN IMMEDIATE takes the write lock right here, not at the first write, so the other
  // connections are shut out from this point.
  auto [tx, err] = holder->Begin(kBackground);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(Exec(*holder, "INSERT INTO user (id, username, password_hash) VALUES ('h', 'h', 'h')"));

  auto conn = Connect(path);
  const auto start = Clock::now();
  const Ran ran = Query(*conn, kInsertUser, {std::string("1"), std::string("u"), std::string("p")});
  EXPECT_TRUE(ran.err);
  EXPECT_TRUE(ran.rows.empty());
  // No busy handler: SQLite does not sleep at all.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

  // With a busy timeout the insert waits for the lock and then succeeds.
  auto waiting = Connect(path + "?_pragma=busy_timeout(10000)");
  // The main thread will be blocked inside SQLite waiting for the lock, so another thread has to
  // release it. The rollback comes after 300 ms, well within the timeout of 10000 ms.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(tx->Rollback());
  });
  const auto wait_start = Clock::now();
  const Ran waited = Query(*waiting, kInsertUser, {std::string("2"), std::string("v"), std::string("p")});
  // Joined before tx and its connection are used here again, since the thread works on them until
  // its rollback returns.
  release.join();
  EXPECT_FALSE(waited.err) << waited.err.Text();
  EXPECT_GE(Clock::now() - wait_start, std::chrono::milliseconds(300));
  // Of the three inserts only the waiting one counts: the holder's row was rolled back and the
  // first attempt failed on the lock.
  EXPECT_EQ(Users(*conn), 1);
  tx.reset();
  EXPECT_FALSE(holder->Close());
  EXPECT_FALSE(conn->Close());
  EXPECT_FALSE(waiting->Close());
}

// Rollback-journal mode: a reader keeps the insert's commit from happening
// when its statement is finished. The row was read already, nothing is
// stored, and the connection holds no transaction afterwards.
TEST_F(SqliteTest, FailedCommitAtFinishingStoresNothing) {
  const std::string path = UserDatabase();
  auto reader = Connect(path);
  ASSERT_FALSE(Exec(*reader, "INSERT INTO user (id, username, password_hash) VALUES ('0', 'first', 'h')"));
  HeldRead reading(*reader);

  auto conn = Connect(path);
  auto [stmt, prepare_err] = conn->Prepare(kBackground, kInsertUser);
  ASSERT_FALSE(prepare_err);
  const std::vector<Value> args = {std::string("1"), std::string("second"), std::string("hash")};
  // The first step has inserted the row but not committed it, so this succeeds although the reader
  // holds its lock.
  auto [rows, query_err] = stmt->Query(kBackground, args);
  ASSERT_FALSE(query_err) << query_err.Text();
  std::vector<Value> row(4);
  ASSERT_FALSE(rows->Next(row));
  EXPECT_EQ(row[0], Value(std::string("1")));
  EXPECT_EQ(row[1], Value(std::string("second")));
  EXPECT_EQ(row[2], Value(std::string("hash")));
  EXPECT_TRUE(std::holds_alternative<timepoint::Time>(row[3]));
  // Close steps to the end of the statement, where SQLite tries to commit and finds the reader in
  // the way. Reset then rolls back whatever SQLite left open.
  const errors::Error close = rows->Close();
  EXPECT_TRUE(close);
  EXPECT_NE(close.Text().find("locked"), std::string_view::npos) << close.Text();
  rows.reset();
  // The reset has already reported the failure of the run, so finalizing the statement yields no
  // error.
  EXPECT_FALSE(stmt->Close());

  reading.Release();
  EXPECT_EQ(Users(*reader), 1);
  // In autocommit again: a new transaction can begin, and a new insert is
  // committed at once.
  auto [tx, begin_err] = conn->Begin(kBackground);
  // SQLite refuses BEGIN inside an open transaction, so this would fail if the insert had left one
  // behind.
  ASSERT_FALSE(begin_err) << begin_err.Text();
  EXPECT_FALSE(tx->Rollback());
  // The same id and username go in again, which the primary key would reject had the first attempt
  // been stored.
  EXPECT_FALSE(Query(*conn, kInsertUser, args).err);
  EXPECT_EQ(Users(*reader), 2);
  EXPECT_FALSE(reader->Close());
  EXPECT_FALSE(conn->Close());
}

// The same reader makes COMMIT of a transaction fail; the transaction is
// over for its owner, so it must not stay open on the connection.
TEST_F(SqliteTest, FailedCommitOfATransactionLeavesNoTransaction) {
  const std::string path = UserDatabase();
  auto reader = Connect(path);
  ASSERT_FALSE(Exec(*reader, "INSERT INTO user (id, username, password_hash) VALUES ('0', 'first', 'h')"));
  HeldRead reading(*reader);

  auto conn = Connect(path);
  auto [tx, begin_err] = conn->Begin(kBackground);
  ASSERT_FALSE(begin_err);
  ASSERT_FALSE(Exec(*conn, "INSERT INTO user (id, username, password_hash) VALUES ('1', 'second', 'h')"));
  // EndTx clears in_tx_ before it runs COMMIT. That lets Reset see the transaction as nobody's and
  // roll it back when the commit fails.
  EXPECT_TRUE(tx->Commit());
  tx.reset();
  reading.Release();

  // Had the transaction stayed open, this insert would have joined it and the reader would not see
  // the row. As it is, rows '0' and '2' are stored and '1' is gone.
  EXPECT_FALSE(Exec(*conn, "INSERT INTO user (id, username, password_hash) VALUES ('2', 'third', 'h')"));
  EXPECT_EQ(Users(*reader), 2);
  EXPECT_EQ(std::get<std::int64_t>(One(*reader, "SELECT count(*) FROM user WHERE id = '1'")), 0);
  EXPECT_FALSE(reader->Close());
  EXPECT_FALSE(conn->Close());
}

TEST_F(SqliteTest, TransactionsCommitAndRollBack) {
  auto conn = Connect(UserDatabase());
  // The rollback comes first, so the second round also shows that the connection can begin again
  // after one. Row "r" vanishes and "c" stays.
  for (const bool commit : {false, true}) {
    auto [tx, err] = conn->Begin(kBackground);
    ASSERT_FALSE(err);
    EXPECT_FALSE(Exec(*conn, "INSERT INTO user (id, username, password_hash) VALUES (?, ?, 'h')",
                      {std::string(commit ? "c" : "r"), std::string(commit ? "c" : "r")}));
    EXPECT_FALSE(commit ? tx->Commit() : tx->Rollback());
  }
  EXPECT_EQ(std::get<std::string>(One(*conn, "SELECT group_concat(id) FROM user")), "c");
  EXPECT_FALSE(conn->Close());
}

TEST_F(SqliteTest, ExecReportsChangesAndLastInsertId) {
  auto conn = Connect(Path("exec.db"));
  ASSERT_FALSE(Exec(*conn, "CREATE TABLE t (id INTEGER PRIMARY KEY, x)"));
  auto [stmt, err] = conn->Prepare(kBackground, "INSERT INTO t (x) VALUES (?), (?)");
  ASSERT_FALSE(err);
  EXPECT_EQ(stmt->NumInput(), 2);
  auto [result, exec_err] = stmt->Exec(kBackground, std::vector<Value>{std::int64_t{1}, std::int64_t{2}});
  ASSERT_FALSE(exec_err);
  // One statement inserts two rows, with ids 1 and 2. The change count covers both, and the last
  // id is that of the second row.
  EXPECT_EQ(result.rows_affected, 2);
  EXPECT_EQ(result.last_insert_id, 2);
  EXPECT_TRUE(stmt->Exec(kBackground, std::vector<Value>{std::int64_t{1}}).err);  // too few arguments
  EXPECT_FALSE(stmt->Close());
  EXPECT_FALSE(conn->Close());
}

TEST_F(SqliteTest, BindsEveryKindOfValueExactly) {
  auto conn = Connect(Path("bind.db"));
  // The length is given because the text holds a NUL byte, where a plain C string would end. It
  // counts nine bytes: a, NUL, b, 0xff, quote, semicolon, space and two dashes.
  const std::string odd_text("a\0b\xff'; --", 9);
  const timepoint::Time when(absl::FromUnixNanos(1'700'000'000'123'456'789), absl::FixedTimeZone(3600));
  // Seven arguments feed ten columns, as ?1 to ?3 are used twice. The typeof columns tell an empty
  // text or blob from NULL, and the cast to BLOB makes length count bytes instead of stopping at
  // the NUL.
  const Ran ran = Query(*conn, "SELECT ?1, typeof(?1), ?2, length(CAST(?2 AS BLOB)), ?3, typeof(?3), ?4, ?5, ?6, ?7",
                        {std::string(), odd_text, sql::Bytes{}, sql::Null{}, std::int64_t{-7}, 2.5, when});
  ASSERT_FALSE(ran.err) << ran.err.Text();
  ASSERT_EQ(ran.rows.size(), 1u);
  const std::vector<Value>& row = ran.rows[0];
  EXPECT_EQ(row[0], Value(std::string()));
  EXPECT_EQ(row[1], Value(std::string("text")));
  EXPECT_EQ(row[2], Value(odd_text));
  EXPECT_EQ(row[3], Value(std::int64_t{9}));
  EXPECT_EQ(row[4], Value(sql::Bytes{}));
  EXPECT_EQ(row[5], Value(std::string("blob")));
  EXPECT_EQ(row[6], Value(sql::Null{}));
  EXPECT_EQ(row[7], Value(std::int64_t{-7}));
  EXPECT_EQ(row[8], Value(2.5));
  // An expression column has no declared type: the bound form comes back as text.
  EXPECT_EQ(row[9], Value(std::string("2023-11-14 23:13:20.123456789+01:00")));

  // Stored in a DATETIME column it reads back as the same instant.
  ASSERT_FALSE(Exec(*conn, "CREATE TABLE t (at DATETIME)"));
  ASSERT_FALSE(Exec(*conn, "INSERT INTO t VALUES (?)", {when}));
  const Value back = One(*conn, "SELECT at FROM t");
  ASSERT_TRUE(std::holds_alternative<timepoint::Time>(back));
  EXPECT_EQ(std::get<timepoint::Time>(back).Instant(), when.Instant());
  EXPECT_FALSE(conn->Close());
}

// Values come back by storage class; only texts and (when asked) integers
// of columns whose whole declared type is DATE, DATETIME or TIMESTAMP turn
// into points in time.
TEST_F(SqliteTest, ReadsBackByStorageClassAndDeclaredType) {
  const std::string path = Path("types.db");
  auto conn = Connect(path);
  ASSERT_FALSE(Exec(*conn,
                    "CREATE TABLE t (a DATETIME, b datetime, c TIMESTAMP, d DATE, e DATETIME(3), f TEXT, "
                    "g TIMESTAMP WITH TIME ZONE, h)"));
  // One argument fills all eight columns through the repeated ?1. The five rows hold a date text,
  // an integer, a text that is no time, a real number and NULL, so each storage class but blob
  // meets each declared type.
  ASSERT_FALSE(Exec(*conn, "INSERT INTO t VALUES (?1, ?1, ?1, ?1, ?1, ?1, ?1, ?1)", {std::string("2024-03-10Z")}));
  ASSERT_FALSE(Exec(*conn, "INSERT INTO t VALUES (?1, ?1, ?1, ?1, ?1, ?1, ?1, ?1)", {std::int64_t{1'700'000'000}}));
  ASSERT_FALSE(Exec(*conn, "INSERT INTO t VALUES (?1, ?1, ?1, ?1, ?1, ?1, ?1, ?1)", {std::string("soon")}));
  ASSERT_FALSE(Exec(*conn, "INSERT INTO t VALUES (?1, ?1, ?1, ?1, ?1, ?1, ?1, ?1)", {1.5}));
  ASSERT_FALSE(Exec(*conn, "INSERT INTO t VALUES (?1, ?1, ?1, ?1, ?1, ?1, ?1, ?1)", {sql::Null{}}));
  const Ran plain = Query(*conn, "SELECT * FROM t");
  ASSERT_FALSE(plain.err);
  ASSERT_EQ(plain.rows.size(), 5u);
  // 1710028800 is 2024-03-10 00:00:00 UTC, the date stored in the first row.
  const timepoint::Time midnight(absl::FromUnixSeconds(1710028800), absl::UTCTimeZone());
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Columns a to d have exactly a time type. DATETIME(3) and TIMESTAMP WITH TIME ZONE say more
    // than that, f is TEXT and h has no type, so these four keep the stored text.
    const bool time_column = i < 4;
    if (time_column) {
      EXPECT_EQ(plain.rows[0][i], Value(midnight));
    } else {
      EXPECT_EQ(plain.rows[0][i], Value(std::string("2024-03-10Z")));
    }
    // Column f is declared TEXT, so SQLite turns numbers into text as it stores them: 1.5 becomes
    // "1.5".
    const bool text_affinity = i == 5;
    EXPECT_EQ(plain.rows[1][i], text_affinity ? Value(std::string("1700000000")) : Value(std::int64_t{1'700'000'000}));
    EXPECT_EQ(plain.rows[2][i], Value(std::string("soon")));
    EXPECT_EQ(plain.rows[3][i], text_affinity ? Value(std::string("1.5")) : Value(1.5));
    EXPECT_EQ(plain.rows[4][i], Value(sql::Null{}));
  }
  EXPECT_FALSE(conn->Close());

  auto int_to_time = Connect(path + "?_inttotime=1&_timezone=Europe%2FBerlin");
  // The filter drops the rows with the real number and NULL, leaving the date, the integer and
  // "soon" in that order.
  const Ran converted = Query(*int_to_time, "SELECT a, e, h FROM t WHERE typeof(a) IN ('integer', 'text')");
  ASSERT_FALSE(converted.err);
  ASSERT_EQ(converted.rows.size(), 3u);
  auto [berlin, zone_err] = timepoint::LoadZone("Europe/Berlin");
  ASSERT_FALSE(zone_err);
  EXPECT_EQ(converted.rows[0][0], Value(midnight.In(berlin)));
  // With _inttotime the integer is taken as seconds and given the chosen zone. Columns e and h of
  // the same row stay integers, since their declared types do not count as time.
  EXPECT_EQ(converted.rows[1][0], Value(timepoint::Time(absl::FromUnixSeconds(1'700'000'000), berlin)));
  EXPECT_EQ(converted.rows[1][1], Value(std::int64_t{1'700'000'000}));
  EXPECT_EQ(converted.rows[1][2], Value(std::int64_t{1'700'000'000}));
  EXPECT_FALSE(int_to_time->Close());
}

TEST_F(SqliteTest, ReturningColumnsHaveTheTablesDeclaredTypes) {
  auto conn = Connect(UserDatabase());
  // CURRENT_TIMESTAMP has no fraction: a row inserted at 12:00:00.7 is stored as 12:00:00, before
  // the moment the test began. The second taken off allows for that.
  const auto before = absl::Now() - absl::Seconds(1);
  const Ran ran = Query(*conn, kInsertUser, {std::string("id"), std::string("name"), std::string("hash")});
  ASSERT_FALSE(ran.err) << ran.err.Text();
  ASSERT_EQ(ran.rows.size(), 1u);
  const auto* created = std::get_if<timepoint::Time>(&ran.rows[0][3]);
  ASSERT_NE(created, nullptr);
  EXPECT_GE(created->Instant(), before);  // stored to the second
  EXPECT_LE(created->Instant(), absl::Now());
  EXPECT_EQ(created->Zone(), absl::UTCTimeZone());

  auto [stmt, err] = conn->Prepare(kBackground, kInsertUser);
  ASSERT_FALSE(err);
  auto [rows, query_err] =
      stmt->Query(kBackground, std::vector<Value>{std::string("2"), std::string("n2"), std::string("h")});
  ASSERT_FALSE(query_err);
  EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"id", "username", "password_hash", "created_at"}));
  // Closing without reading the row still runs the insert to its end, so it is committed and
  // counts among the two users below.
  EXPECT_FALSE(rows->Close());
  rows.reset();
  // A constraint failure at the first step comes back from Query.
  EXPECT_TRUE(stmt->Query(kBackground, std::vector<Value>{std::string("3"), std::string("n2"), std::string("h")}).err);
  EXPECT_FALSE(stmt->Close());
  EXPECT_EQ(Users(*conn), 2);
  EXPECT_FALSE(conn->Close());
}

// The recursion has no limit and count(*) needs all its rows, so the first step does not come back
// by itself. Stopping it takes the progress handler, which looks at the context while SQLite runs.
constexpr std::string_view kLongQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

TEST_F(SqliteTest, DoneContextStopsStatements) {
  auto conn = Connect(Path("ctx.db"));
  auto [cancelled, cancel] = context::WithCancel(kBackground);
  cancel();
  EXPECT_TRUE(errors::Is(conn->Prepare(cancelled, "SELECT 1").err, context::Canceled));

  auto [stmt, err] = conn->Prepare(kBackground, kLongQuery);
  ASSERT_FALSE(err);
  auto [expiring, unused] = context::WithDeadline(kBackground, Clock::now() + std::chrono::milliseconds(100));
  const auto start = Clock::now();
  // The deadline passes inside the first step. The progress handler then makes SQLite interrupt
  // the statement, and the driver reports the context's error in place of SQLite's.
  const errors::Error query_err = stmt->Query(expiring, {}).err;
  EXPECT_TRUE(errors::Is(query_err, context::DeadlineExceeded)) << query_err.Text();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  auto [stoppable, stop] = context::WithCancel(kBackground);
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop();
  });
  // The same statement runs again after its interrupted run, which works because the failure reset
  // it. This time another thread cancels the context in the middle of the step.
  EXPECT_TRUE(errors::Is(stmt->Exec(stoppable, {}).err, context::Canceled));
  stopper.join();
  EXPECT_FALSE(stmt->Close());
  // The connection is usable afterwards.
  EXPECT_EQ(std::get<std::int64_t>(One(*conn, "SELECT 42")), 42);
  EXPECT_FALSE(conn->Close());
}

// Stopped midway, a statement is undone: finishing it by a reset alone
// would commit the rows it already inserted.
TEST_F(SqliteTest, RowsStoppedByTheirContextUndoTheStatement) {
  auto conn = Connect(Path("rows.db"));
  ASSERT_FALSE(Exec(*conn, "CREATE TABLE t (x)"));
  auto [stmt, err] = conn->Prepare(kBackground, "INSERT INTO t VALUES (1), (2), (3) RETURNING x");
  ASSERT_FALSE(err) << err.Text();
  // The cancelled context is met once by Next and once by Close alone, as these reach the failing
  // step by different ways.
  for (const bool next_after_cancel : {true, false}) {
    SCOPED_TRACE(next_after_cancel);
    auto [ctx, cancel] = context::WithCancel(kBackground);
    auto [rows, query_err] = stmt->Query(ctx, {});
    ASSERT_FALSE(query_err);
    std::vector<Value> row(1);
    EXPECT_FALSE(rows->Next(row));
    // The first Next delivers the row fetched by Query; this one makes a step of its own. One of
    // the three rows is still unread, so the statement is midway when the context is cancelled.
    EXPECT_FALSE(rows->Next(row));
    cancel();
    if (next_after_cancel) {
      EXPECT_TRUE(errors::Is(rows->Next(row), context::Canceled));
    }
    // After a failed Next, Close repeats the error kept from it. Otherwise Close itself tries to
    // run the rest and meets the cancelled context.
    EXPECT_TRUE(errors::Is(rows->Close(), context::Canceled));
    rows.reset();
    EXPECT_EQ(std::get<std::int64_t>(One(*conn, "SELECT count(*) FROM t")), 0);
  }
  EXPECT_FALSE(stmt->Close());
  EXPECT_FALSE(conn->Close());
}

// Through the SQL access layer, as the application runs its insert.
TEST_F(SqliteTest, RegisteredDriverThroughTheLayer) {
  Register();
  Register();  // does nothing
  const std::string path = UserDatabase();
  auto [db, open_err] = sql::Open("sqlite", path);
  ASSERT_FALSE(open_err) << open_err.Text();
  // The username looks like SQL but is bound as a value, so it must come back unchanged and the
  // table must survive.
  const std::vector<Value> args = {std::string("1"), std::string("a'; DROP TABLE user; --"), std::string("hash")};
  std::string id, username, hash;
  timepoint::Time created_at;
  const errors::Error err =
      db->QueryRowContext(kBackground, kInsertUser, args).Scan(&id, &username, &hash, &created_at);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(username, "a'; DROP TABLE user; --");
  EXPECT_FALSE(created_at.IsZero());
  EXPECT_EQ(created_at.Zone(), absl::UTCTimeZone());

  // A reader in rollback-journal mode makes the commit fail when the scan
  // finishes the statement: all four filled, the error returned, nothing
  // stored, and the pooled connection usable afterwards.
  auto reader = Connect(path);
  HeldRead reading(*reader);
  const std::vector<Value> second = {std::string("2"), std::string("second"), std::string("hash2")};
  std::string id2, username2, hash2;
  timepoint::Time created_at2;
  const errors::Error busy =
      db->QueryRowContext(kBackground, kInsertUser, second).Scan(&id2, &username2, &hash2, &created_at2);
  EXPECT_TRUE(busy);
  // The values were copied out before the commit failed, so a caller has to look at the error and
  // not at whether the variables were filled.
  EXPECT_EQ(id2, "2");
  EXPECT_EQ(username2, "second");
  EXPECT_EQ(hash2, "hash2");
  EXPECT_FALSE(created_at2.IsZero());
  reading.Release();
  EXPECT_EQ(Users(*reader), 1);

  const std::vector<Value> third = {std::string("3"), std::string("third"), std::string("hash3")};
  // A transaction left over from the failed commit would hide this row from the reader, so the
  // count of two also shows that the pool's connection was clear of it.
  EXPECT_FALSE(db->QueryRowContext(kBackground, kInsertUser, third).Scan(&id, &username, &hash, &created_at));
  EXPECT_EQ(Users(*reader), 2);
  EXPECT_FALSE(db->Close());
  EXPECT_FALSE(reader->Close());
}

}  // namespace
}  // namespace sqlite
