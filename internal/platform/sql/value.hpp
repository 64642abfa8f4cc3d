// sql values: what statements take as arguments and drivers deliver.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "internal/platform/timepoint/timepoint.hpp"

namespace sql {

// SQL NULL.
struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// A byte sequence (an SQLite blob), kept apart from text.
struct Bytes {
  std::vector<unsigned char> data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// One argument or column value. Drivers deliver values by storage class
// (Null, int64_t, double, std::string for text, Bytes) and a
// timepoint::Time only where their own rule makes a text or an integer one.
using Value = std::variant<Null, std::int64_t, double, std::string, Bytes, timepoint::Time>;

}  // namespace sql
