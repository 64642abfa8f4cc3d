// Test fixture: a database file in a fresh temporary directory, made from
// given SQL text, with the SQL access layer's handle over it and raw SQLite
// connections of its own for setting up and inspecting what is stored
// independently of the code under test.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/sql/sql.hpp"

struct sqlite3;

namespace database {

// The text of the table `user` with the given declaration of `created_at`
// ("DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP").
std::string UserTable(std::string_view created_at);

// The repository's schema.sql.
std::string AppSchema();

// A raw connection to a database file, closed when destroyed. Failures fail
// the current test.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  // Runs every statement of `sql`.
  void Exec(const std::string& sql);
  // Each row of `query` as its columns' bytes joined by "|", NULL as "NULL".
  std::vector<std::string> Rows(const std::string& query);

 private:
  sqlite3* db_ = nullptr;
};

class TestDatabase {
 public:
  // Runs `schema` on a new file; an empty `schema` makes no file at all.
  explicit TestDatabase(std::string_view schema);
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase();

  const std::string& Path() const { return path_; }
  bool FileExists() const;

  // The handle over the file, opened through the "sqlite" driver; it touches
  // nothing before its first operation.
  sql::DB& Handle() { return *handle_; }

  // A raw connection's Exec and Rows, on a connection opened for the call.
  void Exec(const std::string& sql);
  std::vector<std::string> Rows(const std::string& query);

 private:
  std::string dir_;
  std::string path_;
  std::unique_ptr<sql::DB> handle_;
};

}  // namespace database
