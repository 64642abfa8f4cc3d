// make_database: creates a new SQLite database file and runs an SQL script
// in it. The demo and the command's end-to-end tests make their throw-away
// databases from schema.sql with it.
//
//   make_database FILE SCRIPT
//
// Refuses a FILE that exists, so it never changes a database in use.
// Status 0 on success; 1, with a message on standard error, otherwise.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int Fail(const std::string& message) {
  std::cerr << "make_database: " << message << "\n";
  return 1;
}

int MakeDatabase(const char* file, const char* script_path) {
  struct stat existing {};
  if (lstat(file, &existing) == 0) return Fail(std::string(file) + " already exists");
  std::ifstream in(script_path, std::ios::binary);
  std::ostringstream script;
  script << in.rdbuf();
  if (!in) return Fail(std::string("cannot read ") + script_path);

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, nullptr);
  std::string error = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
  if (sqlite3_close(db) != SQLITE_OK && error.empty()) error = "closing failed";
  if (!error.empty()) return Fail(std::string(file) + ": " + error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: make_database FILE SCRIPT");
  return MakeDatabase(argv[1], argv[2]);
}
