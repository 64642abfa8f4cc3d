// Benchmark fixtures, straight on SQLite:
//   bench_db create FILE SCHEMA N   a database from SCHEMA holding N accounts
//   bench_db forget FILE USERNAME   removes that account again, so the next
//                                   timed run can insert it anew
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads the message before closing, because it belongs to the handle. The handle is null when
// SQLite could not allocate one, and closing null does nothing.
int Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "bench_db: %s: %s\n", what, db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_close(db);
  return 1;
}

int Create(const char* file, const char* schema_path, long count) {
  std::ifstream in(schema_path);
  std::stringstream schema;
  schema << in.rdbuf();
  // Rows of an earlier database would otherwise remain. The result is ignored because the file may
  // not exist yet.
  std::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file, &db) != SQLITE_OK) return Fail(db, "open");
  if (sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(db, "schema");
  // One transaction holds all the inserts; otherwise each row would be committed, and synced to
  // disk, on its own.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(db, "begin");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO user (id, username, password_hash) VALUES (?, ?, ?)", -1, &insert,
                         nullptr) != SQLITE_OK) {
    return Fail(db, "prepare");
  }
  // 7 + 53 = 60 characters, the length of a real bcrypt hash, so rows have a realistic size.
  const std::string hash = "$2a$10$" + std::string(53, 'x');
  char id[64];
  char username[64];
  for (long i = 0; i < count; ++i) {
    // Spread like random identifiers, so the index pages fill as they would.
    const unsigned long long mix = static_cast<unsigned long long>(i) * 0x9E3779B97F4A7C15ull;
    // For i = 1 this gives 9e3779b9-7f4a-4c15-87f4-000000000001. The last group is i itself, which
    // keeps the identifiers distinct.
    std::snprintf(id, sizeof id, "%08llx-%04llx-4%03llx-8%03llx-%012lx", mix >> 32, (mix >> 16) & 0xffff,
                  mix & 0xfff, (mix >> 20) & 0xfff, static_cast<unsigned long>(i));
    std::snprintf(username, sizeof username, "user%ld@example.com", i);
    // SQLITE_STATIC makes SQLite read these buffers in place, so they must stay unchanged until
    // the step is done.
    sqlite3_bind_text(insert, 1, id, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, username, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, hash.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) return Fail(db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return Fail(db, "commit");
  return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}

int Forget(const char* file, const char* username) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return Fail(db, "open");
  sqlite3_stmt* remove = nullptr;
  if (sqlite3_prepare_v2(db, "DELETE FROM user WHERE username = ?", -1, &remove, nullptr) != SQLITE_OK) {
    return Fail(db, "prepare");
  }
  sqlite3_bind_text(remove, 1, username, -1, SQLITE_STATIC);
  // Deleting a name that is not stored also ends in SQLITE_DONE and counts as success.
  const int rc = sqlite3_step(remove);
  // Finalized before the result is checked, since sqlite3_close refuses a handle with an open
  // statement.
  sqlite3_finalize(remove);
  if (rc != SQLITE_DONE) return Fail(db, "delete");
  return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "create" && argc == 5) return Create(argv[2], argv[3], std::atol(argv[4]));
  if (verb == "forget" && argc == 4) return Forget(argv[2], argv[3]);
  std::fprintf(stderr, "usage: bench_db create FILE SCHEMA N | bench_db forget FILE USERNAME\n");
  return 2;
}
