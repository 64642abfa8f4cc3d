// database::Queries: the Querier over a database handle.
//
// `Queries` refers to the handle it was made with and neither owns nor
// closes it; the handle must outlive it. It holds nothing else: each
// operation hands its statement text to the handle, preparing nothing ahead
// and caching nothing, so concurrent calls are as safe as the handle.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/database/models.hpp"
#include "internal/database/querier.hpp"
#include "internal/platform/context/context.hpp"
#include "internal/platform/errors/errors.hpp"
#include "internal/platform/sql/sql.hpp"

namespace database {

// The handle the operations run on: the pool handle or a transaction.
using DBTX = sql::DBTX;

class Queries;

// A Queries over `db`. Does nothing with the database and cannot fail.
Queries New(DBTX& db);

class Queries final : public Querier {
 public:
  errors::Result<Session> CreateSession(const context::Context& ctx, const CreateSessionParams& arg) override;
  // One `INSERT … RETURNING` through QueryRowContext with the three texts
  // ID, Username, PasswordHash; the scan's error comes back unchanged beside
  // the User as the scan left it (the first three fields filled when only
  // `created_at` could not be read as a point in time; the row then stays
  // stored).
  errors::Result<User> CreateUser(const context::Context& ctx, const CreateUserParams& arg) override;
  errors::Error DeleteSession(const context::Context& ctx, std::string_view id) override;
  errors::Error DeleteUserSessions(const context::Context& ctx, std::string_view user_id) override;
  errors::Error DeleteWatchListEntry(const context::Context& ctx, const DeleteWatchListEntryParams& arg) override;
  errors::Result<Anime> GetAnime(const context::Context& ctx, std::int64_t id) override;
  errors::Result<Session> GetSession(const context::Context& ctx, std::string_view id) override;
  errors::Result<User> GetUser(const context::Context& ctx, std::string_view id) override;
  errors::Result<User> GetUserByUsername(const context::Context& ctx, std::string_view username) override;
  errors::Result<std::vector<GetUserWatchListRow>> GetUserWatchList(const context::Context& ctx,
                                                                    std::string_view user_id) override;
  errors::Result<WatchListEntry> GetWatchListEntry(const context::Context& ctx,
                                                   const GetWatchListEntryParams& arg) override;
  errors::Result<Anime> UpsertAnime(const context::Context& ctx, const UpsertAnimeParams& arg) override;
  errors::Result<WatchListEntry> UpsertWatchListEntry(const context::Context& ctx,
                                                      const UpsertWatchListEntryParams& arg) override;

  // The same operations run inside `tx`, which must outlive the result.
  Queries WithTx(sql::Tx& tx) const;

 private:
  friend Queries New(DBTX& db);
  explicit Queries(DBTX& db) : db(db) {}

  DBTX& db;
};

}  // namespace database
