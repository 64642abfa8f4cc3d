/*
 * Tests the SQL layer from above, through handles got from `sql::Open`, against a scripted fake
 * driver below it. A test sets `Script` to say what the fake returns or where it fails, runs
 * operations on the handle, then compares the returned errors and the counts in `Log`. Both live
 * in one `Fake`, which the fixture and the driver's objects share. The fakes also check order
 * themselves: rows must be closed before their statement, statements before their connection, and
 * none of these twice. Teardown destroys the handle and expects the live counts to be zero, so a
 * leak fails a test that never looks for one.
 */
#include "internal/platform/sql/sql.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"

namespace {

using sql::Bytes;
using sql::Null;
using sql::Value;

// One distinct error for each place where the fake can fail. When two fail in the same operation,
// comparing with `SameError` shows which of them was reported.
constinit const errors::Sentinel kStepFailed{"step failed"};
constinit const errors::Sentinel kFinishFailed{"finish failed"};
constinit const errors::Sentinel kPrepareFailed{"prepare failed"};
constinit const errors::Sentinel kStmtCloseFailed{"statement close failed"};
constinit const errors::Sentinel kConnCloseFailed{"connection close failed"};

// What the fake driver does; read at each call, so a test may change it between calls.
struct Script {
  // Scripted rows need as many values as there are names here; `FakeRows::Next` compares the row
  // with the buffer it is given.
  std::vector<std::string> columns{"id", "username", "created_at"};
  std::vector<std::vector<Value>> rows{};
  // With two rows scripted, the first two `Next` calls succeed and the third returns this error.
  errors::Error next_err{};  // after the rows, in place of the end
  errors::Error finish_err{};
  errors::Error prepare_err{};
  errors::Error stmt_close_err{};
  errors::Error conn_close_err{};
  // Negative means the driver does not know its argument count, so any number passes. With 3, a
  // call with two arguments is refused before it reaches `Exec` or `Query`.
  int num_input = -1;
  // Each failure takes one off its counter, so 2 means that two calls fail and the third works.
  // That is how a test lets a retry succeed.
  int bad_opens = 0;  // so many opens, then prepares, then execs fail with a broken connection
  int bad_prepares = 0;
  int bad_execs = 0;
};

// What the fake driver saw. The live counts must be zero once everything is closed.
struct Log {
  int opens = 0, conn_closes = 0, prepares = 0, stmt_closes = 0, execs = 0, queries = 0, rows_closes = 0;
  int begins = 0, commits = 0, rollbacks = 0;
  // Raised by the constructors and lowered only by `Close`, so an object destroyed without `Close`
  // leaves its count above zero.
  int live_conns = 0, live_stmts = 0, live_rows = 0;
  // Once set it stays set; only `Prepare` looks for a deadline.
  bool saw_deadline = false;
};

// Connections, statements, rows and transactions hold plain references into this, so it has to
// outlive them all. `FakeDriver` sees to that by sharing ownership.
struct Fake {
  Script script;
  Log log;
};

// Serves the scripted rows in order, then the scripted end. It counts itself into its statement's
// `open_rows_`, which is how `FakeStmt::Close` notices rows that are still open.
class FakeRows final : public sql::driver::Rows {
 public:
  // Copies the whole script when the query runs, so later changes to it affect new queries and not
  // rows already open. Statements and connections, by contrast, read the live script.
  FakeRows(Fake& fake, int& stmt_rows) : fake_(fake), stmt_rows_(stmt_rows), script_(fake.script) {
    ++fake_.log.live_rows;
    ++stmt_rows_;
  }
  ~FakeRows() override {
    // Reports a non-fatal failure, which neither throws nor returns early and so can be used in a
    // destructor.
    if (!closed_) ADD_FAILURE() << "rows destroyed without being closed";
  }
  const std::vector<std::string>& Columns() const override { return script_.columns; }
  errors::Error Next(std::span<Value> dest) override {
    EXPECT_FALSE(closed_) << "Next after Close";
    // At the end `next_` stays where it is, so a further call would give the same answer.
    // `EndOfRows` is the normal end; a scripted `next_err` takes its place.
    if (next_ == script_.rows.size()) return script_.next_err ? script_.next_err : sql::driver::EndOfRows;
    const std::vector<Value>& row = script_.rows[next_++];
    EXPECT_EQ(dest.size(), row.size());
    std::copy(row.begin(), row.end(), dest.begin());
    return {};
  }
  errors::Error Close() override {
    EXPECT_FALSE(closed_) << "rows closed twice";
    closed_ = true;
    --fake_.log.live_rows;
    // Writes into the `FakeStmt` that made these rows, so that statement must still exist when
    // they are closed.
    --stmt_rows_;
    ++fake_.log.rows_closes;
    // The rows count as closed even when an error is returned: a failing finish must not lead to a
    // second `Close`.
    return script_.finish_err;
  }

 private:
  Fake& fake_;
  int& stmt_rows_;
  const Script script_;
  std::size_t next_ = 0;
  bool closed_ = false;
};

// A statement that can run many times. It counts itself into its connection's `open_stmts_`, and
// its own `open_rows_` is kept up to date by the rows it hands out.
class FakeStmt final : public sql::driver::Stmt {
 public:
  FakeStmt(Fake& fake, int& conn_stmts) : fake_(fake), conn_stmts_(conn_stmts) {
    ++fake_.log.live_stmts;
    ++conn_stmts_;
  }
  ~FakeStmt() override {
    if (!closed_) ADD_FAILURE() << "statement destroyed without being closed";
  }
  int NumInput() const override { return fake_.script.num_input; }
  errors::Result<sql::ExecResult> Exec(const context::Context&, std::span<const Value>) override {
    ++fake_.log.execs;
    // The failed run is already counted in `execs`, so that count is of attempts, not of
    // successes.
    if (fake_.script.bad_execs > 0) {
      --fake_.script.bad_execs;
      return {{}, sql::driver::ErrBadConn};
    }
    // Fixed results, which the first fixture test looks for after an insert.
    return {{.last_insert_id = 7, .rows_affected = 1}, {}};
  }
  errors::Result<std::unique_ptr<sql::driver::Rows>> Query(const context::Context&,
                                                           std::span<const Value>) override {
    ++fake_.log.queries;
    return {std::make_unique<FakeRows>(fake_, open_rows_), {}};
  }
  errors::Error Close() override {
    EXPECT_FALSE(closed_) << "statement closed twice";
    // Catches a layer that releases the statement while a result set is still reading from it.
    EXPECT_EQ(open_rows_, 0) << "statement closed before its rows";
    closed_ = true;
    --fake_.log.live_stmts;
    --conn_stmts_;
    ++fake_.log.stmt_closes;
    return fake_.script.stmt_close_err;
  }

 private:
  Fake& fake_;
  int& conn_stmts_;
  int open_rows_ = 0;
  bool closed_ = false;
};

// Only counts how it was ended. It does not object to being ended twice or not at all; the
// transaction test checks that by adding up commits and rollbacks.
class FakeTx final : public sql::driver::Tx {
 public:
  explicit FakeTx(Fake& fake) : fake_(fake) {}
  errors::Error Commit() override {
    ++fake_.log.commits;
    return {};
  }
  errors::Error Rollback() override {
    ++fake_.log.rollbacks;
    return {};
  }

 private:
  Fake& fake_;
};

// Checks that it is closed exactly once and after its statements. The layer above decides when
// that happens: at once for a broken connection, otherwise when it is surplus or the handle is
// closed.
class FakeConn final : public sql::driver::Conn {
 public:
  explicit FakeConn(Fake& fake) : fake_(fake) { ++fake_.log.live_conns; }
  ~FakeConn() override {
    if (!closed_) ADD_FAILURE() << "connection destroyed without being closed";
  }
  errors::Result<std::unique_ptr<sql::driver::Stmt>> Prepare(const context::Context& ctx,
                                                             std::string_view) override {
    EXPECT_FALSE(closed_);
    ++fake_.log.prepares;
    // Noted before any scripted failure, so a failing prepare records the deadline too.
    fake_.log.saw_deadline |= ctx.Deadline().has_value();
    // The broken-connection error comes before `prepare_err`. The first one makes the layer retry
    // on another connection, while the second goes straight back to the caller.
    if (fake_.script.bad_prepares > 0) {
      --fake_.script.bad_prepares;
      return {nullptr, sql::driver::ErrBadConn};
    }
    if (fake_.script.prepare_err) return {nullptr, fake_.script.prepare_err};
    return {std::make_unique<FakeStmt>(fake_, open_stmts_), {}};
  }
  errors::Result<std::unique_ptr<sql::driver::Tx>> Begin(const context::Context&) override {
    ++fake_.log.begins;
    return {std::make_unique<FakeTx>(fake_), {}};
  }
  errors::Error Close() override {
    EXPECT_FALSE(closed_) << "connection closed twice";
    EXPECT_EQ(open_stmts_, 0) << "connection closed before its statements";
    closed_ = true;
    --fake_.log.live_conns;
    ++fake_.log.conn_closes;
    // The connection is marked closed and counted before its error is returned, so a failing close
    // still balances the live count.
    return fake_.script.conn_close_err;
  }

 private:
  Fake& fake_;
  int open_stmts_ = 0;
  bool closed_ = false;
};

// Shares the Fake, since the registry keeps the driver for good.
class FakeDriver final : public sql::driver::Driver {
 public:
  // `fake_` refers to what `keep_` owns. When `Fresh` moves the fixture on to a new `Fake`, the
  // old one therefore stays valid for the driver that is still registered.
  explicit FakeDriver(std::shared_ptr<Fake> fake) : keep_(fake), fake_(*fake) {}
  errors::Result<std::unique_ptr<sql::driver::Conn>> Open(std::string_view dsn) override {
    EXPECT_EQ(dsn, "file.db?mode=x");
    // Counts attempts: with `bad_opens` at 1, a successful operation leaves this at 2 although
    // only one connection exists.
    ++fake_.log.opens;
    if (fake_.script.bad_opens > 0) {
      --fake_.script.bad_opens;
      return {nullptr, sql::driver::ErrBadConn};
    }
    return {std::make_unique<FakeConn>(fake_), {}};
  }

 private:
  std::shared_ptr<Fake> keep_;
  Fake& fake_;
};

// A handle on a fresh fake driver, registered under a name of its own.
class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { ExpectAllClosed(); }

  // Starts over with a new driver and handle, for each case of a table.
  void Fresh() {
    // Static, so that numbers are not reused across tests in the same process: registering a name
    // twice is an error.
    static int drivers = 0;
    db_.reset();
    fake_ = std::make_shared<Fake>();
    const std::string name = "fake" + std::to_string(++drivers);
    ASSERT_FALSE(sql::driver::Register(name, std::make_shared<FakeDriver>(fake_)));
    auto [db, err] = sql::Open(name, "file.db?mode=x");
    ASSERT_FALSE(err) << err.Text();
    db_ = std::move(db);
  }

  // Destroys the handle first, because idle connections are rightly still open until then. Calling
  // it again is harmless: there is no handle left and the counts stay as they were.
  void ExpectAllClosed() {
    db_.reset();
    EXPECT_EQ(log().live_rows, 0);
    EXPECT_EQ(log().live_stmts, 0);
    EXPECT_EQ(log().live_conns, 0);
  }

  Script& script() { return fake_->script; }
  const Log& log() const { return fake_->log; }
  // Closing the handle closes exactly its idle connections, so this tells
  // whether every connection opened so far was given back.
  void ExpectAllConnsReturned() {
    // The handle is unusable after this, so it belongs at the end of a case. It does not suit
    // cases with `bad_opens`, since a failed open raises `opens` with no connection to close.
    EXPECT_FALSE(db_->Close());
    EXPECT_EQ(log().conn_closes, log().opens);
  }

  // A background context has no deadline and is never cancelled; tests that need either derive
  // their own from it.
  const context::Context ctx_ = context::Context::Background();
  std::shared_ptr<Fake> fake_;
  std::unique_ptr<sql::DB> db_;
};

TEST(Open, LooksTheDriverUpExactly) {
  // A driver whose `Open` is itself a failure, which proves that `sql::Open` with a registered
  // name does not connect.
  struct Nothing final : sql::driver::Driver {
    errors::Result<std::unique_ptr<sql::driver::Conn>> Open(std::string_view) override {
      ADD_FAILURE() << "opened a connection";
      return {nullptr, errors::New("no")};
    }
  };
  ASSERT_FALSE(sql::driver::Register("exact", std::make_shared<Nothing>()));
  EXPECT_EQ(sql::driver::Register("exact", std::make_shared<Nothing>()).Text(),
            "sql: Register called twice for driver \"exact\"");

  // Names that differ from the registered one in case, by a trailing blank or by a missing letter:
  // the lookup neither folds, trims nor matches prefixes.
  for (const char* name : {"Exact", "exact ", "exac", ""}) {
    SCOPED_TRACE(name);
    auto [db, err] = sql::Open(name, "x.db");
    EXPECT_EQ(err.Text(), "sql: unknown driver \"" + std::string(name) + "\"");
    EXPECT_EQ(db, nullptr);
  }
  auto [db, err] = sql::Open("exact", "x.db");
  EXPECT_FALSE(err);
  EXPECT_NE(db, nullptr);
}

TEST_F(SqlTest, OpenTouchesNothingAndOneConnectionServesInTurn) {
  EXPECT_EQ(log().opens, 0);

  // An hour ahead, so the deadline is present but cannot pass while the test runs.
  auto [deadline_ctx, cancel] = context::WithDeadline(ctx_, context::Clock::now() + std::chrono::hours(1));
  auto [result, exec_err] = db_->ExecContext(deadline_ctx, "INSERT");
  EXPECT_FALSE(exec_err);
  EXPECT_EQ(result.last_insert_id, 7);
  EXPECT_EQ(result.rows_affected, 1);
  EXPECT_TRUE(log().saw_deadline) << "the context reaches the driver";

  // Three values to match the three default columns.
  script().rows = {{std::string("a"), std::string("b"), std::string("c")}};
  std::string a, b, c;
  EXPECT_FALSE(db_->QueryRowContext(ctx_, "SELECT").Scan(&a, &b, &c));
  auto [rows, query_err] = db_->QueryContext(ctx_, "SELECT");
  EXPECT_FALSE(query_err);
  EXPECT_FALSE(rows.Close());
  auto [stmt, prepare_err] = db_->PrepareContext(ctx_, "SELECT");
  EXPECT_FALSE(prepare_err);
  EXPECT_FALSE(stmt.Close());

  // Exec, single-row query, query and prepare each gave the connection back before the next began,
  // so one open served all four.
  EXPECT_EQ(log().opens, 1);
  EXPECT_EQ(log().conn_closes, 0);
  db_.reset();
  EXPECT_EQ(log().conn_closes, 1) << "destroying the handle closes it";
}

TEST_F(SqlTest, KeepsAtMostTwoIdleConnections) {
  std::vector<sql::Stmt> held;
  // Each statement keeps the connection it was prepared on, so the second and third prepare find
  // none idle and must open their own.
  for (int i = 0; i < 3; ++i) {
    auto [stmt, err] = db_->PrepareContext(ctx_, "SELECT");
    ASSERT_FALSE(err);
    held.push_back(std::move(stmt));
  }
  EXPECT_EQ(log().opens, 3) << "a statement keeps its connection";
  // The first two connections to come back are kept idle. The third exceeds the limit of two and
  // is closed on return, which gives one close out of three opens.
  for (sql::Stmt& stmt : held) EXPECT_FALSE(stmt.Close());
  EXPECT_EQ(log().conn_closes, 1) << "the third one back is closed";

  EXPECT_FALSE(db_->ExecContext(ctx_, "INSERT").err);
  EXPECT_EQ(log().opens, 3) << "an idle one is reused";
}

TEST_F(SqlTest, CloseClosesIdleConnectionsAndLentOnesWhenBack) {
  // Held open across the handle's `Close`, so that one connection is lent out while another is
  // idle.
  auto [lent, err] = db_->PrepareContext(ctx_, "SELECT");
  ASSERT_FALSE(err);
  EXPECT_FALSE(db_->ExecContext(ctx_, "INSERT").err);  // a second connection, then idle
  ASSERT_EQ(log().opens, 2);

  script().conn_close_err = kConnCloseFailed;
  // Only the idle connection is closed here, and its error is what `Close` returns. The lent one
  // is left alone.
  EXPECT_TRUE(SameError(db_->Close(), kConnCloseFailed));
  EXPECT_EQ(log().conn_closes, 1);
  EXPECT_FALSE(db_->Close()) << "a second close does nothing";
  EXPECT_EQ(log().conn_closes, 1);

  std::string text;
  // Every entry point of a closed handle answers `ErrConnDone` without opening anything. The
  // single-row query has no error to return, so it holds the error for `Err` and `Scan`.
  EXPECT_TRUE(SameError(db_->ExecContext(ctx_, "INSERT").err, sql::ErrConnDone));
  EXPECT_TRUE(SameError(db_->QueryContext(ctx_, "SELECT").err, sql::ErrConnDone));
  EXPECT_TRUE(SameError(db_->PrepareContext(ctx_, "SELECT").err, sql::ErrConnDone));
  EXPECT_TRUE(SameError(db_->BeginTx(ctx_).err, sql::ErrConnDone));
  sql::Row row = db_->QueryRowContext(ctx_, "SELECT");
  EXPECT_TRUE(SameError(row.Err(), sql::ErrConnDone));
  EXPECT_TRUE(SameError(row.Scan(&text), sql::ErrConnDone));
  // The statement's connection is still open, yet it refuses to run: closing the handle ends the
  // use of statements prepared from it.
  EXPECT_TRUE(SameError(lent.ExecContext(ctx_).err, sql::ErrConnDone));
  EXPECT_EQ(log().opens, 2);
  // The single exec is the one from before the close, so none of the refused calls reached the
  // driver.
  EXPECT_EQ(log().execs, 1);

  // `conn_close_err` is still set, so closing the late connection does fail. The statement's
  // `Close` reports nothing about it: the error matters to whoever closes the handle, not to
  // whoever returns a connection.
  EXPECT_FALSE(lent.Close());
  EXPECT_EQ(log().conn_closes, 2) << "the lent connection is closed once back";
}

TEST_F(SqlTest, WhatOutlivesTheHandleClosesItsConnectionWhenDone) {
  script().rows = {{std::string("a"), std::string("b"), std::string("c")}};
  // Left unscanned on purpose. The query has already run and its rows hold a connection until
  // `Scan`.
  sql::Row row = db_->QueryRowContext(ctx_, "SELECT");
  auto [rows, query_err] = db_->QueryContext(ctx_, "SELECT");
  ASSERT_FALSE(query_err);
  auto [stmt, prepare_err] = db_->PrepareContext(ctx_, "SELECT");
  ASSERT_FALSE(prepare_err);
  auto [tx, begin_err] = db_->BeginTx(ctx_);
  ASSERT_FALSE(begin_err);
  // Row, rows, statement and transaction each hold a connection of their own, hence four opens.
  ASSERT_EQ(log().opens, 4);
  db_.reset();
  EXPECT_EQ(log().conn_closes, 0) << "every connection is still lent out";

  std::string a, b, c;
  EXPECT_FALSE(row.Scan(&a, &b, &c));
  EXPECT_EQ(log().conn_closes, 1);
  // One row is scripted, so the second `Next` reaches the end, closes the rows and gives up the
  // connection without a call to `Close`.
  EXPECT_TRUE(rows.Next());
  EXPECT_FALSE(rows.Next());
  EXPECT_EQ(log().conn_closes, 2);
  // A plain statement stops with the handle, whereas the transaction below may go on and commit.
  // Code that shuts down while work is in flight depends on this difference.
  EXPECT_TRUE(SameError(stmt.ExecContext(ctx_).err, sql::ErrConnDone));
  EXPECT_FALSE(stmt.Close());
  EXPECT_EQ(log().conn_closes, 3);
  EXPECT_FALSE(tx->ExecContext(ctx_, "INSERT").err) << "a transaction runs to its end";
  EXPECT_FALSE(tx->Commit());
  EXPECT_EQ(log().conn_closes, 4);
}

// Row::Scan, step by step. Every case must close the rows and give the
// connection back, whatever it returns.
TEST_F(SqlTest, RowScanSteps) {
  // Two different times, so that a destination which was never written can be told from one that
  // was.
  const timepoint::Time when(absl::FromUnixSeconds(1'800'000'000), absl::UTCTimeZone());
  const timepoint::Time untouched(absl::FromUnixSeconds(1), absl::UTCTimeZone());
  const std::vector<Value> good{std::string("id-1"), std::string("ann"), when};
  struct Case {
    const char* name;
    Script script;
    int dests;
    std::string want_err;          // empty: success
    const errors::Sentinel* same;  // the error returned unchanged, if set
    std::string cause;             // of a conversion error
    // Destinations fill from the left and stop at the first failure: 2 means that `id` and
    // `username` are written and `created_at` keeps its start value.
    int filled;                    // destinations written, in order
  };
  const std::string column2 = "sql: Scan error on column index 2, name \"created_at\": ";
  const std::string column0 = "sql: Scan error on column index 0, name \"id\": ";
  // Shows which error wins when several occur. With no row, an error from finishing beats one from
  // stepping; a conversion error beats a failure to finish; and a failure to finish is returned
  // even though all three destinations are filled. Fields a case does not name keep the defaults
  // of `Script`, so a bare `{}` is a query without rows.
  const Case cases[] = {
      {"held error", {.prepare_err = kPrepareFailed}, 3, "prepare failed", &kPrepareFailed, "", 0},
      {"no row", {}, 3, "sql: no rows in result set", &sql::ErrNoRows, "", 0},
      {"no row, finishing failed", {.finish_err = kFinishFailed}, 3, "finish failed", &kFinishFailed, "", 0},
      {"no row, step failed", {.next_err = kStepFailed}, 3, "step failed", &kStepFailed, "", 0},
      {"no row, step and finishing failed", {.next_err = kStepFailed, .finish_err = kFinishFailed}, 3,
       "finish failed", &kFinishFailed, "", 0},
      {"conversion fails at the last column",
       {.rows = {{std::string("id-1"), std::string("ann"), std::string("yesterday")}}, .finish_err = kFinishFailed},
       3, column2 + "unsupported conversion of text to point in time", nullptr,
       "unsupported conversion of text to point in time", 2},
      {"conversion fails at the first column", {.rows = {{Null{}, std::string("ann"), when}}}, 3,
       column0 + "converting NULL to text is unsupported", nullptr, "converting NULL to text is unsupported", 0},
      {"too few destinations", {.rows = {good}}, 2, "sql: expected 3 destination arguments in Scan, not 2", nullptr,
       "", 0},
      {"finishing failed after the last column", {.rows = {good}, .finish_err = kFinishFailed}, 3, "finish failed",
       &kFinishFailed, "", 3},
      {"statement close failed after the last column", {.rows = {good}, .stmt_close_err = kStmtCloseFailed}, 3,
       "statement close failed", &kStmtCloseFailed, "", 3},
      {"success", {.rows = {good}}, 3, "", nullptr, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the script is set, since it replaces the `Fake` that holds the script.
    Fresh();
    script() = c.script;

    sql::Row row = db_->QueryRowContext(ctx_, "INSERT RETURNING");
    // Only the failed prepare shows up here. Step, conversion and finishing errors arise later,
    // inside `Scan`.
    EXPECT_EQ(static_cast<bool>(row.Err()), static_cast<bool>(c.script.prepare_err)) << "only a failed query is held";
    std::string id = "-", username = "-";
    timepoint::Time created_at = untouched;
    const errors::Error err = c.dests == 3 ? row.Scan(&id, &username, &created_at) : row.Scan(&id, &username);

    EXPECT_EQ(err.Text(), c.want_err);
    if (c.same != nullptr) {
      EXPECT_TRUE(SameError(err, *c.same)) << "returned unchanged";
    }
    if (!c.cause.empty()) {
      EXPECT_EQ(err.Cause().Text(), c.cause);
      // The cause can be found through the wrapping error, so callers can test for it without
      // parsing the text.
      EXPECT_TRUE(errors::Is(err, err.Cause()));
    }
    EXPECT_EQ(id, c.filled > 0 ? "id-1" : "-");
    EXPECT_EQ(username, c.filled > 1 ? "ann" : "-");
    EXPECT_EQ(created_at, c.filled > 2 ? when : untouched);

    EXPECT_EQ(log().live_rows, 0);
    EXPECT_EQ(log().live_stmts, 0);
    // Compared with `queries` rather than with 1, because a failed prepare runs no query and
    // leaves both at zero.
    EXPECT_EQ(log().rows_closes, log().queries);
    ExpectAllConnsReturned();
    // An error is expected in every case, the successful one included: the first scan used up the
    // rows.
    EXPECT_TRUE(row.Scan(&id, &username, &created_at)) << "a second scan finds nothing to read";
    ExpectAllClosed();
  }
}

TEST_F(SqlTest, RowsIterateAndReportWhatEndedThem) {
  script().rows = {{std::int64_t{1}, std::string("a"), Null{}}, {std::int64_t{2}, std::string("b"), Null{}}};
  // Set before the query, because the rows take their copy of the script when the query runs.
  script().finish_err = kFinishFailed;
  auto [rows, err] = db_->QueryContext(ctx_, "SELECT");
  ASSERT_FALSE(err);
  EXPECT_EQ(rows.Columns(), script().columns);
  std::int64_t n = 0, sum = 0;
  std::string text;
  std::optional<std::string> nullable = "x";
  // Before the first `Next` there is no current row, so `Scan` refuses instead of storing
  // anything.
  EXPECT_EQ(rows.Scan(&n, &text, &nullable).Text(), "sql: scan called without a current row");
  while (rows.Next()) {
    EXPECT_FALSE(rows.Scan(&n, &text, &nullable));
    sum += n;
  }
  // The rows carry 1 and 2, so a sum of 3 shows that each was delivered once and none was skipped.
  EXPECT_EQ(sum, 3);
  // Started as "x", so being empty now shows that NULL was really stored and not skipped.
  EXPECT_EQ(nullable, std::nullopt);
  EXPECT_TRUE(SameError(rows.Err(), kFinishFailed)) << "the end closed the rows; finishing failed";
  // The failure to finish was reported by `Err` above, and `Close` does not repeat it.
  EXPECT_FALSE(rows.Close()) << "already closed";
  EXPECT_EQ(log().live_rows, 0);

  script().next_err = kStepFailed;
  script().finish_err = kFinishFailed;
  script().rows.clear();
  auto [failing, failing_err] = db_->QueryContext(ctx_, "SELECT");
  ASSERT_FALSE(failing_err);
  EXPECT_FALSE(failing.Next());
  // Both stepping and finishing fail here, and `Err` keeps the step error. `Row::Scan` prefers the
  // finishing error in the same situation, as its table of cases shows.
  EXPECT_TRUE(SameError(failing.Err(), kStepFailed));

  // Clears the step and finishing errors, so that the statement's close error is the only one left
  // to report.
  script() = Script{};
  script().stmt_close_err = kStmtCloseFailed;
  auto [open, open_err] = db_->QueryContext(ctx_, "SELECT");
  ASSERT_FALSE(open_err);
  EXPECT_TRUE(SameError(open.Close(), kStmtCloseFailed)) << "the statement's close error is not dropped";
  ExpectAllConnsReturned();
}

TEST_F(SqlTest, PreparedStatementRunsOnItsConnectionUntilClosed) {
  auto [stmt, err] = db_->PrepareContext(ctx_, "SELECT");
  ASSERT_FALSE(err);
  // Runs twice on one statement; the prepare count of 1 below shows that the second run does not
  // prepare again.
  auto [first, first_err] = stmt.QueryContext(ctx_);
  ASSERT_FALSE(first_err);
  EXPECT_FALSE(first.Close());
  auto [second, second_err] = stmt.QueryContext(ctx_);
  ASSERT_FALSE(second_err);
  EXPECT_EQ(log().prepares, 1);
  EXPECT_EQ(log().stmt_closes, 0) << "closing rows leaves the statement open";

  // `second` is still open, so this only marks the statement closed. New runs are refused at once,
  // while the driver's statement and the connection stay until the rows are closed.
  EXPECT_FALSE(stmt.Close());
  EXPECT_EQ(log().stmt_closes, 0) << "still in use by its rows";
  EXPECT_TRUE(SameError(stmt.ExecContext(ctx_).err, sql::ErrConnDone));
  // Closing the last rows completes the delayed close. The fake checks the order: its statement
  // complains if its rows are still counted as open.
  EXPECT_FALSE(second.Close());
  EXPECT_EQ(log().stmt_closes, 1);
  EXPECT_FALSE(stmt.Close()) << "a second close does nothing";
  ExpectAllConnsReturned();
}

TEST_F(SqlTest, ExecReportsTheStatementCloseErrorOnlyWhenExecSucceeded) {
  script().stmt_close_err = kStmtCloseFailed;
  // The insert itself worked, so the close error is the only sign that something went wrong.
  EXPECT_TRUE(SameError(db_->ExecContext(ctx_, "INSERT").err, kStmtCloseFailed));
  // The argument count now stops the call before it runs. Closing the statement fails as well, but
  // the first error is the one returned.
  script().num_input = 1;
  EXPECT_EQ(db_->ExecContext(ctx_, "INSERT").err.Text(), "sql: expected 1 arguments, got 0");
  EXPECT_EQ(log().live_stmts, 0);
}

using Stored = std::variant<std::string, std::int64_t, double, bool, Bytes, timepoint::Time,
                            std::optional<std::string>, std::optional<std::int64_t>, std::optional<bool>, Value>;

TEST_F(SqlTest, Conversions) {
  // Half a second past the full second and one hour east of UTC: 18:34:11.5 UTC must come out as
  // 19:34:11.5+01:00, so losing either the fraction or the zone would show.
  const timepoint::Time when(absl::FromUnixNanos(1'797'878'051'500'000'000), absl::FixedTimeZone(3600));
  // Begins with a zero byte and contains 0xff, which is not valid UTF-8. Copying it into text must
  // keep all three bytes, so the expected string is built with an explicit length.
  const Bytes blob{{0x00, 0xff, 'a'}};
  struct Case {
    const char* name;
    Value in;
    // Its type picks the destination and its value is what the destination holds before the scan.
    // Failing cases start from something recognisable, such as 5 or 9.0, so that a stray write
    // shows.
    Stored start;
    std::optional<Stored> want;  // empty: a conversion error, the destination left as it started
    std::string cause = "";
  };
  // Covers the edges of each conversion. The text 9223372036854775807 is the largest that fits an
  // integer, and one more is out of range. The real 1.0 is refused as an integer although it is
  // whole. "True" is a truth value but "tRUE" is not. A wanted value that holds an empty optional
  // means that NULL was stored successfully; `std::nullopt` means that an error is expected.
  const Case cases[] = {
      {"text into text", std::string("héllo"), std::string("-"), std::string("héllo")},
      {"bytes into text", blob, std::string("-"), std::string("\0\xff" "a", 3)},
      {"integer into text", std::int64_t{-42}, std::string("-"), std::string("-42")},
      {"real into text", 0.1, std::string("-"), std::string("0.1")},
      {"whole real into text", 3.0, std::string("-"), std::string("3")},
      {"large real into text", 1e21, std::string("-"), std::string("1e+21")},
      {"point in time into text", when, std::string("-"), std::string("2026-12-21T19:34:11.5+01:00")},
      {"NULL into text", Null{}, std::string("-"), std::nullopt, "converting NULL to text is unsupported"},

      {"integer", std::int64_t{7}, std::int64_t{0}, std::int64_t{7}},
      {"decimal text into integer", std::string("-12"), std::int64_t{0}, std::int64_t{-12}},
      {"largest integer text", std::string("9223372036854775807"), std::int64_t{0}, std::numeric_limits<std::int64_t>::max()},
      {"text beyond the integers", std::string("9223372036854775808"), std::int64_t{5}, std::nullopt,
       "converting text to integer: value out of range"},
      {"text with a blank", std::string("12 "), std::int64_t{5}, std::nullopt,
       "converting text to integer: invalid syntax"},
      {"text with a plus", std::string("+1"), std::int64_t{5}, std::nullopt,
       "converting text to integer: invalid syntax"},
      {"empty text into integer", std::string(), std::int64_t{5}, std::nullopt,
       "converting text to integer: invalid syntax"},
      {"real into integer", 1.0, std::int64_t{5}, std::nullopt, "unsupported conversion of real to integer"},
      {"NULL into integer", Null{}, std::int64_t{5}, std::nullopt, "converting NULL to integer is unsupported"},

      {"real", 1.5, 0.0, 1.5},
      {"integer into real", std::int64_t{3}, 0.0, 3.0},
      {"decimal text into real", std::string("2.5e3"), 0.0, 2500.0},
      {"nan text into real", std::string("nan"), 9.0, std::nullopt, "converting text to real: invalid syntax"},
      {"huge text into real", std::string("1e400"), 9.0, std::nullopt,
       "converting text to real: value out of range"},
      {"bytes into real", blob, 9.0, std::nullopt, "unsupported conversion of bytes to real"},

      {"1 into bool", std::int64_t{1}, false, true},
      {"0 into bool", std::int64_t{0}, true, false},
      {"2 into bool", std::int64_t{2}, true, std::nullopt, "converting integer to bool: not 0 or 1"},
      {"True into bool", std::string("True"), false, true},
      {"F into bool", std::string("F"), true, false},
      {"tRUE into bool", std::string("tRUE"), true, std::nullopt, "converting text to bool: invalid syntax"},
      {"yes into bool", std::string("yes"), true, std::nullopt, "converting text to bool: invalid syntax"},

      {"bytes", blob, Bytes{}, blob},
      {"text into bytes", std::string("hi"), Bytes{}, Bytes{{'h', 'i'}}},
      {"integer into bytes", std::int64_t{1}, Bytes{}, std::nullopt, "unsupported conversion of integer to bytes"},

      {"point in time", when, timepoint::Time(), when},
      {"time-like text", std::string("2026-12-21T19:34:11Z"), timepoint::Time(), std::nullopt,
       "unsupported conversion of text to point in time"},
      {"integer into point in time", std::int64_t{1'800'000'000}, timepoint::Time(), std::nullopt,
       "unsupported conversion of integer to point in time"},
      {"NULL into point in time", Null{}, timepoint::Time(), std::nullopt,
       "converting NULL to point in time is unsupported"},

      {"NULL into optional text", Null{}, std::optional<std::string>("x"), Stored(std::optional<std::string>())},
      {"text into optional text", std::string("a"), std::optional<std::string>(),
       Stored(std::optional<std::string>("a"))},
      {"bad text into optional integer", std::string("x"), std::optional<std::int64_t>(5), std::nullopt,
       "converting text to integer: invalid syntax"},
      {"NULL into optional bool", Null{}, std::optional<bool>(true), Stored(std::optional<bool>())},
      {"text into optional bool", std::string("t"), std::optional<bool>(), Stored(std::optional<bool>(true))},

      {"NULL as delivered", Null{}, Value(std::int64_t{1}), Value(Null{})},
      {"point in time as delivered", when, Value(), Value(when)},
  };
  // A single column, whose name "v" and position 0 appear in each expected error text below.
  script().columns = {"v"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script().rows = {{c.in}};
    sql::Row row = db_->QueryRowContext(ctx_, "SELECT");
    Stored held = c.start;
    // `visit` passes the alternative that `held` currently has, so a case starting with
    // `std::int64_t{0}` scans into a `std::int64_t*` and one starting with `false` into a `bool*`.
    const errors::Error err = std::visit([&](auto& dest) { return row.Scan(&dest); }, held);
    if (c.want) {
      EXPECT_FALSE(err) << err.Text();
      // Comparing variants compares the alternative as well as the value.
      EXPECT_TRUE(held == *c.want);
    } else {
      EXPECT_EQ(err.Text(), "sql: Scan error on column index 0, name \"v\": " + c.cause);
      EXPECT_EQ(err.Cause().Text(), c.cause);
      EXPECT_TRUE(held == c.start) << "left as it was";
    }
  }
}

TEST_F(SqlTest, ArgumentCountMustMatchTheStatement) {
  script().num_input = 3;
  const std::vector<Value> two{std::string("a"), std::string("b")};
  const std::string want = "sql: expected 3 arguments, got 2";
  // Exec, query and single-row query must give the same text; the last one can report it only
  // through `Scan`.
  EXPECT_EQ(db_->ExecContext(ctx_, "INSERT", two).err.Text(), want);
  EXPECT_EQ(db_->QueryContext(ctx_, "SELECT", two).err.Text(), want);
  std::string text;
  EXPECT_EQ(db_->QueryRowContext(ctx_, "SELECT", two).Scan(&text).Text(), want);
  EXPECT_EQ(log().execs + log().queries, 0);
  // The count is asked of a prepared statement, so one existed for each refused call and had to be
  // closed again.
  EXPECT_EQ(log().live_stmts, 0);

  const std::vector<Value> three{std::string("a"), std::string("b"), std::string("c")};
  EXPECT_FALSE(db_->ExecContext(ctx_, "INSERT", three).err);
  script().num_input = -1;  // the driver cannot tell: anything goes
  EXPECT_FALSE(db_->ExecContext(ctx_, "INSERT", two).err);
  ExpectAllConnsReturned();
}

TEST_F(SqlTest, DoneContextNeverReachesTheDriver) {
  // The statement and the transaction are made while the context is still good, so that their own
  // methods can be tried with a cancelled one.
  auto [stmt, prepare_err] = db_->PrepareContext(ctx_, "SELECT");
  ASSERT_FALSE(prepare_err);
  auto [tx, begin_err] = db_->BeginTx(ctx_);
  ASSERT_FALSE(begin_err);
  // A copy, not a reference: the log goes on changing, and the checks at the end need the earlier
  // numbers.
  const Log before = log();

  auto [done, cancel] = context::WithCancel(ctx_);
  cancel();
  std::string text;
  EXPECT_TRUE(SameError(db_->ExecContext(done, "INSERT").err, context::Canceled));
  EXPECT_TRUE(SameError(db_->QueryContext(done, "SELECT").err, context::Canceled));
  EXPECT_TRUE(SameError(db_->PrepareContext(done, "SELECT").err, context::Canceled));
  EXPECT_TRUE(SameError(db_->BeginTx(done).err, context::Canceled));
  EXPECT_TRUE(SameError(db_->QueryRowContext(done, "SELECT").Scan(&text), context::Canceled));
  EXPECT_TRUE(SameError(stmt.ExecContext(done).err, context::Canceled));
  EXPECT_TRUE(SameError(stmt.QueryRowContext(done).Scan(&text), context::Canceled));
  EXPECT_TRUE(SameError(tx->ExecContext(done, "INSERT").err, context::Canceled));
  EXPECT_TRUE(SameError(tx->QueryRowContext(done, "SELECT").Scan(&text), context::Canceled));

  // Neither a new connection nor a new prepare: the context is checked before a connection is
  // taken, not just before the statement runs.
  EXPECT_EQ(log().opens, before.opens);
  EXPECT_EQ(log().prepares, before.prepares);
  EXPECT_EQ(log().execs + log().queries + log().begins, before.execs + before.queries + before.begins);
}

TEST_F(SqlTest, BrokenConnectionIsReplacedAtMostTwice) {
  struct Case {
    const char* name;
    // Only 0 and 2 are set up by the loop below.
    int idle;  // connections left idle before
    Script script;
    const errors::Sentinel* want;  // null: success
    int opens, prepares;           // counted after the idle ones
    int live;                      // connections open after: broken ones are closed at once
  };
  // An operation gets three attempts. With two idle connections and one bad prepare, the first
  // attempt uses an idle one, which breaks and is closed; the retry opens a new one and leaves the
  // other idle one alone: 1 open, 2 prepares, 2 live. Three bad prepares use up all attempts and
  // leave none live. A broken exec costs a second prepare too, as the statement went with its
  // connection. An ordinary prepare error ends the operation at once and keeps the connection.
  const Case cases[] = {
      {"broken on open", 0, {.bad_opens = 1}, nullptr, 2, 1, 1},
      {"idle one broken: the retry opens a new one", 2, {.bad_prepares = 1}, nullptr, 1, 2, 2},
      {"broken twice", 0, {.bad_prepares = 2}, nullptr, 3, 3, 1},
      {"broken on exec", 0, {.bad_execs = 1}, nullptr, 2, 2, 1},
      {"broken three times", 0, {.bad_prepares = 3}, &sql::driver::ErrBadConn, 3, 3, 0},
      {"broken on every open", 0, {.bad_opens = 3}, &sql::driver::ErrBadConn, 3, 0, 0},
      {"other errors are not retried", 0, {.prepare_err = kPrepareFailed}, &kPrepareFailed, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // The held statement occupies one connection, which forces the exec to open a second. Once the
    // statement is closed, both are idle.
    if (c.idle == 2) {
      auto [held, err] = db_->PrepareContext(ctx_, "SELECT");
      ASSERT_FALSE(db_->ExecContext(ctx_, "INSERT").err);
      ASSERT_FALSE(held.Close());
    }
    const Log warm = log();
    // Set only after the warm-up, so that the scripted failures are spent on the one exec being
    // measured.
    script() = c.script;

    const errors::Error err = db_->ExecContext(ctx_, "INSERT").err;
    if (c.want == nullptr) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_TRUE(SameError(err, *c.want)) << err.Text();
    }
    EXPECT_EQ(log().opens - warm.opens, c.opens);
    EXPECT_EQ(log().prepares - warm.prepares, c.prepares);
    // An absolute number, unlike the two above, so it includes idle connections left from the
    // warm-up.
    EXPECT_EQ(log().live_conns, c.live);
    ExpectAllClosed();
  }
}

TEST_F(SqlTest, TransactionHoldsItsConnectionUntilItEnds) {
  enum class End { kCommit, kRollback, kDestroy };
  for (End end : {End::kCommit, End::kRollback, End::kDestroy}) {
    SCOPED_TRACE(static_cast<int>(end));
    Fresh();
    auto [tx, err] = db_->BeginTx(ctx_);
    ASSERT_FALSE(err);
    EXPECT_FALSE(tx->ExecContext(ctx_, "INSERT").err);
    // Kept open past the end of the transaction, to see what becomes of a statement whose
    // transaction is gone.
    auto [stmt, prepare_err] = tx->PrepareContext(ctx_, "SELECT");
    ASSERT_FALSE(prepare_err);
    EXPECT_EQ(log().opens, 1);
    EXPECT_FALSE(db_->ExecContext(ctx_, "INSERT").err);
    EXPECT_EQ(log().opens, 2) << "the transaction's connection is not shared";

    if (end == End::kDestroy) {
      // Destroyed without having been ended, which must count as one rollback.
      tx.reset();
    } else {
      EXPECT_FALSE(end == End::kCommit ? tx->Commit() : tx->Rollback());
      // After either ending, both calls must answer `ErrTxDone`; neither may reach the driver a
      // second time.
      EXPECT_TRUE(SameError(tx->Commit(), sql::ErrTxDone));
      EXPECT_TRUE(SameError(tx->Rollback(), sql::ErrTxDone));
      EXPECT_TRUE(SameError(tx->ExecContext(ctx_, "INSERT").err, sql::ErrTxDone));
      EXPECT_TRUE(SameError(tx->PrepareContext(ctx_, "SELECT").err, sql::ErrTxDone));
      std::string text;
      EXPECT_TRUE(SameError(tx->QueryRowContext(ctx_, "SELECT").Scan(&text), sql::ErrTxDone));
    }
    EXPECT_EQ(log().commits, end == End::kCommit ? 1 : 0);
    EXPECT_EQ(log().rollbacks, end == End::kCommit ? 0 : 1);
    // The error is the transaction's, not `ErrConnDone`: the handle is still open and only the
    // transaction is over.
    EXPECT_TRUE(SameError(stmt.ExecContext(ctx_).err, sql::ErrTxDone)) << "its statements end with it";
    EXPECT_FALSE(stmt.Close());
    // For the first two endings this destroys a finished transaction, which must not roll back
    // again: the total stays at 1. In the third it is already gone and nothing happens.
    tx.reset();
    EXPECT_EQ(log().commits + log().rollbacks, 1);
    ExpectAllConnsReturned();
    ExpectAllClosed();
  }
}

}  // namespace
