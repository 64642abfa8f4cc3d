// drevik: creates one user account in the application's SQLite database.
//
//   drevik -email=NAME -password=PASSWORD
//
// The database file is DATABASE_FILE, or "vorn.db" in the working directory
// when that is unset or empty. Status 0 after the success line or the option
// list of a help request; 1 after the usage lines or a fatal message; 2 when
// the command line is rejected or on an unrecoverable fault.
#include <cstdlib>
#include <memory>
#include <string>

#include "internal/database/db.hpp"
#include "internal/features/auth/auth.hpp"
#include "internal/platform/context/context.hpp"
#include "internal/platform/errors/errors.hpp"
#include "internal/platform/logger/logger.hpp"
#include "internal/platform/options/options.hpp"
#include "internal/platform/sql/sql.hpp"
#include "internal/platform/sqlite/sqlite.hpp"
#include "internal/platform/stream/stream.hpp"

namespace {

// Opens the database at `path`, stores the account and prints the success
// line. The handle closes (its error ignored) when this scope ends: after the
// success line, or while a fault unwinds it. The logger's fatal call ends the
// process without closing it.
int CreateAccount(const std::string& path, const std::string& email, const std::string& password) {
  auto [db, err] = sql::Open("sqlite", path);
  if (err) logger::Fatal("failed to open db: " + std::string(err.Text()));

  database::Queries queries = database::New(*db);
  auth::Service service = auth::NewService(queries);
  const context::Context ctx = context::Context::Background();
  auto [user, register_err] = service.RegisterUser(ctx, email, password);
  if (register_err) logger::Fatal("Failed to create user: " + std::string(register_err.Text()));

  stream::WriteAll(1, "Successfully created user: " + user->Username + " (ID: " + user->ID + ")\n");
  return 0;
}

int Run(int argc, char** argv) {
  stream::PrepareStandardStreams();
  sqlite::Register();

  const std::string& email = options::String("email", "", "Email/Username for the new user");
  const std::string& password = options::String("password", "", "Password for the new user");
  options::Parse(argc, argv);
  // The values are copied; take the password out of the process list.
  options::ScrubValues("password");

  if (email.empty() || password.empty()) {
    stream::WriteAll(1, "Usage: make drevik EMAIL=admin@example.com PASSWORD=change-me\n");
    stream::WriteAll(1, "Or   : scripts/run ./cmd/drevik -email=admin@example.com -password=change-me\n");
    return 1;
  }

  const char* database_file = std::getenv("DATABASE_FILE");
  const std::string path = database_file != nullptr && database_file[0] != '\0' ? database_file : "vorn.db";
  try {
    return CreateAccount(path, email, password);
  } catch (const errors::Fault& fault) {
    // The handle has been closed by the unwinding.
    stream::WriteAll(2, "drevik: unrecoverable fault: " + std::string(fault.Err().Text()) + "\n");
    return 2;
  }
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
