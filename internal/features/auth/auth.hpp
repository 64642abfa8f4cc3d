// auth: the registration service, which turns a user name and a password
// into a stored account.
#pragma once

#include <optional>
#include <string_view>

#include "internal/database/models.hpp"
#include "internal/database/querier.hpp"
#include "internal/platform/context/context.hpp"
#include "internal/platform/errors/errors.hpp"

namespace auth {

// "username already exists": what RegisterUser returns for every failure of
// the store, whatever the store reported, always this very value.
extern const errors::Sentinel ErrUserExists;

class Service;

// A Service over `db`. Does nothing else and cannot fail.
Service NewService(database::Querier& db);

// The registration service. It refers to the Querier it was made with and
// neither owns nor closes it; that Querier must stay usable while the
// service is used. It keeps no other state.
class Service {
 public:
  // Hashes `password` with bcrypt at cost 10, draws a new version-4 UUID as
  // the identifier and stores the account through `db`'s CreateUser, which
  // gets `ctx` unchanged (nothing else here looks at it) and `username`
  // unchanged. Returns the row as the store gave it back, and no error.
  //
  // Failures return no record:
  // - the hasher's refusal (such as bcrypt::ErrPasswordTooLong) wrapped as
  //   "failed to hash password: <its text>", with the hasher's error as its
  //   cause; nothing is drawn for the identifier and nothing is stored;
  // - any error of CreateUser becomes ErrUserExists, whatever its kind.
  //
  // If the UUID generator reports a failure, throws errors::Fault carrying
  // that error unchanged; nothing is stored. The service stays as it was
  // after every outcome.
  errors::Result<std::optional<database::User>> RegisterUser(const context::Context& ctx,
                                                             std::string_view username,
                                                             std::string_view password) const;

 private:
  friend Service NewService(database::Querier& db);
  explicit Service(database::Querier& db) : db(db) {}

  database::Querier& db;
};

}  // namespace auth
