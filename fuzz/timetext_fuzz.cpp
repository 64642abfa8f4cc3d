// Any stored text of a point-in-time column: reading it must never fault,
// and whatever reads as a point in time must survive binding and reading
// back as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "internal/platform/sqlite/timetext.hpp"

namespace {

void CheckRoundTrip(const timepoint::Time& time) {
  auto [text, err] = sqlite::TimeToText(time);
  if (err) return;  // outside the years a text can hold
  const auto back = sqlite::TimeFromText(text, std::nullopt);
  if (!back || back->Instant() != time.Instant()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const absl::TimeZone kZone = absl::FixedTimeZone(-(5 * 3600 + 30 * 60));
  for (const auto& zone : {std::optional<absl::TimeZone>(), std::optional<absl::TimeZone>(kZone)}) {
    if (const auto time = sqlite::TimeFromText(text, zone)) CheckRoundTrip(*time);
  }
  if (size >= sizeof(std::int64_t)) {
    std::int64_t value;
    std::memcpy(&value, data, sizeof value);
    for (auto unit : {sqlite::IntegerUnit::kSecondsOrMillis, sqlite::IntegerUnit::kMicroseconds,
                      sqlite::IntegerUnit::kNanoseconds}) {
      CheckRoundTrip(sqlite::TimeFromInteger(value, unit, std::nullopt));
    }
  }
  return 0;
}
