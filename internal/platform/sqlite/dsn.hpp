// sqlite data source names: how a name splits into the file SQLite opens and
// the driver's own option text, how that text is read, and what its options
// mean.
//
// Everything here is pure (no files, no environment, no SQLite calls), so
// it can be fed any bytes. Refusals come in two kinds: those of Split /
// ReadQuery / ChooseVfs are made before the database file is opened, those
// of ReadSettings after it, which is why they are separate steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errors/errors.hpp"
#include "internal/platform/sqlite/timetext.hpp"

namespace sqlite {

struct SplitName {
  // What goes to SQLite as the file name.
  std::string_view file_name;
  // True when `file_name` is an SQLite URI file name ("file:..."), which
  // then still holds its own "?" parameters.
  bool uri = false;
  // The driver's option text; empty when there is none.
  std::string_view option_text;
};

// Splits at the first "?" unless there is none or it is the first byte, in
// which case the whole name is the file name and there are no options. A
// name beginning with lower-case "file:" goes to SQLite whole.
SplitName Split(std::string_view dsn);

// The option text's key and value pairs, unescaped, in the order given.
using Query = std::vector<std::pair<std::string, std::string>>;

// Reads option text as the query part of a URL: pairs joined by "&", split
// at the first "=" (none: an empty value), "%XY" escapes decoded and "+"
// read as a blank; empty pairs are skipped. Refuses the whole text when a
// pair holds ";", an escape is not "%" and two hex digits, or there are
// more than 10000 parts between "&" signs.
errors::Result<Query> ReadQuery(std::string_view option_text);

// The VFS the options name: empty for SQLite's default. Every non-empty
// "vfs" value must be the same; different ones are refused.
errors::Result<std::string> ChooseVfs(const Query& query);

enum class TxLock { kDeferred, kImmediate, kExclusive };

// The options that apply once the file is open.
struct Settings {
  // The "_pragma" values in the order they run: those whose lower-cased,
  // trimmed text begins with "busy_timeout" first, then the others in the
  // byte order of their lower-cased, trimmed texts. Each runs as
  // "pragma " + value.
  std::vector<std::string> pragmas;
  // The "_timezone" value ("UTC", "Local" or a time-zone database name),
  // loaded by the connection; none when not given.
  std::optional<std::string> zone_name;
  // "_inttotime": integers of point-in-time columns read back as points in
  // time, counted in `integer_unit` from the start of 1970.
  bool int_to_time = false;
  IntegerUnit integer_unit = IntegerUnit::kSecondsOrMillis;
  // "_txlock": how a transaction begins.
  TxLock tx_lock = TxLock::kDeferred;
};

// Reads the option table from `query`. Of every key but "vfs" and "_pragma"
// only the first value counts and an empty value counts as none; a value
// outside its key's list is refused. Unknown keys are ignored. The zone
// name is only kept here, not checked.
errors::Result<Settings> ReadSettings(const Query& query);

}  // namespace sqlite
