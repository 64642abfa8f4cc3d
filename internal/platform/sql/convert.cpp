/*
 * Moves one column value into a caller's typed destination. StoreValue unwraps the destination
 * pointer, and the pointee's type selects a Store overload, which decides what NULL means there.
 * Ordinary and optional destinations then pass through ConvertInto to the Convert overload for the
 * wanted type, which takes the kinds it accepts and refuses the rest. Conversion errors name the
 * target type, not the offending content.
 */
#include "internal/platform/sql/convert.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace sql {
namespace {

std::string_view KindOf(const Value& value) {
  // The names stand in the order of Value's alternatives, since index() picks them. An alternative
  // added without a name here still compiles and yields an empty one.
  constexpr std::array<std::string_view, std::variant_size_v<Value>> kKinds{
      "NULL", "integer", "real", "text", "bytes", "point in time"};
  return kKinds[value.index()];
}

errors::Error Unsupported(const Value& value, std::string_view to) {
  if (std::holds_alternative<Null>(value)) {
    return errors::New("converting NULL to " + std::string(to) + " is unsupported");
  }
  return errors::New("unsupported conversion of " + std::string(KindOf(value)) + " to " + std::string(to));
}

errors::Error BadText(std::string_view to, std::string_view why) {
  return errors::New("converting text to " + std::string(to) + ": " + std::string(why));
}

// Reads the whole of `text` as a number; anything left over, a sign other
// than a leading "-", or blanks make it invalid.
template <class T>
errors::Error ParseNumber(const std::string& text, std::string_view to, T& out) {
  T parsed{};
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  // Range is tested before leftovers, so for an integer "99999999999999999999x" gives "value out
  // of range", while "12x" stops at the x and gives "invalid syntax", as empty text does.
  if (ec == std::errc::result_out_of_range) return BadText(to, "value out of range");
  if (ec != std::errc() || ptr != end) return BadText(to, "invalid syntax");
  out = parsed;
  return {};
}

errors::Error Convert(const Value& value, std::string& out) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out = *text;
  } else if (const auto* bytes = std::get_if<Bytes>(&value)) {
    out.assign(bytes->data.begin(), bytes->data.end());
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    out = std::to_string(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    // The shortest text that reads back as the same double.
    std::array<char, 32> buf;
    // The shortest form of a double needs at most 24 characters, so the buffer suffices and ec
    // needs no check.
    const auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), *real);
    out.assign(buf.data(), ptr);
  } else if (const auto* time = std::get_if<timepoint::Time>(&value)) {
    out = time->FormatRFC3339Nano();
  } else {
    return Unsupported(value, "text");
  }
  return {};
}

errors::Error Convert(const Value& value, std::int64_t& out) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    out = *integer;
    return {};
  }
  if (const auto* text = std::get_if<std::string>(&value)) return ParseNumber(*text, "integer", out);
  // A real ends up here even when it is whole, so 3.0 is refused rather than turned into 3.
  return Unsupported(value, "integer");
}

errors::Error Convert(const Value& value, double& out) {
  if (const auto* real = std::get_if<double>(&value)) {
    out = *real;
    return {};
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // Integers beyond 2^53 may round without an error: 9007199254740993 becomes 9007199254740992.
    out = static_cast<double>(*integer);
    return {};
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    double parsed = 0;
    if (errors::Error err = ParseNumber(*text, "real", parsed)) return err;
    // from_chars also reads "inf" and "nan", which are not decimal texts.
    if (!std::isfinite(parsed)) return BadText("real", "invalid syntax");
    out = parsed;
    return {};
  }
  return Unsupported(value, "real");
}

errors::Error Convert(const Value& value, bool& out) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    if (*integer != 0 && *integer != 1) return errors::New("converting integer to bool: not 0 or 1");
    out = *integer == 1;
    return {};
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::optional<bool> truth = ParseTruth(*text);
    if (!truth) return BadText("bool", "invalid syntax");
    out = *truth;
    return {};
  }
  return Unsupported(value, "bool");
}

errors::Error Convert(const Value& value, Bytes& out) {
  if (const auto* bytes = std::get_if<Bytes>(&value)) {
    out = *bytes;
    return {};
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    // The characters are copied as they are; no hex or base64 decoding takes place.
    out.data.assign(text->begin(), text->end());
    return {};
  }
  return Unsupported(value, "bytes");
}

// Only the driver decides what is a point in time; a text or an integer
// that looks like one is not guessed at here.
errors::Error Convert(const Value& value, timepoint::Time& out) {
  if (const auto* time = std::get_if<timepoint::Time>(&value)) {
    out = *time;
    return {};
  }
  return Unsupported(value, "point in time");
}

// Converts into a fresh value first so that a failure leaves `dest` as it was.
template <class T, class D>
errors::Error ConvertInto(const Value& value, D& dest) {
  T converted{};
  if (errors::Error err = Convert(value, converted)) return err;
  // For an optional destination D is std::optional<T>, and this assignment also makes it hold a
  // value.
  dest = std::move(converted);
  return {};
}

template <class T>
errors::Error Store(const Value& value, T& dest) {
  return ConvertInto<T>(value, dest);
}

// Overload resolution prefers this more specialised template for optional destinations. NULL
// empties them and succeeds, whereas the plain template passes NULL on to Convert, which reports
// it as unsupported.
template <class T>
errors::Error Store(const Value& value, std::optional<T>& dest) {
  if (std::holds_alternative<Null>(value)) {
    dest.reset();
    return {};
  }
  return ConvertInto<T>(value, dest);
}

// Being no template, this wins over the generic Store for a Value destination, so any kind, NULL
// included, is copied unconverted.
errors::Error Store(const Value& value, Value& dest) {
  dest = value;
  return {};
}

}  // namespace

// Matching is exact, so "tRUE" or " 1" gives nullopt, which callers must keep apart from false.
std::optional<bool> ParseTruth(std::string_view text) {
  constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != kTrue.end()) return true;
  if (std::ranges::find(kFalse, text) != kFalse.end()) return false;
  return std::nullopt;
}

errors::Error StoreValue(const Value& value, const Dest& dest) {
  return std::visit(
      [&](auto* target) -> errors::Error {
        // This must come before the dereference below, where the type of *target picks the Store
        // overload at compile time for each pointer type Dest can hold.
        if (target == nullptr) return errors::New("destination is a null pointer");
        return Store(value, *target);
      },
      dest);
}

}  // namespace sql
