#include "internal/features/auth/auth.hpp"

#include <string>
#include <utility>

#include "internal/platform/bcrypt/bcrypt.hpp"
#include "internal/platform/uuid/uuid.hpp"

namespace auth {

constinit const errors::Sentinel ErrUserExists{"username already exists"};

namespace {

constexpr int kPasswordHashCost = 10;

}  // namespace

Service NewService(database::Querier& db) { return Service(db); }

errors::Result<std::optional<database::User>> Service::RegisterUser(const context::Context& ctx,
                                                                    std::string_view username,
                                                                    std::string_view password) const {
  auto [hash, hash_err] = bcrypt::GenerateFromPassword(password, kPasswordHashCost);
  if (hash_err) return {std::nullopt, errors::Wrap("failed to hash password", hash_err)};

  auto [id, id_err] = uuid::NewRandom();
  // The system's random source never reports a failure; a generator that
  // does leaves no identifier to store the account under.
  if (id_err) throw errors::Fault(id_err);

  const database::CreateUserParams params{std::move(id), std::string(username), std::move(hash)};
  auto [user, store_err] = db.CreateUser(ctx, params);
  // Callers recognise a failed store by this one value; the store's own
  // error is deliberately not passed on.
  if (store_err) return {std::nullopt, ErrUserExists};
  return {std::move(user), {}};
}

}  // namespace auth
