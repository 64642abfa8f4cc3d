#include "internal/platform/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/platform/sqlite/dsn.hpp"
#include "internal/platform/sqlite/timetext.hpp"

namespace sqlite {
namespace {

using sql::Value;
using sql::driver::ExecResult;

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// How often, in virtual machine instructions, a running statement looks at
// its context.
constexpr int kProgressInterval = 1000;

errors::Error ErrorOf(sqlite3* db, int rc) {
  return errors::New("sqlite: " + std::string(sqlite3_errmsg(db)) + " (" + std::to_string(rc) + ")");
}

// How column values of point-in-time columns are read back.
struct ReadBack {
  std::optional<absl::TimeZone> zone;
  bool int_to_time = false;
  IntegerUnit integer_unit = IntegerUnit::kSecondsOrMillis;
};

class Connection final : public sql::driver::Conn {
 public:
  Connection(DbHandle db, ReadBack read_back, TxLock tx_lock)
      : db_(std::move(db)), read_back_(read_back), tx_lock_(tx_lock) {
    sqlite3_progress_handler(db_.get(), kProgressInterval, &Connection::Progress, this);
  }
  // SQLite holds `this` for the progress handler: the connection stays put.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  errors::Result<std::unique_ptr<sql::driver::Stmt>> Prepare(const context::Context& ctx,
                                                             std::string_view query) override;
  errors::Result<std::unique_ptr<sql::driver::Tx>> Begin(const context::Context& ctx) override;
  errors::Error Close() override;

  sqlite3* Db() const { return db_.get(); }
  const ReadBack& Reading() const { return read_back_; }

  // Compiles `sql`, which must hold exactly one statement: text after the
  // first statement that holds another one (or does not compile) is
  // refused, and nothing runs. A connection that could not undo a failed
  // statement compiles nothing more (ErrBadConn), so the layer replaces it.
  errors::Result<StmtHandle> PrepareOne(const context::Context& ctx, std::string_view sql);

  // One step of `stmt`: true for a row, false at the end, or the error.
  errors::Result<bool> Step(sqlite3_stmt* stmt, const context::Context& ctx);

  // Resets `stmt` after a run that ended with `err` (empty when it reached
  // its end) and returns the first error of the two. After an error, rolls
  // back any transaction left open that Begin did not open.
  errors::Error Reset(sqlite3_stmt* stmt, errors::Error err);

  // Steps `stmt` to its end, discarding rows, then resets it.
  errors::Error RunToEnd(sqlite3_stmt* stmt, const context::Context& ctx);

  // Compiles and runs one statement to its end.
  errors::Error Run(std::string_view sql, const context::Context& ctx);

  // Ends the transaction that Begin opened with COMMIT or ROLLBACK.
  errors::Error EndTx(std::string_view sql);

 private:
  // Marks the context of the SQLite call in progress, for Progress.
  class Running {
   public:
    Running(Connection& conn, const context::Context& ctx) : conn_(conn) { conn_.running_ = &ctx; }
    ~Running() { conn_.running_ = nullptr; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Connection& conn_;
  };

  static int Progress(void* self) {
    const context::Context* ctx = static_cast<Connection*>(self)->running_;
    return ctx != nullptr && ctx->Err() ? 1 : 0;
  }

  // The error of a failed call: the context's own when it interrupted it.
  errors::Error Failure(int rc, const context::Context& ctx) const {
    if ((rc & 0xff) == SQLITE_INTERRUPT) {
      if (errors::Error err = ctx.Err()) return err;
    }
    return ErrorOf(db_.get(), rc);
  }

  DbHandle db_;
  ReadBack read_back_;
  TxLock tx_lock_;
  const context::Context* running_ = nullptr;
  bool in_tx_ = false;   // a transaction opened by Begin is open
  bool broken_ = false;  // a transaction may be open that Begin did not open
};

class ResultRows final : public sql::driver::Rows {
 public:
  ResultRows(Connection& conn, sqlite3_stmt* stmt, context::Context ctx, bool row_waiting)
      : conn_(conn), stmt_(stmt), ctx_(std::move(ctx)), row_waiting_(row_waiting), finished_(!row_waiting) {
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      names_.emplace_back(name != nullptr ? name : "");
      time_columns_.push_back(IsTimeType(sqlite3_column_decltype(stmt_, i)));
    }
    // The first step ended the statement: it is finished already.
    if (finished_) failure_ = conn_.Reset(stmt_, {});
  }

  ~ResultRows() override {
    if (!finished_) (void)conn_.Reset(stmt_, {});
  }
  ResultRows(const ResultRows&) = delete;
  ResultRows& operator=(const ResultRows&) = delete;

  const std::vector<std::string>& Columns() const override { return names_; }

  errors::Error Next(std::span<Value> dest) override {
    if (!finished_ && !row_waiting_) {
      auto [row, err] = conn_.Step(stmt_, ctx_);
      if (err || !row) {
        failure_ = conn_.Reset(stmt_, err);
        finished_ = true;
      }
    }
    if (finished_) return failure_ ? failure_ : errors::Error(sql::driver::EndOfRows);
    row_waiting_ = false;
    return Read(dest);
  }

  // Returns the error that ended the statement, also when Next already
  // reported it, so that every caller sees how finishing went.
  errors::Error Close() override {
    if (!finished_) {
      failure_ = conn_.RunToEnd(stmt_, ctx_);
      finished_ = true;
    }
    return failure_;
  }

 private:
  errors::Error Read(std::span<Value> dest) {
    if (dest.size() != names_.size()) {
      return errors::New("sqlite: " + std::to_string(names_.size()) + " columns, " + std::to_string(dest.size()) +
                         " destinations");
    }
    const ReadBack& rules = conn_.Reading();
    for (int i = 0; i < static_cast<int>(dest.size()); ++i) {
      switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER: {
          const std::int64_t value = sqlite3_column_int64(stmt_, i);
          if (time_columns_[i] && rules.int_to_time) {
            dest[i] = TimeFromInteger(value, rules.integer_unit, rules.zone);
          } else {
            dest[i] = value;
          }
          break;
        }
        case SQLITE_FLOAT:
          dest[i] = sqlite3_column_double(stmt_, i);
          break;
        case SQLITE_TEXT: {
          const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
          if (data == nullptr) return ErrorOf(conn_.Db(), SQLITE_NOMEM);
          const std::string_view text(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
          std::optional<timepoint::Time> time;
          if (time_columns_[i]) time = TimeFromText(text, rules.zone);
          if (time) {
            dest[i] = *time;
          } else {
            dest[i] = std::string(text);
          }
          break;
        }
        case SQLITE_BLOB: {
          const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, i));
          const int size = sqlite3_column_bytes(stmt_, i);
          // Null is an empty blob, unless memory for a zero blob ran out.
          if (data == nullptr && size > 0) return ErrorOf(conn_.Db(), SQLITE_NOMEM);
          sql::Bytes bytes;
          if (data != nullptr) bytes.data.assign(data, data + size);
          dest[i] = std::move(bytes);
          break;
        }
        default:
          dest[i] = sql::Null{};
      }
    }
    return {};
  }

  Connection& conn_;
  sqlite3_stmt* stmt_;  // owned by the Statement, which outlives the rows
  context::Context ctx_;
  std::vector<std::string> names_;
  std::vector<bool> time_columns_;
  bool row_waiting_;  // the first step's row, not yet delivered
  bool finished_;     // run to its end or failed, and reset
  errors::Error failure_;
};

class Statement final : public sql::driver::Stmt {
 public:
  Statement(Connection& conn, StmtHandle stmt) : conn_(conn), stmt_(std::move(stmt)) {}

  int NumInput() const override { return sqlite3_bind_parameter_count(stmt_.get()); }

  errors::Result<ExecResult> Exec(const context::Context& ctx, std::span<const Value> args) override {
    if (errors::Error err = Bind(args)) return {{}, err};
    if (errors::Error err = conn_.RunToEnd(stmt_.get(), ctx)) return {{}, err};
    return {{sqlite3_last_insert_rowid(conn_.Db()), sqlite3_changes64(conn_.Db())}, {}};
  }

  errors::Result<std::unique_ptr<sql::driver::Rows>> Query(const context::Context& ctx,
                                                           std::span<const Value> args) override {
    if (errors::Error err = Bind(args)) return {nullptr, err};
    auto [row, err] = conn_.Step(stmt_.get(), ctx);
    if (err) return {nullptr, conn_.Reset(stmt_.get(), err)};
    return {std::make_unique<ResultRows>(conn_, stmt_.get(), ctx, row), {}};
  }

  errors::Error Close() override {
    const int rc = sqlite3_finalize(stmt_.release());
    return rc == SQLITE_OK ? errors::Error() : ErrorOf(conn_.Db(), rc);
  }

 private:
  errors::Error Bind(std::span<const Value> args) {
    sqlite3_stmt* stmt = stmt_.get();
    if (static_cast<int>(args.size()) != NumInput()) {
      return errors::New("sqlite: the statement takes " + std::to_string(NumInput()) + " arguments, " +
                         std::to_string(args.size()) + " given");
    }
    for (int i = 0; i < static_cast<int>(args.size()); ++i) {
      const int index = i + 1;
      int rc = SQLITE_OK;
      if (const auto* text = std::get_if<std::string>(&args[i])) {
        // data() is never null, so an empty text binds as '' and not NULL.
        rc = sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else if (const auto* integer = std::get_if<std::int64_t>(&args[i])) {
        rc = sqlite3_bind_int64(stmt, index, *integer);
      } else if (const auto* real = std::get_if<double>(&args[i])) {
        rc = sqlite3_bind_double(stmt, index, *real);
      } else if (const auto* bytes = std::get_if<sql::Bytes>(&args[i])) {
        // An empty vector may have no storage; a zero blob keeps it a blob.
        rc = bytes->data.empty()
                 ? sqlite3_bind_zeroblob(stmt, index, 0)
                 : sqlite3_bind_blob64(stmt, index, bytes->data.data(), bytes->data.size(), SQLITE_TRANSIENT);
      } else if (const auto* time = std::get_if<timepoint::Time>(&args[i])) {
        // "YYYY-MM-DD hh:mm:ss[.fraction]±hh:mm": a point-in-time column
        // reads it back as the same instant.
        auto [form, err] = TimeToText(*time);
        if (err) return err;
        rc = sqlite3_bind_text64(stmt, index, form.data(), form.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_null(stmt, index);
      }
      if (rc != SQLITE_OK) return ErrorOf(conn_.Db(), rc);
    }
    return {};
  }

  Connection& conn_;
  StmtHandle stmt_;
};

class Transaction final : public sql::driver::Tx {
 public:
  explicit Transaction(Connection& conn) : conn_(conn) {}
  ~Transaction() override {
    if (!done_) (void)conn_.EndTx("ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  errors::Error Commit() override { return End("COMMIT"); }
  errors::Error Rollback() override { return End("ROLLBACK"); }

 private:
  errors::Error End(std::string_view sql) {
    done_ = true;
    return conn_.EndTx(sql);
  }

  Connection& conn_;
  bool done_ = false;
};

errors::Result<StmtHandle> Connection::PrepareOne(const context::Context& ctx, std::string_view sql) {
  if (errors::Error err = ctx.Err()) return {nullptr, err};
  if (broken_) return {nullptr, sql::driver::ErrBadConn};
  if (sql.size() > INT_MAX) return {nullptr, errors::New("sqlite: statement text too long")};
  // SQLite stops reading at a NUL byte; what follows would silently vanish.
  if (sql.find('\0') != std::string_view::npos) return {nullptr, errors::New("sqlite: NUL byte in statement")};
  const Running running(*this, ctx);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return {nullptr, Failure(rc, ctx)};
  if (stmt == nullptr) return {nullptr, errors::New("sqlite: no statement in \"" + std::string(sql) + "\"")};
  const std::string_view rest = sql.substr(static_cast<size_t>(tail - sql.data()));
  if (rest.empty()) return {std::move(stmt), {}};
  sqlite3_stmt* next = nullptr;
  rc = sqlite3_prepare_v2(db_.get(), rest.data(), static_cast<int>(rest.size()), &next, nullptr);
  const StmtHandle next_stmt(next);
  if (rc != SQLITE_OK || next_stmt != nullptr) {
    return {nullptr, errors::New("sqlite: more than one statement in \"" + std::string(sql) + "\"")};
  }
  return {std::move(stmt), {}};
}

errors::Result<bool> Connection::Step(sqlite3_stmt* stmt, const context::Context& ctx) {
  if (errors::Error err = ctx.Err()) {
    if (sqlite3_stmt_busy(stmt) == 0) return {false, err};
    // Midway, a reset alone would let the statement commit what it did; an
    // interrupted step undoes it instead. The interrupt reaches every
    // statement running on the connection, all of them its one caller's.
    sqlite3_interrupt(db_.get());
  }
  const Running running(*this, ctx);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return {true, {}};
  if (rc == SQLITE_DONE) return {false, {}};
  return {false, Failure(rc, ctx)};
}

errors::Error Connection::Reset(sqlite3_stmt* stmt, errors::Error err) {
  const int rc = sqlite3_reset(stmt);
  if (!err && rc != SQLITE_OK) err = ErrorOf(db_.get(), rc);
  // SQLite may keep its transaction open after a failed statement (a failed
  // commit can); roll it back, or a later statement would commit whatever
  // this one left behind.
  if (err && !in_tx_ && sqlite3_get_autocommit(db_.get()) == 0) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    // Even that can fail (interrupted along with another statement still
    // running here, or out of memory): then nothing more may run on the
    // connection, whose close rolls the transaction back.
    if (sqlite3_get_autocommit(db_.get()) == 0) broken_ = true;
  }
  return err;
}

errors::Error Connection::RunToEnd(sqlite3_stmt* stmt, const context::Context& ctx) {
  for (;;) {
    auto [row, err] = Step(stmt, ctx);
    if (err || !row) return Reset(stmt, err);
  }
}

errors::Error Connection::Run(std::string_view sql, const context::Context& ctx) {
  auto [stmt, err] = PrepareOne(ctx, sql);
  if (err) return err;
  return RunToEnd(stmt.get(), ctx);
}

errors::Result<std::unique_ptr<sql::driver::Stmt>> Connection::Prepare(const context::Context& ctx,
                                                                       std::string_view query) {
  auto [stmt, err] = PrepareOne(ctx, query);
  if (err) return {nullptr, err};
  return {std::make_unique<Statement>(*this, std::move(stmt)), {}};
}

errors::Result<std::unique_ptr<sql::driver::Tx>> Connection::Begin(const context::Context& ctx) {
  std::string_view begin = "BEGIN DEFERRED";
  if (tx_lock_ == TxLock::kImmediate) begin = "BEGIN IMMEDIATE";
  if (tx_lock_ == TxLock::kExclusive) begin = "BEGIN EXCLUSIVE";
  if (errors::Error err = Run(begin, ctx)) return {nullptr, err};
  in_tx_ = true;
  return {std::make_unique<Transaction>(*this), {}};
}

errors::Error Connection::EndTx(std::string_view sql) {
  // The transaction is over for its owner whatever happens: a COMMIT that
  // fails (busy) leaves SQLite's transaction open, and Reset then rolls it
  // back instead of leaving it to the connection's next user.
  in_tx_ = false;
  return Run(sql, context::Context::Background());
}

errors::Error Connection::Close() {
  sqlite3* db = db_.release();
  const int rc = sqlite3_close(db);
  if (rc == SQLITE_OK) return {};
  errors::Error err = ErrorOf(db, rc);
  sqlite3_close_v2(db);  // released once its last statement is finalized
  return err;
}

}  // namespace

errors::Result<std::unique_ptr<sql::driver::Conn>> Driver::Open(std::string_view dsn) {
  const SplitName name = Split(dsn);
  auto [query, query_err] = ReadQuery(name.option_text);
  if (query_err) return {nullptr, query_err};
  auto [vfs, vfs_err] = ChooseVfs(query);
  if (vfs_err) return {nullptr, vfs_err};
  // SQLite reads C strings: a NUL byte would name another file or VFS.
  if (name.file_name.find('\0') != std::string_view::npos || vfs.find('\0') != std::string::npos) {
    return {nullptr, errors::New("sqlite: file or VFS name holds a NUL byte")};
  }

  const std::string file_name(name.file_name);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | (name.uri ? SQLITE_OPEN_URI : 0);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file_name.c_str(), &raw, flags, vfs.empty() ? nullptr : vfs.c_str());
  DbHandle db(raw);
  if (rc != SQLITE_OK) return {nullptr, ErrorOf(db.get(), rc)};

  auto [settings, settings_err] = ReadSettings(query);
  if (settings_err) return {nullptr, settings_err};
  ReadBack read_back{.zone = std::nullopt, .int_to_time = settings.int_to_time, .integer_unit = settings.integer_unit};
  if (settings.zone_name) {
    auto [zone, zone_err] = timepoint::LoadZone(*settings.zone_name);
    if (zone_err) return {nullptr, zone_err};
    read_back.zone = zone;
  }
  auto conn = std::make_unique<Connection>(std::move(db), read_back, settings.tx_lock);
  for (const std::string& pragma : settings.pragmas) {
    if (errors::Error err = conn->Run("pragma " + pragma, context::Context::Background())) return {nullptr, err};
  }
  return {std::move(conn), {}};
}

void Register() {
  // Fails only when the name is taken, which means an earlier call made it.
  (void)sql::driver::Register("sqlite", std::make_shared<Driver>());
}

}  // namespace sqlite
