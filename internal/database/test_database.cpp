/*
 * Gives database tests a throwaway SQLite file and a second way into it that bypasses the SQL
 * layer. Constructing a TestDatabase makes a temporary directory, runs the schema over a raw
 * connection that closes again, then opens the handle on the same path. Its Exec and Rows open a
 * raw connection per call, so they read what has been committed to the file. SQLite errors are
 * recorded as non-fatal test failures, so the code runs on after them.
 */
#include "internal/database/test_database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/platform/sqlite/sqlite.hpp"

namespace database {

std::string UserTable(std::string_view created_at) {
  return "CREATE TABLE user (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, "
         "password_hash TEXT NOT NULL, created_at " +
         std::string(created_at) + ")";
}

std::string AppSchema() {
  std::ifstream in(DREVIK_SCHEMA_FILE, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << DREVIK_SCHEMA_FILE;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

RawConnection::RawConnection(const std::string& path) {
  const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_);
}

// sqlite3_close answers SQLITE_BUSY while a statement is still unfinalized, so this check also
// catches a leaked statement.
RawConnection::~RawConnection() { EXPECT_EQ(sqlite3_close(db_), SQLITE_OK); }

void RawConnection::Exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "") << "\n" << sql;
  sqlite3_free(message);
}

std::vector<std::string> RawConnection::Rows(const std::string& query) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db_) << "\n" << query;
    return rows;
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) {
        row += '|';
      }
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row += "NULL";
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // The length is asked for after the text, since fetching the text may convert the value;
        // using it keeps bytes after an embedded NUL.
        row.append(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_);
  EXPECT_EQ(sqlite3_finalize(stmt), SQLITE_OK);
  return rows;
}

TestDatabase::TestDatabase(std::string_view schema) {
  sqlite::Register();
  std::string pattern = (std::filesystem::temp_directory_path() / "database_test.XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  dir_ = pattern;
  path_ = dir_ + "/test.db";
  if (!schema.empty()) {
    Exec(std::string(schema));
  }
  auto [handle, err] = sql::Open("sqlite", path_);
  EXPECT_FALSE(err) << err.Text();
  handle_ = std::move(handle);
}

TestDatabase::~TestDatabase() {
  // The handle is destroyed before its file and directory are removed.
  handle_.reset();
  std::filesystem::remove_all(dir_);
}

bool TestDatabase::FileExists() const { return std::filesystem::exists(path_); }

void TestDatabase::Exec(const std::string& sql) { RawConnection(path_).Exec(sql); }

std::vector<std::string> TestDatabase::Rows(const std::string& query) { return RawConnection(path_).Rows(query); }

}  // namespace database
