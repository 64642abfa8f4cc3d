// database::Querier: the application's database operations, one statement
// each. Every operation takes the context first; the context goes on to the
// handle unchanged. Errors are those of the SQL access layer and the driver,
// returned unchanged; beside an error a record comes back as the scan left
// it and must not be used.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/database/models.hpp"
#include "internal/platform/context/context.hpp"
#include "internal/platform/errors/errors.hpp"

namespace database {

class Querier {
 public:
  virtual ~Querier() = default;

  // Inserts a session and returns it as stored.
  virtual errors::Result<Session> CreateSession(const context::Context& ctx, const CreateSessionParams& arg) = 0;
  // Inserts an account and returns it as stored, with the `created_at` that
  // the database set. A rejected row (such as a taken user name) is an error.
  virtual errors::Result<User> CreateUser(const context::Context& ctx, const CreateUserParams& arg) = 0;
  // Deleting what does not exist is no error.
  virtual errors::Error DeleteSession(const context::Context& ctx, std::string_view id) = 0;
  virtual errors::Error DeleteUserSessions(const context::Context& ctx, std::string_view user_id) = 0;
  virtual errors::Error DeleteWatchListEntry(const context::Context& ctx, const DeleteWatchListEntryParams& arg) = 0;
  // The Get operations return sql::ErrNoRows when nothing matches.
  virtual errors::Result<Anime> GetAnime(const context::Context& ctx, std::int64_t id) = 0;
  virtual errors::Result<Session> GetSession(const context::Context& ctx, std::string_view id) = 0;
  virtual errors::Result<User> GetUser(const context::Context& ctx, std::string_view id) = 0;
  virtual errors::Result<User> GetUserByUsername(const context::Context& ctx, std::string_view username) = 0;
  // The user's entries, most recently updated first; empty when there are none.
  virtual errors::Result<std::vector<GetUserWatchListRow>> GetUserWatchList(const context::Context& ctx,
                                                                            std::string_view user_id) = 0;
  virtual errors::Result<WatchListEntry> GetWatchListEntry(const context::Context& ctx,
                                                           const GetWatchListEntryParams& arg) = 0;
  // Inserts the anime, or updates every field but CreatedAt of the one with
  // the same ID; returns it as stored.
  virtual errors::Result<Anime> UpsertAnime(const context::Context& ctx, const UpsertAnimeParams& arg) = 0;
  // Inserts the entry, or sets Status and UpdatedAt of the user's existing
  // entry for that anime (which keeps its ID); returns it as stored.
  virtual errors::Result<WatchListEntry> UpsertWatchListEntry(const context::Context& ctx,
                                                              const UpsertWatchListEntryParams& arg) = 0;
};

}  // namespace database
