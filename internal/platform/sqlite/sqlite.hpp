// sqlite: the SQLite driver of the SQL access layer, registered as "sqlite".
//
// A connection opens the data source name's file read-write, creating it
// when missing, then applies the name's options (see dsn.hpp). It sets no
// busy timeout unless a pragma does, binds text as UTF-8 of its exact
// length, and delivers column values by storage class; a text or an integer
// of a column declared DATE, DATETIME or TIMESTAMP becomes a point in time
// by the rules of timetext.hpp. A context that is done stops a statement,
// also while SQLite runs, and the call then reports the context's error.
// After a failed statement no transaction is left open on the connection
// unless Begin opened it, so nothing half done is committed later.
#pragma once

#include <memory>
#include <string_view>

#include "internal/platform/errors/errors.hpp"
#include "internal/platform/sql/driver.hpp"

namespace sqlite {

class Driver final : public sql::driver::Driver {
 public:
  // Opens a connection. Option text that cannot be read and conflicting
  // "vfs" values are refused before the file is touched; other refused
  // option values and a failing pragma fail the connection after the file
  // has been opened (and so created).
  errors::Result<std::unique_ptr<sql::driver::Conn>> Open(std::string_view dsn) override;
};

// Registers a Driver as "sqlite" with the SQL access layer. A second call
// does nothing.
void Register();

}  // namespace sqlite
