// The statement texts and the operations that run them. Each text begins
// with a comment naming its operation and the shape of its result; it is
// part of what the database receives.
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "internal/database/db.hpp"

namespace database {
namespace {

// created_at is missing from the insert list, so the column's default fills it, and RETURNING
// hands it back without a second query. The returned columns must stay in the order that
// ScanSession reads.
constexpr std::string_view kCreateSession =
    "-- name: CreateSession :one\n"
    "INSERT INTO session (id, user_id, expires_at)\n"
    "VALUES (?, ?, ?)\n"
    "RETURNING id, user_id, expires_at, created_at\n";

// Shares its result columns with the two user selects below, because ScanUser reads the rows of
// all three by position.
constexpr std::string_view kCreateUser =
    "-- name: CreateUser :one\n"
    "INSERT INTO user (id, username, password_hash)\n"
    "VALUES (?, ?, ?)\n"
    "RETURNING id, username, password_hash, created_at\n";

constexpr std::string_view kDeleteSession =
    "-- name: DeleteSession :exec\n"
    "DELETE FROM session\n"
    "WHERE id = ?\n";

// Unlike the statement above, this matches on the owner and can remove several rows at once.
constexpr std::string_view kDeleteUserSessions =
    "-- name: DeleteUserSessions :exec\n"
    "DELETE FROM session\n"
    "WHERE user_id = ?\n";

// The pair of user and anime identifies one entry, as the conflict target of the entry upsert
// shows, so at most one row goes.
constexpr std::string_view kDeleteWatchListEntry =
    "-- name: DeleteWatchListEntry :exec\n"
    "DELETE FROM watch_list_entry\n"
    "WHERE user_id = ? AND anime_id = ?\n";

// The column order is that of ScanAnime, with image_url and created_at ahead of the optional
// titles. It differs from the insert order in kUpsertAnime.
constexpr std::string_view kGetAnime =
    "-- name: GetAnime :one\n"
    "SELECT id, title_original, image_url, created_at, title_english, title_japanese, airing, magnet_link, "
    "torrent_hash\n"
    "FROM anime\n"
    "WHERE id = ?\n";

constexpr std::string_view kGetSession =
    "-- name: GetSession :one\n"
    "SELECT id, user_id, expires_at, created_at\n"
    "FROM session\n"
    "WHERE id = ?\n";

constexpr std::string_view kGetUser =
    "-- name: GetUser :one\n"
    "SELECT id, username, password_hash, created_at\n"
    "FROM user\n"
    "WHERE id = ?\n";

// The comparison follows the column's collation; on the tested schema NAME-U1 does not find
// name-u1.
constexpr std::string_view kGetUserByUsername =
    "-- name: GetUserByUsername :one\n"
    "SELECT id, username, password_hash, created_at\n"
    "FROM user\n"
    "WHERE username = ?\n";

// The ID breaks ties so that the order is stable: CURRENT_TIMESTAMP has
// whole seconds only.
constexpr std::string_view kGetUserWatchList =
    "-- name: GetUserWatchList :many\n"
    "SELECT w.id, w.user_id, w.anime_id, w.status, w.created_at, w.updated_at,\n"
    "       a.title_original, a.title_english, a.title_japanese, a.image_url, a.airing, a.magnet_link, "
    "a.torrent_hash\n"
    "FROM watch_list_entry AS w\n"
    "JOIN anime AS a ON a.id = w.anime_id\n"
    "WHERE w.user_id = ?\n"
    "ORDER BY w.updated_at DESC, w.id\n";

constexpr std::string_view kGetWatchListEntry =
    "-- name: GetWatchListEntry :one\n"
    "SELECT id, user_id, anime_id, status, created_at, updated_at\n"
    "FROM watch_list_entry\n"
    "WHERE user_id = ? AND anime_id = ?\n";

// "excluded" is the row that the insert proposed. Its values replace the stored ones even when
// they are NULL, so an upsert without an English title erases an earlier one. created_at is not in
// the SET list and therefore survives.
constexpr std::string_view kUpsertAnime =
    "-- name: UpsertAnime :one\n"
    "INSERT INTO anime (id, title_original, title_english, title_japanese, image_url, airing, magnet_link, "
    "torrent_hash)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT (id) DO UPDATE SET\n"
    "    title_original = excluded.title_original,\n"
    "    title_english = excluded.title_english,\n"
    "    title_japanese = excluded.title_japanese,\n"
    "    image_url = excluded.image_url,\n"
    "    airing = excluded.airing,\n"
    "    magnet_link = excluded.magnet_link,\n"
    "    torrent_hash = excluded.torrent_hash\n"
    "RETURNING id, title_original, image_url, created_at, title_english, title_japanese, airing, magnet_link, "
    "torrent_hash\n";

// On a second entry for the same user and anime the existing row is
// updated and keeps its ID and CreatedAt.
constexpr std::string_view kUpsertWatchListEntry =
    "-- name: UpsertWatchListEntry :one\n"
    "INSERT INTO watch_list_entry (id, user_id, anime_id, status)\n"
    "VALUES (?, ?, ?, ?)\n"
    "ON CONFLICT (user_id, anime_id) DO UPDATE SET\n"
    "    status = excluded.status,\n"
    "    updated_at = CURRENT_TIMESTAMP\n"
    "RETURNING id, user_id, anime_id, status, created_at, updated_at\n";

// Copies the view into a string, so the argument owns its text and does not depend on the caller's
// buffer.
sql::Value Text(std::string_view text) { return std::string(text); }

// Keeps absent and empty apart: no value binds as NULL, while an empty string binds as a text of
// length zero.
sql::Value NullableText(const std::optional<std::string>& text) {
  if (!text.has_value()) {
    return sql::Null{};
  }
  return *text;
}

// SQLite has no boolean storage class, so the flag travels as an integer: true as 1, false as 0,
// and no value as NULL.
sql::Value NullableBool(std::optional<bool> flag) {
  if (!flag.has_value()) {
    return sql::Null{};
  }
  return std::int64_t{*flag ? 1 : 0};
}

// The scans of the :one statements: a new empty record, the columns in the
// order of the statement's result, and the scan's error unchanged beside the
// record as the scan left it.
errors::Result<User> ScanUser(sql::Row row) {
  User user;
  // Targets are matched to columns by position, not by name. If created_at cannot be read as a
  // time, the first three fields are already filled when the error comes back.
  errors::Error err = row.Scan(&user.ID, &user.Username, &user.PasswordHash, &user.CreatedAt);
  return {std::move(user), std::move(err)};
}

errors::Result<Session> ScanSession(sql::Row row) {
  Session session;
  // ExpiresAt comes before CreatedAt here; both are times, so the compiler would not notice them
  // exchanged.
  errors::Error err = row.Scan(&session.ID, &session.UserID, &session.ExpiresAt, &session.CreatedAt);
  return {std::move(session), std::move(err)};
}

errors::Result<Anime> ScanAnime(sql::Row row) {
  Anime anime;
  // The fields from TitleEnglish to TorrentHash are optional and stay empty for NULL. Moving a
  // column means changing this list, kGetAnime and the RETURNING part of kUpsertAnime together.
  errors::Error err = row.Scan(&anime.ID, &anime.TitleOriginal, &anime.ImageUrl, &anime.CreatedAt,
                               &anime.TitleEnglish, &anime.TitleJapanese, &anime.Airing, &anime.MagnetLink,
                               &anime.TorrentHash);
  return {std::move(anime), std::move(err)};
}

errors::Result<WatchListEntry> ScanWatchListEntry(sql::Row row) {
  WatchListEntry entry;
  // Reads the rows of both the select and the upsert of an entry, which list the same six columns.
  errors::Error err = row.Scan(&entry.ID, &entry.UserID, &entry.AnimeID, &entry.Status, &entry.CreatedAt,
                               &entry.UpdatedAt);
  return {std::move(entry), std::move(err)};
}

}  // namespace

errors::Result<Session> Queries::CreateSession(const context::Context& ctx, const CreateSessionParams& arg) {
  // The values stand in the order of the placeholders: id, user_id, expires_at. The time is bound
  // as a time value, not as text made here.
  const std::array<sql::Value, 3> args{Text(arg.ID), Text(arg.UserID), arg.ExpiresAt};
  return ScanSession(db.QueryRowContext(ctx, kCreateSession, args));
}

errors::Result<User> Queries::CreateUser(const context::Context& ctx, const CreateUserParams& arg) {
  // PasswordHash is stored as given; hashing has to be done before the call.
  const std::array<sql::Value, 3> args{Text(arg.ID), Text(arg.Username), Text(arg.PasswordHash)};
  return ScanUser(db.QueryRowContext(ctx, kCreateUser, args));
}

errors::Error Queries::DeleteSession(const context::Context& ctx, std::string_view id) {
  const std::array<sql::Value, 1> args{Text(id)};
  // Just the error is passed on. The rest of the result is dropped, so a caller cannot tell
  // whether a row was deleted.
  return db.ExecContext(ctx, kDeleteSession, args).err;
}

errors::Error Queries::DeleteUserSessions(const context::Context& ctx, std::string_view user_id) {
  const std::array<sql::Value, 1> args{Text(user_id)};
  return db.ExecContext(ctx, kDeleteUserSessions, args).err;
}

errors::Error Queries::DeleteWatchListEntry(const context::Context& ctx, const DeleteWatchListEntryParams& arg) {
  // The user comes first and the anime second, as in the WHERE clause.
  const std::array<sql::Value, 2> args{Text(arg.UserID), arg.AnimeID};
  return db.ExecContext(ctx, kDeleteWatchListEntry, args).err;
}

errors::Result<Anime> Queries::GetAnime(const context::Context& ctx, std::int64_t id) {
  // The integer becomes a value directly, without passing through text.
  const std::array<sql::Value, 1> args{id};
  return ScanAnime(db.QueryRowContext(ctx, kGetAnime, args));
}

errors::Result<Session> Queries::GetSession(const context::Context& ctx, std::string_view id) {
  const std::array<sql::Value, 1> args{Text(id)};
  return ScanSession(db.QueryRowContext(ctx, kGetSession, args));
}

errors::Result<User> Queries::GetUser(const context::Context& ctx, std::string_view id) {
  const std::array<sql::Value, 1> args{Text(id)};
  return ScanUser(db.QueryRowContext(ctx, kGetUser, args));
}

errors::Result<User> Queries::GetUserByUsername(const context::Context& ctx, std::string_view username) {
  // Usernames are bound, not pasted into the statement, so quotes and other SQL characters in them
  // are plain data.
  const std::array<sql::Value, 1> args{Text(username)};
  return ScanUser(db.QueryRowContext(ctx, kGetUserByUsername, args));
}

errors::Result<std::vector<GetUserWatchListRow>> Queries::GetUserWatchList(const context::Context& ctx,
                                                                           std::string_view user_id) {
  const std::array<sql::Value, 1> args{Text(user_id)};
  auto [rows, err] = db.QueryContext(ctx, kGetUserWatchList, args);
  // The statement could not be started, so there are no rows to read.
  if (err) {
    return {{}, std::move(err)};
  }
  std::vector<GetUserWatchListRow> items;
  while (rows.Next()) {
    // The row is added first and filled in place. The reference is valid until the next
    // emplace_back, which may move the vector's storage, so it is taken anew in each round.
    GetUserWatchListRow& i = items.emplace_back();
    // The six columns of the entry come first, then seven of the anime. Here ImageUrl follows the
    // titles, unlike in ScanAnime.
    if (errors::Error scan_err = rows.Scan(&i.ID, &i.UserID, &i.AnimeID, &i.Status, &i.CreatedAt, &i.UpdatedAt,
                                           &i.TitleOriginal, &i.TitleEnglish, &i.TitleJapanese, &i.ImageUrl,
                                           &i.Airing, &i.MagnetLink, &i.TorrentHash)) {
      // One unreadable row discards the whole list: if the third of five fails, the two already
      // read are not returned.
      return {{}, std::move(scan_err)};
    }
  }
  // The end of the rows has closed them; Err also holds what finishing the
  // statement reported, which makes the rows read meaningless.
  if (errors::Error end_err = rows.Err()) {
    return {{}, std::move(end_err)};
  }
  // A user without entries gets an empty list and no error, unlike the :one operations, which
  // report sql::ErrNoRows.
  return {std::move(items), {}};
}

errors::Result<WatchListEntry> Queries::GetWatchListEntry(const context::Context& ctx,
                                                          const GetWatchListEntryParams& arg) {
  const std::array<sql::Value, 2> args{Text(arg.UserID), arg.AnimeID};
  return ScanWatchListEntry(db.QueryRowContext(ctx, kGetWatchListEntry, args));
}

errors::Result<Anime> Queries::UpsertAnime(const context::Context& ctx, const UpsertAnimeParams& arg) {
  // Eight values for eight placeholders, in the order of the insert columns: ImageUrl is fifth
  // here but third in the returned row.
  const std::array<sql::Value, 8> args{arg.ID,
                                       Text(arg.TitleOriginal),
                                       NullableText(arg.TitleEnglish),
                                       NullableText(arg.TitleJapanese),
                                       Text(arg.ImageUrl),
                                       NullableBool(arg.Airing),
                                       NullableText(arg.MagnetLink),
                                       NullableText(arg.TorrentHash)};
  return ScanAnime(db.QueryRowContext(ctx, kUpsertAnime, args));
}

errors::Result<WatchListEntry> Queries::UpsertWatchListEntry(const context::Context& ctx,
                                                             const UpsertWatchListEntryParams& arg) {
  // arg.ID takes effect for a new entry only. On a conflict the returned record carries the ID
  // already stored, so callers should go on with that one.
  const std::array<sql::Value, 4> args{Text(arg.ID), Text(arg.UserID), arg.AnimeID, Text(arg.Status)};
  return ScanWatchListEntry(db.QueryRowContext(ctx, kUpsertWatchListEntry, args));
}

}  // namespace database
