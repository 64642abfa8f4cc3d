// sql::driver: what a database driver provides to the SQL access layer.
//
// The layer owns pooling, argument passing and scanning; a driver only
// opens connections and runs statements on them. Every call that may run
// SQL takes the context and must stop when it is done.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context/context.hpp"
#include "internal/platform/errors/errors.hpp"
#include "internal/platform/sql/value.hpp"

namespace sql::driver {

// Returned by a driver when a connection can no longer be used; the layer
// then discards that connection and runs the operation on another.
extern const errors::Sentinel ErrBadConn;

// Returned by Rows::Next when no row is left.
extern const errors::Sentinel EndOfRows;

struct ExecResult {
  std::int64_t last_insert_id = 0;
  std::int64_t rows_affected = 0;
};

// The rows of a running statement.
class Rows {
 public:
  virtual ~Rows() = default;
  // Column names, in order; fixed for the life of the rows.
  virtual const std::vector<std::string>& Columns() const = 0;
  // Reads the next row into `dest` (one value per column) or returns
  // `EndOfRows`, or the statement's error.
  virtual errors::Error Next(std::span<Value> dest) = 0;
  // Finishes the statement: runs it to its end and resets it, returning
  // what that reported (a failed commit shows up here). Called once.
  virtual errors::Error Close() = 0;
};

// A prepared statement on one connection.
class Stmt {
 public:
  virtual ~Stmt() = default;
  // Number of positional parameters.
  virtual int NumInput() const = 0;
  virtual errors::Result<ExecResult> Exec(const context::Context& ctx, std::span<const Value> args) = 0;
  // Binds `args`, runs the first step and hands back the rows. The rows
  // borrow the statement: they are closed before the statement is.
  virtual errors::Result<std::unique_ptr<Rows>> Query(const context::Context& ctx,
                                                      std::span<const Value> args) = 0;
  // Releases the statement, returning what releasing reported.
  virtual errors::Error Close() = 0;
};

// A transaction begun on a connection; exactly one of its calls is made.
class Tx {
 public:
  virtual ~Tx() = default;
  virtual errors::Error Commit() = 0;
  virtual errors::Error Rollback() = 0;
};

// One connection to a database, used by one caller at a time.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual errors::Result<std::unique_ptr<Stmt>> Prepare(const context::Context& ctx, std::string_view query) = 0;
  virtual errors::Result<std::unique_ptr<Tx>> Begin(const context::Context& ctx) = 0;
  // Closes the connection, returning what closing reported. Called once,
  // after every statement of the connection has been closed.
  virtual errors::Error Close() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens a new connection for the data source name `dsn`.
  virtual errors::Result<std::unique_ptr<Conn>> Open(std::string_view dsn) = 0;
};

// Makes `driver` available to sql::Open under `name`. Registering a second
// driver under a name already taken replaces nothing and returns an error.
errors::Error Register(std::string name, std::shared_ptr<Driver> driver);

}  // namespace sql::driver
