#include "internal/platform/sql/sql.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "internal/platform/sql/convert.hpp"

namespace sql {

constinit const errors::Sentinel ErrNoRows{"sql: no rows in result set"};
constinit const errors::Sentinel ErrConnDone{"sql: connection is already closed"};
constinit const errors::Sentinel ErrTxDone{"sql: transaction has already been committed or rolled back"};

namespace driver {

constinit const errors::Sentinel ErrBadConn{"driver: bad connection"};
constinit const errors::Sentinel EndOfRows{"driver: no more rows"};

}  // namespace driver

namespace {

constinit const errors::Sentinel kRowsClosed{"sql: rows are closed"};
constinit const errors::Sentinel kNoCurrentRow{"sql: scan called without a current row"};

// Idle connections kept between operations; one coming back beyond these is closed.
constexpr std::size_t kMaxIdle = 2;
// How often an operation is tried again on a new connection after the
// driver reported a broken one.
constexpr int kMaxBadConnRetries = 2;

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<driver::Driver>, std::less<>> drivers;  // guarded by mu
};

Registry& Drivers() {
  static Registry registry;
  return registry;
}

}  // namespace

errors::Error driver::Register(std::string name, std::shared_ptr<Driver> driver) {
  if (driver == nullptr) return errors::New("sql: Register driver is null");
  Registry& registry = Drivers();
  std::lock_guard lock(registry.mu);
  if (registry.drivers.contains(name)) {
    return errors::New("sql: Register called twice for driver \"" + name + "\"");
  }
  registry.drivers.emplace(std::move(name), std::move(driver));
  return {};
}

struct Pool {
  Pool(std::shared_ptr<driver::Driver> driver, std::string dsn)
      : driver(std::move(driver)), dsn(std::move(dsn)) {
    // Put runs in destructors: keeping a connection must not allocate.
    idle.reserve(kMaxIdle);
  }

  // Keeps a connection that came back idle, or closes it: when it is broken,
  // the handle is closed or enough are idle already.
  void Put(std::unique_ptr<driver::Conn> conn, bool broken) {
    {
      std::lock_guard lock(mu);
      if (!broken && !closed && idle.size() < kMaxIdle) {
        idle.push_back(std::move(conn));
        return;
      }
    }
    // Nobody is left to hear what closing a returned connection reports.
    (void)conn->Close();
  }

  bool Closed() {
    std::lock_guard lock(mu);
    return closed;
  }

  const std::shared_ptr<driver::Driver> driver;
  const std::string dsn;
  std::mutex mu;
  bool closed = false;                              // guarded by mu
  std::vector<std::unique_ptr<driver::Conn>> idle;  // guarded by mu
};

namespace {

// A connection lent out of the pool. Everything that runs on it shares it;
// it goes back when the last of them lets go, which is after every
// statement on it has been closed.
class Conn {
 public:
  Conn(std::shared_ptr<Pool> pool, std::unique_ptr<driver::Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { pool_->Put(std::move(conn_), broken_); }

  driver::Conn& Driver() { return *conn_; }
  Pool& Owner() { return *pool_; }

  // Notes a broken connection reported by `err`, so that it is closed
  // instead of kept when it comes back.
  void Check(const errors::Error& err) {
    if (errors::Is(err, driver::ErrBadConn)) broken_ = true;
  }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<driver::Conn> conn_;
  bool broken_ = false;
};

enum class Pick { kIdleFirst, kNew };

errors::Result<std::shared_ptr<Conn>> Take(const std::shared_ptr<Pool>& pool, Pick pick) {
  std::unique_ptr<driver::Conn> conn;
  {
    std::lock_guard lock(pool->mu);
    if (pool->closed) return {nullptr, ErrConnDone};
    if (pick == Pick::kIdleFirst && !pool->idle.empty()) {
      conn = std::move(pool->idle.back());
      pool->idle.pop_back();
    }
  }
  if (conn == nullptr) {
    auto [opened, err] = pool->driver->Open(pool->dsn);
    if (err) return {nullptr, err};
    conn = std::move(opened);
  }
  return {std::make_shared<Conn>(pool, std::move(conn)), {}};
}

// A driver statement shared by its Stmt and the rows it produced. It is
// released when the last of them lets go, before its connection.
struct StmtCore {
  StmtCore(std::shared_ptr<Conn> conn, std::shared_ptr<const bool> tx_done, std::unique_ptr<driver::Stmt> stmt)
      : conn(std::move(conn)), tx_done(std::move(tx_done)), stmt(std::move(stmt)) {}
  StmtCore(const StmtCore&) = delete;
  StmtCore& operator=(const StmtCore&) = delete;
  ~StmtCore() { (void)Close(); }

  errors::Error Close() {
    if (stmt == nullptr) return {};
    errors::Error err = stmt->Close();
    conn->Check(err);
    stmt.reset();
    return err;
  }

  std::shared_ptr<Conn> conn;
  std::shared_ptr<const bool> tx_done;  // set for a transaction's statement; true once it ended
  std::unique_ptr<driver::Stmt> stmt;
};

// Lets go of `core`, closing the statement when this was its last user and
// returning what closing reported. Use is single-threaded, so the count is exact.
errors::Error Release(std::shared_ptr<StmtCore>& core) {
  errors::Error err;
  if (core.use_count() == 1) err = core->Close();
  core.reset();
  return err;
}

errors::Error CheckArgs(const driver::Stmt& stmt, std::size_t got) {
  const int want = stmt.NumInput();
  if (want < 0 || static_cast<std::size_t>(want) == got) return {};
  return errors::New("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(got));
}

errors::Result<ExecResult> ExecOn(StmtCore& core, const context::Context& ctx, std::span<const Value> args) {
  if (errors::Error err = CheckArgs(*core.stmt, args.size())) return {{}, err};
  errors::Result<ExecResult> result = core.stmt->Exec(ctx, args);
  core.conn->Check(result.err);
  return result;
}

errors::Result<std::shared_ptr<StmtCore>> PrepareOn(const std::shared_ptr<Conn>& conn,
                                                    std::shared_ptr<const bool> tx_done,
                                                    const context::Context& ctx, std::string_view query) {
  auto [stmt, err] = conn->Driver().Prepare(ctx, query);
  if (err) return {nullptr, err};
  return {std::make_shared<StmtCore>(conn, std::move(tx_done), std::move(stmt)), {}};
}

errors::Error ScanRow(const std::vector<std::string>& columns, const std::vector<Value>& values,
                      std::span<const Dest> dest) {
  if (dest.size() != values.size()) {
    return errors::New("sql: expected " + std::to_string(values.size()) + " destination arguments in Scan, not " +
                       std::to_string(dest.size()));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (errors::Error err = StoreValue(values[i], dest[i])) {
      std::string text = "sql: Scan error on column index " + std::to_string(i) + ", name \"" + columns[i] +
                         "\": " + std::string(err.Text());
      return errors::NewWithCause(std::move(text), err);
    }
  }
  return {};
}

// Where an operation runs: on the pool, which replaces a broken connection,
// or on the one connection of a transaction.
struct Target {
  static Target OnPool(std::shared_ptr<Pool> pool) { return Target{std::move(pool), nullptr, nullptr}; }
  static Target OnTx(std::shared_ptr<Conn> conn, std::shared_ptr<const bool> tx_done) {
    return Target{nullptr, std::move(conn), std::move(tx_done)};
  }

  std::shared_ptr<Pool> pool;
  std::shared_ptr<Conn> conn;
  std::shared_ptr<const bool> tx_done;
};

}  // namespace

struct Rows::State {
  State(std::shared_ptr<StmtCore> core, std::unique_ptr<driver::Rows> rows)
      : core(std::move(core)), rows(std::move(rows)), columns(this->rows->Columns()), current(columns.size()) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { (void)Close(); }

  bool Open() const { return rows != nullptr; }

  // Reads the next row into `current`; at the end or on an error it closes
  // the rows, keeping what ended them and what finishing reported.
  bool Advance() {
    if (!Open()) return false;
    errors::Error err = rows->Next(current);
    if (!err) {
      has_row = true;
      return true;
    }
    if (!errors::Is(err, driver::EndOfRows)) {
      core->conn->Check(err);
      next_err = err;
    }
    end_err = Close();
    return false;
  }

  // Finishes the driver's rows, then lets go of the statement (closing it
  // when nothing else uses it) and so of the connection. The first error of
  // the two; nothing once closed.
  errors::Error Close() {
    if (!Open()) return {};
    has_row = false;
    errors::Error err = rows->Close();
    core->conn->Check(err);
    rows.reset();
    errors::Error stmt_err = Release(core);
    return err ? err : stmt_err;
  }

  std::shared_ptr<StmtCore> core;
  std::unique_ptr<driver::Rows> rows;  // null once closed
  const std::vector<std::string> columns;
  std::vector<Value> current;
  bool has_row = false;
  errors::Error next_err;  // what ended the rows, unless it was their end
  errors::Error end_err;   // what finishing reported when the end closed them
};

struct Stmt::State {
  // The error that keeps an operation from running, if any.
  errors::Error Refusal(const context::Context& ctx) const {
    if (errors::Error err = ctx.Err()) return err;
    if (core == nullptr) return ErrConnDone;
    if (core->tx_done != nullptr) return *core->tx_done ? errors::Error(ErrTxDone) : errors::Error();
    return core->conn->Owner().Closed() ? errors::Error(ErrConnDone) : errors::Error();
  }

  std::shared_ptr<StmtCore> core;  // null once closed
};

struct Tx::State {
  errors::Error End(errors::Error (driver::Tx::*how)()) {
    if (*done) return ErrTxDone;
    *done = true;
    errors::Error err = (tx.get()->*how)();
    conn->Check(err);
    tx.reset();
    // The connection goes back now, unless a statement of the transaction still holds it.
    conn.reset();
    return err;
  }

  std::shared_ptr<Conn> conn;
  std::unique_ptr<driver::Tx> tx;
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

// The operations shared by the pool handle, a transaction and a statement.
class DBTXImpl {
 public:
  // Runs `op` on a connection of `target`. On the pool, a connection the
  // driver reports broken is discarded and `op` runs again on a new one, a
  // limited number of times; nothing else is ever repeated.
  template <class T, class Op>
  static errors::Result<T> Run(const Target& target, const context::Context& ctx, Op op) {
    if (target.tx_done != nullptr) {
      if (errors::Error err = ctx.Err()) return {T{}, err};
      if (*target.tx_done) return {T{}, ErrTxDone};
      return Attempt<T>(target.conn, op);
    }
    for (int attempt = 0;; ++attempt) {
      if (errors::Error err = ctx.Err()) return {T{}, err};
      const bool may_retry = attempt < kMaxBadConnRetries;
      auto [conn, err] = Take(target.pool, attempt == 0 ? Pick::kIdleFirst : Pick::kNew);
      if (err) {
        if (may_retry && errors::Is(err, driver::ErrBadConn)) continue;
        return {T{}, err};
      }
      errors::Result<T> result = Attempt<T>(conn, op);
      if (!may_retry || !errors::Is(result.err, driver::ErrBadConn)) return result;
    }
  }

  template <class T, class Op>
  static errors::Result<T> Attempt(const std::shared_ptr<Conn>& conn, Op& op) {
    errors::Result<T> result = op(conn);
    conn->Check(result.err);
    return result;
  }

  static errors::Result<ExecResult> Exec(const Target& target, const context::Context& ctx, std::string_view query,
                                         std::span<const Value> args) {
    return Run<ExecResult>(target, ctx, [&](const std::shared_ptr<Conn>& conn) -> errors::Result<ExecResult> {
      auto [core, err] = PrepareOn(conn, target.tx_done, ctx, query);
      if (err) return {{}, err};
      errors::Result<ExecResult> result = ExecOn(*core, ctx, args);
      errors::Error close_err = Release(core);
      if (!result.err) result.err = close_err;
      return result;
    });
  }

  static errors::Result<Stmt> Prepare(const Target& target, const context::Context& ctx, std::string_view query) {
    return Run<Stmt>(target, ctx, [&](const std::shared_ptr<Conn>& conn) -> errors::Result<Stmt> {
      auto [core, err] = PrepareOn(conn, target.tx_done, ctx, query);
      if (err) return {Stmt(), err};
      auto state = std::make_unique<Stmt::State>();
      state->core = std::move(core);
      return {Stmt(std::move(state)), {}};
    });
  }

  static errors::Result<Rows> Query(const Target& target, const context::Context& ctx, std::string_view query,
                                    std::span<const Value> args) {
    return Run<Rows>(target, ctx, [&](const std::shared_ptr<Conn>& conn) -> errors::Result<Rows> {
      auto [core, err] = PrepareOn(conn, target.tx_done, ctx, query);
      if (err) return {Rows(), err};
      return QueryOn(std::move(core), ctx, args);
    });
  }

  // Runs the statement of `core`; the rows keep it until they are closed.
  static errors::Result<Rows> QueryOn(std::shared_ptr<StmtCore> core, const context::Context& ctx,
                                      std::span<const Value> args) {
    errors::Error err = CheckArgs(*core->stmt, args.size());
    std::unique_ptr<driver::Rows> rows;
    if (!err) {
      auto result = core->stmt->Query(ctx, args);
      rows = std::move(result.value);
      err = result.err;
    }
    if (err) {
      core->conn->Check(err);
      // The query's error is the one to report; a statement prepared for it alone is closed here.
      (void)Release(core);
      return {Rows(), err};
    }
    return {Rows(std::make_unique<Rows::State>(std::move(core), std::move(rows))), {}};
  }

  static Row ToRow(errors::Result<Rows> result) {
    if (result.err) return Row(std::move(result.err));
    return Row(std::move(result.value));
  }
};

// ---- Rows ----

Rows::Rows() = default;
Rows::Rows(std::unique_ptr<State> state) : state_(std::move(state)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

const std::vector<std::string>& Rows::Columns() const {
  static const std::vector<std::string> kNone;
  return state_ != nullptr ? state_->columns : kNone;
}

bool Rows::Next() { return state_ != nullptr && state_->Advance(); }

errors::Error Rows::ScanInto(std::span<const Dest> dest) {
  if (state_ == nullptr || !state_->Open()) return kRowsClosed;
  if (!state_->has_row) return kNoCurrentRow;
  return ScanRow(state_->columns, state_->current, dest);
}

errors::Error Rows::Err() const {
  if (state_ == nullptr) return {};
  return state_->next_err ? state_->next_err : state_->end_err;
}

errors::Error Rows::Close() { return state_ != nullptr ? state_->Close() : errors::Error(); }

// ---- Row ----

Row::Row(errors::Error err) : err_(std::move(err)) {}
Row::Row(Rows rows) : rows_(std::move(rows)) {}
Row::Row(Row&&) noexcept = default;
Row& Row::operator=(Row&&) noexcept = default;
Row::~Row() = default;

errors::Error Row::ScanInto(std::span<const Dest> dest) {
  if (err_) return err_;
  if (!rows_ || rows_->state_ == nullptr || !rows_->state_->Open()) return kRowsClosed;
  Rows::State& rows = *rows_->state_;
  if (!rows.Advance()) {
    if (rows.end_err) return rows.end_err;
    if (rows.next_err) return rows.next_err;
    return ErrNoRows;
  }
  if (errors::Error err = rows_->ScanInto(dest)) {
    // The conversion is what went wrong; finishing still runs.
    (void)rows.Close();
    return err;
  }
  return rows.Close();
}

errors::Error Row::Err() const { return err_; }

// ---- Stmt ----

Stmt::Stmt() = default;
Stmt::Stmt(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stmt::Stmt(Stmt&&) noexcept = default;
Stmt& Stmt::operator=(Stmt&&) noexcept = default;
Stmt::~Stmt() = default;

errors::Result<ExecResult> Stmt::ExecContext(const context::Context& ctx, std::span<const Value> args) {
  if (state_ == nullptr) return {{}, ErrConnDone};
  if (errors::Error err = state_->Refusal(ctx)) return {{}, err};
  return ExecOn(*state_->core, ctx, args);
}

errors::Result<Rows> Stmt::QueryContext(const context::Context& ctx, std::span<const Value> args) {
  if (state_ == nullptr) return {Rows(), ErrConnDone};
  if (errors::Error err = state_->Refusal(ctx)) return {Rows(), err};
  return DBTXImpl::QueryOn(state_->core, ctx, args);
}

Row Stmt::QueryRowContext(const context::Context& ctx, std::span<const Value> args) {
  return DBTXImpl::ToRow(QueryContext(ctx, args));
}

errors::Error Stmt::Close() {
  if (state_ == nullptr || state_->core == nullptr) return {};
  return Release(state_->core);
}

// ---- Tx ----

Tx::Tx(std::unique_ptr<State> state) : state_(std::move(state)) {}

Tx::~Tx() {
  if (!*state_->done) (void)Rollback();
}

errors::Result<ExecResult> Tx::ExecContext(const context::Context& ctx, std::string_view query,
                                           std::span<const Value> args) {
  return DBTXImpl::Exec(Target::OnTx(state_->conn, state_->done), ctx, query, args);
}

errors::Result<Stmt> Tx::PrepareContext(const context::Context& ctx, std::string_view query) {
  return DBTXImpl::Prepare(Target::OnTx(state_->conn, state_->done), ctx, query);
}

errors::Result<Rows> Tx::QueryContext(const context::Context& ctx, std::string_view query,
                                      std::span<const Value> args) {
  return DBTXImpl::Query(Target::OnTx(state_->conn, state_->done), ctx, query, args);
}

Row Tx::QueryRowContext(const context::Context& ctx, std::string_view query, std::span<const Value> args) {
  return DBTXImpl::ToRow(QueryContext(ctx, query, args));
}

errors::Error Tx::Commit() { return state_->End(&driver::Tx::Commit); }
errors::Error Tx::Rollback() { return state_->End(&driver::Tx::Rollback); }

// ---- DB ----

DB::DB(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

DB::~DB() { (void)Close(); }

errors::Result<ExecResult> DB::ExecContext(const context::Context& ctx, std::string_view query,
                                           std::span<const Value> args) {
  return DBTXImpl::Exec(Target::OnPool(pool_), ctx, query, args);
}

errors::Result<Stmt> DB::PrepareContext(const context::Context& ctx, std::string_view query) {
  return DBTXImpl::Prepare(Target::OnPool(pool_), ctx, query);
}

errors::Result<Rows> DB::QueryContext(const context::Context& ctx, std::string_view query,
                                      std::span<const Value> args) {
  return DBTXImpl::Query(Target::OnPool(pool_), ctx, query, args);
}

Row DB::QueryRowContext(const context::Context& ctx, std::string_view query, std::span<const Value> args) {
  return DBTXImpl::ToRow(QueryContext(ctx, query, args));
}

errors::Result<std::unique_ptr<Tx>> DB::BeginTx(const context::Context& ctx) {
  return DBTXImpl::Run<std::unique_ptr<Tx>>(
      Target::OnPool(pool_), ctx, [&](const std::shared_ptr<Conn>& conn) -> errors::Result<std::unique_ptr<Tx>> {
        auto [tx, err] = conn->Driver().Begin(ctx);
        if (err) return {nullptr, err};
        auto state = std::make_unique<Tx::State>();
        state->conn = conn;
        state->tx = std::move(tx);
        return {std::unique_ptr<Tx>(new Tx(std::move(state))), {}};
      });
}

errors::Error DB::Close() {
  std::vector<std::unique_ptr<driver::Conn>> idle;
  {
    std::lock_guard lock(pool_->mu);
    if (pool_->closed) return {};
    pool_->closed = true;
    idle.swap(pool_->idle);
  }
  errors::Error first;
  for (auto& conn : idle) {
    errors::Error err = conn->Close();
    if (err && !first) first = err;
  }
  return first;
}

errors::Result<std::unique_ptr<DB>> Open(std::string_view driver_name, std::string_view dsn) {
  std::shared_ptr<driver::Driver> driver;
  {
    Registry& registry = Drivers();
    std::lock_guard lock(registry.mu);
    if (auto it = registry.drivers.find(driver_name); it != registry.drivers.end()) driver = it->second;
  }
  if (driver == nullptr) return {nullptr, errors::New("sql: unknown driver \"" + std::string(driver_name) + "\"")};
  return {std::unique_ptr<DB>(new DB(std::make_shared<Pool>(std::move(driver), std::string(dsn)))), {}};
}

}  // namespace sql
