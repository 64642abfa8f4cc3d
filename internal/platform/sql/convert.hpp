// The conversion of one column value into one scan destination, and the
// spellings of a truth value, which drivers read in their options too.
#pragma once

#include <optional>
#include <string_view>

#include "internal/platform/errors/errors.hpp"
#include "internal/platform/sql/sql.hpp"

namespace sql {

// True for "1", "t", "T", "TRUE", "true" and "True"; false for "0", "f",
// "F", "FALSE", "false" and "False"; nothing for any other text.
std::optional<bool> ParseTruth(std::string_view text);

// Stores `value` into `dest` by the rules listed at `Dest`. On failure
// `dest` is left as it was and the error says which conversion failed.
errors::Error StoreValue(const Value& value, const Dest& dest);

}  // namespace sql
