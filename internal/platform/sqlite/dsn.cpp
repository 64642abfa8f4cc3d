/*
 * Turns a data source name into a file name, a VFS choice and checked settings. Split cuts off the
 * option text, ReadQuery decodes it into ordered pairs, and ChooseVfs and ReadSettings each read
 * those same pairs. No state is kept between the steps, and a refusal comes back as an error
 * beside a default result. Split and First hand out views, so the text or query given to them must
 * outlive what they return.
 */
#include "internal/platform/sqlite/dsn.hpp"

#include <algorithm>
#include <tuple>

#include "internal/platform/sql/convert.hpp"

namespace sqlite {
namespace {

// ReadQuery's message spells this bound out in digits, so the two have to change together.
constexpr size_t kMaxParts = 10000;

errors::Error Refuse(std::string_view what, std::string_view text) {
  return errors::New("sqlite: " + std::string(what) + " \"" + std::string(text) + "\"");
}

// Gives -1 for anything but a hex digit; Unescape uses the same -1 for a digit missing at the end
// of the text, so one test covers both.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%XY" escapes and "+" as a blank.
errors::Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      // substr stops at the end of the text, so a cut-off escape such as "%4" is quoted as it
      // stands.
      if (high < 0 || low < 0) return {"", Refuse("invalid escape in option text", text.substr(i, 3))};
      // "%2F" gives 2 * 16 + 15 = 47, a slash. The decoded byte is not read again: "%2541" becomes
      // "%41", not "A".
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return {std::move(out), {}};
}

// The first value of `key`; none when it is missing or empty.
std::optional<std::string_view> First(const Query& query, std::string_view key) {
  for (const auto& [k, v] : query) {
    // The first match ends the search even when its value is empty, so a later pair with the same
    // key is never consulted.
    if (k == key) return v.empty() ? std::nullopt : std::optional<std::string_view>(v);
  }
  return std::nullopt;
}

errors::Error RefuseValue(std::string_view key, std::string_view value) {
  return errors::New("sqlite: invalid value \"" + std::string(value) + "\" for option \"" + std::string(key) + "\"");
}

// ASCII letters only: pragma names and lock words are ASCII, and byte
// order stays well defined for the rest.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Busy timeouts first, so that the other pragmas already wait for locks;
// then a fixed order that does not depend on how the name was written.
std::vector<std::string> OrderPragmas(const Query& query) {
  struct Pragma {
    bool other;
    std::string key;
    std::string value;
  };
  std::vector<Pragma> found;
  for (const auto& [k, v] : query) {
    if (k != "_pragma") continue;
    std::string key = Lower(TrimSpace(v));
    const bool busy = key.starts_with("busy_timeout");
    // `key` serves only for sorting; `value` keeps the text as written, blanks and case included.
    found.push_back({!busy, std::move(key), v});
  }
  std::ranges::stable_sort(found, {}, [](const Pragma& p) { return std::tie(p.other, p.key); });
  std::vector<std::string> pragmas;
  pragmas.reserve(found.size());
  for (Pragma& p : found) pragmas.push_back(std::move(p.value));
  return pragmas;
}

}  // namespace

SplitName Split(std::string_view dsn) {
  SplitName out{.file_name = dsn, .uri = dsn.starts_with("file:"), .option_text = {}};
  const size_t question = dsn.find('?');
  if (question != std::string_view::npos && question != 0) {
    out.option_text = dsn.substr(question + 1);
    // A URI name keeps its "?" part, so the same text is both in the file name and in the option
    // text.
    if (!out.uri) out.file_name = dsn.substr(0, question);
  }
  return out;
}

errors::Result<Query> ReadQuery(std::string_view option_text) {
  // Counted before anything is decoded or stored. Empty parts count too: 9999 "&" signs make 10000
  // parts and still pass.
  if (static_cast<size_t>(std::ranges::count(option_text, '&')) + 1 > kMaxParts) {
    return {{}, errors::New("sqlite: option text has more than 10000 parts")};
  }
  Query query;
  while (!option_text.empty()) {
    const size_t amp = option_text.find('&');
    const std::string_view part = option_text.substr(0, amp);
    option_text = amp == std::string_view::npos ? std::string_view() : option_text.substr(amp + 1);
    // Tested on the raw text, so an escaped "%3B" is let through as data.
    if (part.find(';') != std::string_view::npos) return {{}, Refuse("invalid semicolon separator in query", part)};
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    // Splitting comes before unescaping, so "%26" and "%3D" can stand for "&" and "=" inside a key
    // or value.
    auto [key, key_err] = Unescape(part.substr(0, eq));
    if (key_err) return {{}, key_err};
    auto [value, value_err] = Unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (value_err) return {{}, value_err};
    query.emplace_back(std::move(key), std::move(value));
  }
  return {std::move(query), {}};
}

errors::Result<std::string> ChooseVfs(const Query& query) {
  std::string vfs;
  for (const auto& [k, v] : query) {
    if (k != "vfs" || v.empty()) continue;
    if (!vfs.empty() && v != vfs) {
      return {"", errors::New("sqlite: conflicting values for option \"vfs\": \"" + vfs + "\" and \"" + v + "\"")};
    }
    vfs = v;
  }
  return {std::move(vfs), {}};
}

errors::Result<Settings> ReadSettings(const Query& query) {
  Settings settings;
  if (auto zone = First(query, "_timezone")) settings.zone_name = std::string(*zone);
  for (std::string_view key : {"_inttotime", "_texttotime"}) {
    const auto value = First(query, key);
    if (!value) continue;
    const auto truth = sql::ParseTruth(*value);
    if (!truth) return {{}, RefuseValue(key, *value)};
    if (key == "_inttotime") settings.int_to_time = *truth;
  }
  // Matched with case. "unix" and "unix_milli" both leave the unit at its default,
  // kSecondsOrMillis.
  if (auto value = First(query, "_time_integer_format")) {
    if (*value == "unix_nano") {
      settings.integer_unit = IntegerUnit::kNanoseconds;
    } else if (*value == "unix_micro") {
      settings.integer_unit = IntegerUnit::kMicroseconds;
    } else if (*value != "unix" && *value != "unix_milli") {
      return {{}, RefuseValue("_time_integer_format", *value)};
    }
  }
  // Checked only: this driver binds points in time in one form.
  if (auto value = First(query, "_time_format"); value && *value != "sqlite" && *value != "datetime") {
    return {{}, RefuseValue("_time_format", *value)};
  }
  if (auto value = First(query, "_txlock")) {
    // Case is folded but blanks are not trimmed, so " immediate" is refused.
    const std::string lock = Lower(*value);
    if (lock == "immediate") {
      settings.tx_lock = TxLock::kImmediate;
    } else if (lock == "exclusive") {
      settings.tx_lock = TxLock::kExclusive;
    } else if (lock != "deferred") {
      return {{}, RefuseValue("_txlock", *value)};
    }
  }
  settings.pragmas = OrderPragmas(query);
  return {std::move(settings), {}};
}

}  // namespace sqlite
