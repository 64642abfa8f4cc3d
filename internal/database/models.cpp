/*
 * Converts the database records to and from ordered JSON. Each to_json or from_json calls Write or
 * Read, which passes a callback to the Fields overload for that record; Fields hands it every key
 * with its field, and the field's type then selects the Put or Get overload that converts the
 * value. Since one Fields serves both directions, a key cannot differ between writing and reading.
 * A new field of a record has to be added to its Fields, or it is neither written nor read.
 */
#include "internal/database/models.hpp"

#include <concepts>
#include <type_traits>

#include "nlohmann/json.hpp"

namespace database {

std::string GetUserWatchListRow::DisplayTitle() const {
  // A present but empty English title counts as missing: with "" and the original "Abc" the result
  // is "Abc".
  if (TitleEnglish.has_value() && !TitleEnglish->empty()) {
    return *TitleEnglish;
  }
  return TitleOriginal;
}

namespace {

using json = nlohmann::ordered_json;

// Being no template, this overload wins over the generic one below for a point in time, which is
// thus written as text.
void Put(json& j, const char* key, const timepoint::Time& value) { j[key] = value.FormatRFC3339Nano(); }

template <class T>
void Put(json& j, const char* key, const std::optional<T>& value) {
  // An absent value still writes its key, because the matching Get requires the key to exist. The
  // value is assigned directly and not through Put, so an optional point in time would not pass
  // through the overload above; no record here has one.
  if (value.has_value()) {
    j[key] = *value;
  } else {
    j[key] = nullptr;
  }
}

template <class T>
void Put(json& j, const char* key, const T& value) {
  j[key] = value;
}

void Get(const json& j, const char* key, timepoint::Time& value) {
  const json& text = j.at(key);
  // get_ref throws by itself when the value is not a string. Text that does not parse is reported
  // below as the same exception type, with the key in its message, and `value` is assigned only
  // after a successful parse.
  auto [time, err] = timepoint::ParseRFC3339(text.get_ref<const std::string&>());
  if (err) {
    throw json::type_error::create(302, std::string(key) + " must be RFC 3339 text: " + std::string(err.Text()),
                                   &text);
  }
  value = time;
}

template <class T>
void Get(const json& j, const char* key, std::optional<T>& value) {
  // at() throws for a missing key, so a nullable field may be null but not left out. Null clears
  // whatever the field held before.
  const json& field = j.at(key);
  if (field.is_null()) {
    value.reset();
  } else {
    value = field.get<T>();
  }
}

template <class T>
void Get(const json& j, const char* key, T& value) {
  j.at(key).get_to(value);
}

// Each record's keys, spelled once: Fields(record, f) calls f(key, field)
// for every field in declared order, for a const record or a mutable one.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// R is deduced as `const User` from Write and as `User` from Read, so the callback gets fields it
// may only read or may also assign. The overloads share one signature, and the constraint alone
// selects the one for a record.
template <RecordOf<User> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("username", v.Username);
  f("password_hash", v.PasswordHash);
  f("created_at", v.CreatedAt);
}

template <RecordOf<CreateUserParams> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("username", v.Username);
  f("password_hash", v.PasswordHash);
}

template <RecordOf<Session> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("user_id", v.UserID);
  f("expires_at", v.ExpiresAt);
  f("created_at", v.CreatedAt);
}

template <RecordOf<CreateSessionParams> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("user_id", v.UserID);
  f("expires_at", v.ExpiresAt);
}

template <RecordOf<Anime> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("title_original", v.TitleOriginal);
  f("image_url", v.ImageUrl);
  f("created_at", v.CreatedAt);
  f("title_english", v.TitleEnglish);
  f("title_japanese", v.TitleJapanese);
  f("airing", v.Airing);
  f("magnet_link", v.MagnetLink);
  f("torrent_hash", v.TorrentHash);
}

// The order of these calls is the order of the written keys; reading looks keys up by name and
// does not depend on it. A record with ID 1, title "A" and all else unset starts
// {"id":1,"title_original":"A","title_english":null,"title_japanese":null,"image_url":"".
template <RecordOf<UpsertAnimeParams> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("title_original", v.TitleOriginal);
  f("title_english", v.TitleEnglish);
  f("title_japanese", v.TitleJapanese);
  f("image_url", v.ImageUrl);
  f("airing", v.Airing);
  f("magnet_link", v.MagnetLink);
  f("torrent_hash", v.TorrentHash);
}

template <RecordOf<WatchListEntry> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("user_id", v.UserID);
  f("anime_id", v.AnimeID);
  f("status", v.Status);
  f("created_at", v.CreatedAt);
  f("updated_at", v.UpdatedAt);
}

template <RecordOf<UpsertWatchListEntryParams> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("user_id", v.UserID);
  f("anime_id", v.AnimeID);
  f("status", v.Status);
}

// The two parameter records have the same two fields, so one overload accepts either.
template <class R, class F>
  requires RecordOf<R, GetWatchListEntryParams> || RecordOf<R, DeleteWatchListEntryParams>
void Fields(R& v, F&& f) {
  f("user_id", v.UserID);
  f("anime_id", v.AnimeID);
}

// "id" and both times belong to the watch list entry; the anime is identified only by "anime_id".
template <RecordOf<GetUserWatchListRow> R, class F>
void Fields(R& v, F&& f) {
  f("id", v.ID);
  f("user_id", v.UserID);
  f("anime_id", v.AnimeID);
  f("status", v.Status);
  f("created_at", v.CreatedAt);
  f("updated_at", v.UpdatedAt);
  f("title_original", v.TitleOriginal);
  f("title_english", v.TitleEnglish);
  f("title_japanese", v.TitleJapanese);
  f("image_url", v.ImageUrl);
  f("airing", v.Airing);
  f("magnet_link", v.MagnetLink);
  f("torrent_hash", v.TorrentHash);
}

// Starting from an empty object drops what `j` held before; keys already there would otherwise
// remain and keep their old positions.
template <class R>
void Write(json& j, const R& v) {
  j = json::object();
  Fields(v, [&j](const char* key, const auto& field) { Put(j, key, field); });
}

// Keys that Fields does not name are ignored. A Get that throws leaves the earlier fields already
// assigned: for a User without "password_hash", ID and Username have changed by then.
template <class R>
void Read(const json& j, R& v) {
  Fields(v, [&j](const char* key, auto& field) { Get(j, key, field); });
}

}  // namespace

// nlohmann finds these functions by argument-dependent lookup, so they must stay in the records'
// own namespace and outside the unnamed one that holds the helpers.
void to_json(json& j, const User& v) { Write(j, v); }
void from_json(const json& j, User& v) { Read(j, v); }
void to_json(json& j, const CreateUserParams& v) { Write(j, v); }
void from_json(const json& j, CreateUserParams& v) { Read(j, v); }
void to_json(json& j, const Session& v) { Write(j, v); }
void from_json(const json& j, Session& v) { Read(j, v); }
void to_json(json& j, const CreateSessionParams& v) { Write(j, v); }
void from_json(const json& j, CreateSessionParams& v) { Read(j, v); }
void to_json(json& j, const Anime& v) { Write(j, v); }
void from_json(const json& j, Anime& v) { Read(j, v); }
void to_json(json& j, const UpsertAnimeParams& v) { Write(j, v); }
void from_json(const json& j, UpsertAnimeParams& v) { Read(j, v); }
void to_json(json& j, const WatchListEntry& v) { Write(j, v); }
void from_json(const json& j, WatchListEntry& v) { Read(j, v); }
void to_json(json& j, const UpsertWatchListEntryParams& v) { Write(j, v); }
void from_json(const json& j, UpsertWatchListEntryParams& v) { Read(j, v); }
void to_json(json& j, const GetWatchListEntryParams& v) { Write(j, v); }
void from_json(const json& j, GetWatchListEntryParams& v) { Read(j, v); }
void to_json(json& j, const DeleteWatchListEntryParams& v) { Write(j, v); }
void from_json(const json& j, DeleteWatchListEntryParams& v) { Read(j, v); }
void to_json(json& j, const GetUserWatchListRow& v) { Write(j, v); }
void from_json(const json& j, GetUserWatchListRow& v) { Read(j, v); }

}  // namespace database
