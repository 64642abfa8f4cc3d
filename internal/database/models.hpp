// database records: the application's stored rows and the parameter and row
// records of its database operations.
//
// Records are plain values. Each has `to_json`/`from_json` over
// nlohmann::ordered_json with the keys below, so a record is written with
// its keys in the order of its fields; a nullable field is written as null
// or its value, a point in time as RFC 3339 text with nanoseconds and
// offset ("2026-12-21T19:34:11.5+01:00").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/platform/timepoint/timepoint.hpp"
#include "nlohmann/json_fwd.hpp"

namespace database {

// One account row of the table `user`; the JSON keys are its column names.
struct User {
  std::string ID;            // "id"
  std::string Username;      // "username"
  std::string PasswordHash;  // "password_hash"
  timepoint::Time CreatedAt;  // "created_at"

  friend bool operator==(const User&, const User&) = default;
};

// The values of a new account: the argument of CreateUser.
struct CreateUserParams {
  std::string ID;            // "id"
  std::string Username;      // "username"
  std::string PasswordHash;  // "password_hash"

  friend bool operator==(const CreateUserParams&, const CreateUserParams&) = default;
};

struct Session {
  std::string ID;             // "id"
  std::string UserID;         // "user_id"
  timepoint::Time ExpiresAt;  // "expires_at"
  timepoint::Time CreatedAt;  // "created_at"

  friend bool operator==(const Session&, const Session&) = default;
};

struct CreateSessionParams {
  std::string ID;             // "id"
  std::string UserID;         // "user_id"
  timepoint::Time ExpiresAt;  // "expires_at"

  friend bool operator==(const CreateSessionParams&, const CreateSessionParams&) = default;
};

struct Anime {
  std::int64_t ID = 0;                        // "id"
  std::string TitleOriginal;                  // "title_original"
  std::string ImageUrl;                       // "image_url"
  timepoint::Time CreatedAt;                  // "created_at"
  std::optional<std::string> TitleEnglish;    // "title_english"
  std::optional<std::string> TitleJapanese;   // "title_japanese"
  std::optional<bool> Airing;                 // "airing"
  std::optional<std::string> MagnetLink;      // "magnet_link"
  std::optional<std::string> TorrentHash;     // "torrent_hash"

  friend bool operator==(const Anime&, const Anime&) = default;
};

// Inserts an anime or updates the one with the same ID. Unlike in Anime,
// ImageUrl comes after the two nullable titles.
struct UpsertAnimeParams {
  std::int64_t ID = 0;                        // "id"
  std::string TitleOriginal;                  // "title_original"
  std::optional<std::string> TitleEnglish;    // "title_english"
  std::optional<std::string> TitleJapanese;   // "title_japanese"
  std::string ImageUrl;                       // "image_url"
  std::optional<bool> Airing;                 // "airing"
  std::optional<std::string> MagnetLink;      // "magnet_link"
  std::optional<std::string> TorrentHash;     // "torrent_hash"

  friend bool operator==(const UpsertAnimeParams&, const UpsertAnimeParams&) = default;
};

struct WatchListEntry {
  std::string ID;             // "id"
  std::string UserID;         // "user_id"
  std::int64_t AnimeID = 0;   // "anime_id"
  std::string Status;         // "status"
  timepoint::Time CreatedAt;  // "created_at"
  timepoint::Time UpdatedAt;  // "updated_at"

  friend bool operator==(const WatchListEntry&, const WatchListEntry&) = default;
};

struct UpsertWatchListEntryParams {
  std::string ID;            // "id"
  std::string UserID;        // "user_id"
  std::int64_t AnimeID = 0;  // "anime_id"
  std::string Status;        // "status"

  friend bool operator==(const UpsertWatchListEntryParams&, const UpsertWatchListEntryParams&) = default;
};

struct GetWatchListEntryParams {
  std::string UserID;        // "user_id"
  std::int64_t AnimeID = 0;  // "anime_id"

  friend bool operator==(const GetWatchListEntryParams&, const GetWatchListEntryParams&) = default;
};

struct DeleteWatchListEntryParams {
  std::string UserID;        // "user_id"
  std::int64_t AnimeID = 0;  // "anime_id"

  friend bool operator==(const DeleteWatchListEntryParams&, const DeleteWatchListEntryParams&) = default;
};

// One entry of a user's watch list joined with its anime: the fields of
// WatchListEntry, then those of Anime that describe the title.
struct GetUserWatchListRow {
  std::string ID;                             // "id"
  std::string UserID;                         // "user_id"
  std::int64_t AnimeID = 0;                   // "anime_id"
  std::string Status;                         // "status"
  timepoint::Time CreatedAt;                  // "created_at"
  timepoint::Time UpdatedAt;                  // "updated_at"
  std::string TitleOriginal;                  // "title_original"
  std::optional<std::string> TitleEnglish;    // "title_english"
  std::optional<std::string> TitleJapanese;   // "title_japanese"
  std::string ImageUrl;                       // "image_url"
  std::optional<bool> Airing;                 // "airing"
  std::optional<std::string> MagnetLink;      // "magnet_link"
  std::optional<std::string> TorrentHash;     // "torrent_hash"

  // The English title when there is a non-empty one, else the original.
  std::string DisplayTitle() const;

  friend bool operator==(const GetUserWatchListRow&, const GetUserWatchListRow&) = default;
};

// JSON with the keys above, in field order. from_json throws nlohmann's
// exceptions for a missing key or a value of the wrong type, and for a point
// in time that is not RFC 3339 text.
void to_json(nlohmann::ordered_json& j, const User& v);
void from_json(const nlohmann::ordered_json& j, User& v);
void to_json(nlohmann::ordered_json& j, const CreateUserParams& v);
void from_json(const nlohmann::ordered_json& j, CreateUserParams& v);
void to_json(nlohmann::ordered_json& j, const Session& v);
void from_json(const nlohmann::ordered_json& j, Session& v);
void to_json(nlohmann::ordered_json& j, const CreateSessionParams& v);
void from_json(const nlohmann::ordered_json& j, CreateSessionParams& v);
void to_json(nlohmann::ordered_json& j, const Anime& v);
void from_json(const nlohmann::ordered_json& j, Anime& v);
void to_json(nlohmann::ordered_json& j, const UpsertAnimeParams& v);
void from_json(const nlohmann::ordered_json& j, UpsertAnimeParams& v);
void to_json(nlohmann::ordered_json& j, const WatchListEntry& v);
void from_json(const nlohmann::ordered_json& j, WatchListEntry& v);
void to_json(nlohmann::ordered_json& j, const UpsertWatchListEntryParams& v);
void from_json(const nlohmann::ordered_json& j, UpsertWatchListEntryParams& v);
void to_json(nlohmann::ordered_json& j, const GetWatchListEntryParams& v);
void from_json(const nlohmann::ordered_json& j, GetWatchListEntryParams& v);
void to_json(nlohmann::ordered_json& j, const DeleteWatchListEntryParams& v);
void from_json(const nlohmann::ordered_json& j, DeleteWatchListEntryParams& v);
void to_json(nlohmann::ordered_json& j, const GetUserWatchListRow& v);
void from_json(const nlohmann::ordered_json& j, GetUserWatchListRow& v);

}  // namespace database
