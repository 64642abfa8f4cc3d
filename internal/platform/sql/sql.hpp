// sql: the SQL access layer. A handle over a registered driver with a small
// pool of connections, opened lazily; statements with positional "?"
// arguments; result sets and single-row results that scan into typed
// destinations; prepared statements and transactions.
//
// `DBTX` is the interface shared by the pool handle and a transaction, so
// code that runs statements can be given either.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/platform/context/context.hpp"
#include "internal/platform/errors/errors.hpp"
#include "internal/platform/sql/driver.hpp"
#include "internal/platform/sql/value.hpp"
#include "internal/platform/timepoint/timepoint.hpp"

namespace sql {

// A single-row result found no row: "sql: no rows in result set".
extern const errors::Sentinel ErrNoRows;
// An operation on a handle, statement or transaction that is closed or done.
extern const errors::Sentinel ErrConnDone;
extern const errors::Sentinel ErrTxDone;

// What a statement run for its effect reports.
using ExecResult = driver::ExecResult;

// Where a scan may store a column. Conversions (anything else is a
// conversion error naming the column):
//   std::string          text unchanged; bytes as they are; an integer or a
//                        real as its decimal text; a point in time as RFC 3339
//   std::int64_t         an integer; a text of decimal digits
//   double               a real or an integer; a decimal text
//   bool                 the integers 0 and 1; the texts of a truth value
//   Bytes                bytes; text as its bytes
//   timepoint::Time      only a value the driver delivered as a point in time
//   std::optional<T>     NULL as empty, anything else as for T
//   Value                the value as delivered
// NULL into a destination that is not optional (or Value) is an error.
using Dest = std::variant<std::string*, std::int64_t*, double*, bool*, Bytes*, timepoint::Time*,
                          std::optional<std::string>*, std::optional<std::int64_t>*,
                          std::optional<bool>*, Value*>;

struct Pool;  // the handle's shared state; internal

// The rows of a query. Move-only; closes itself when destroyed.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  const std::vector<std::string>& Columns() const;

  // Advances to the next row. False at the end or on an error (see Err);
  // the rows are then closed.
  bool Next();

  // Stores the current row's columns into `dest`, one per column, in order.
  // At the first column it cannot store it stops with an error naming the
  // column's position (from 0) and name, the cause reachable; the
  // destinations before it stay filled.
  template <class... T>
  errors::Error Scan(T*... dest) {
    const std::array<Dest, sizeof...(T)> all{Dest(dest)...};
    return ScanInto(all);
  }
  errors::Error ScanInto(std::span<const Dest> dest);

  // The error that ended iteration, if it was not the end of the rows;
  // otherwise, when reaching the end closed the rows, what finishing the
  // statement reported (a failed commit shows up here).
  errors::Error Err() const;

  // Finishes the statement and gives the connection back to the pool.
  // Returns what finishing reported; a second call returns nothing.
  errors::Error Close();

 private:
  friend class Row;
  friend class Stmt;
  friend class DBTXImpl;
  struct State;
  Rows();  // no rows: what a failed query hands back beside its error
  explicit Rows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The result of a query that is expected to return one row. Every failure
// of running the query is held here and reported by Scan, so dropping it
// unscanned loses that failure.
class [[nodiscard]] Row {
 public:
  Row(Row&&) noexcept;
  Row& operator=(Row&&) noexcept;
  ~Row();

  // 1. Returns the held error, if any, writing no destination.
  // 2. Reads the row; when there is none, returns the error of finishing the
  //    statement, or else ErrNoRows, writing no destination.
  // 3. Stores the columns one by one as Rows::Scan does.
  // 4. Returns the error of finishing the statement, if any, although every
  //    destination is filled.
  // On every way out after step 1 the rows are closed and the connection
  // goes back to the pool. Call it once.
  template <class... T>
  errors::Error Scan(T*... dest) {
    const std::array<Dest, sizeof...(T)> all{Dest(dest)...};
    return ScanInto(all);
  }
  errors::Error ScanInto(std::span<const Dest> dest);

  // The held error, or empty (the row itself is not read).
  errors::Error Err() const;

 private:
  friend class Stmt;
  friend class DBTXImpl;
  explicit Row(errors::Error err);
  explicit Row(Rows rows);
  errors::Error err_;
  std::optional<Rows> rows_;
};

// A statement prepared on one connection, which it keeps until closed.
// Move-only; closes itself when destroyed.
class Stmt {
 public:
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) noexcept;
  ~Stmt();

  errors::Result<ExecResult> ExecContext(const context::Context& ctx, std::span<const Value> args = {});
  errors::Result<Rows> QueryContext(const context::Context& ctx, std::span<const Value> args = {});
  Row QueryRowContext(const context::Context& ctx, std::span<const Value> args = {});

  // Releases the statement and its connection, or, while rows it produced
  // are still open, lets them release it when they are closed. A second call
  // does nothing.
  errors::Error Close();

 private:
  friend class DBTXImpl;
  struct State;
  Stmt();  // no statement: what a failed prepare hands back beside its error
  explicit Stmt(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The database handle as code that runs statements sees it: the pool
// handle and a transaction both implement it. Operations in slot order.
class DBTX {
 public:
  virtual ~DBTX() = default;
  virtual errors::Result<ExecResult> ExecContext(const context::Context& ctx, std::string_view query,
                                                 std::span<const Value> args = {}) = 0;
  virtual errors::Result<Stmt> PrepareContext(const context::Context& ctx, std::string_view query) = 0;
  virtual errors::Result<Rows> QueryContext(const context::Context& ctx, std::string_view query,
                                            std::span<const Value> args = {}) = 0;
  // Never fails here: any failure is held by the returned Row for its Scan.
  virtual Row QueryRowContext(const context::Context& ctx, std::string_view query,
                              std::span<const Value> args = {}) = 0;
};

// A transaction on one connection of the pool, held until Commit or
// Rollback. Destroying it unfinished rolls it back.
class Tx final : public DBTX {
 public:
  ~Tx() override;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  errors::Result<ExecResult> ExecContext(const context::Context& ctx, std::string_view query,
                                         std::span<const Value> args = {}) override;
  errors::Result<Stmt> PrepareContext(const context::Context& ctx, std::string_view query) override;
  errors::Result<Rows> QueryContext(const context::Context& ctx, std::string_view query,
                                    std::span<const Value> args = {}) override;
  Row QueryRowContext(const context::Context& ctx, std::string_view query,
                      std::span<const Value> args = {}) override;

  // Exactly one of these takes effect; later calls return ErrTxDone.
  errors::Error Commit();
  errors::Error Rollback();

 private:
  friend class DB;
  struct State;
  explicit Tx(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The pool handle. Connections are opened on first use and kept idle (at
// most two) between operations. Destroying the handle closes it.
class DB final : public DBTX {
 public:
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  errors::Result<ExecResult> ExecContext(const context::Context& ctx, std::string_view query,
                                         std::span<const Value> args = {}) override;
  errors::Result<Stmt> PrepareContext(const context::Context& ctx, std::string_view query) override;
  errors::Result<Rows> QueryContext(const context::Context& ctx, std::string_view query,
                                    std::span<const Value> args = {}) override;
  Row QueryRowContext(const context::Context& ctx, std::string_view query,
                      std::span<const Value> args = {}) override;

  errors::Result<std::unique_ptr<Tx>> BeginTx(const context::Context& ctx);

  // Marks the handle closed and closes its idle connections; connections
  // still lent out are closed when they come back. Returns the first error
  // that closing a connection reported; a second call does nothing.
  errors::Error Close();

 private:
  friend errors::Result<std::unique_ptr<DB>> Open(std::string_view driver_name, std::string_view dsn);
  explicit DB(std::shared_ptr<Pool> pool);
  std::shared_ptr<Pool> pool_;
};

// Looks `driver_name` up, exactly, among the registered drivers and returns
// a handle for `dsn`. Opens, reads and creates nothing: the first operation
// opens the first connection. Fails only for a name not registered.
errors::Result<std::unique_ptr<DB>> Open(std::string_view driver_name, std::string_view dsn);

}  // namespace sql
