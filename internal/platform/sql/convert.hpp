// The conversion of one column value into one scan destination.
#pragma once

#include "internal/platform/errors/errors.hpp"
#include "internal/platform/sql/sql.hpp"

namespace sql {

// Stores `value` into `dest` by the rules listed at `Dest`. On failure
// `dest` is left as it was and the error says which conversion failed.
errors::Error StoreValue(const Value& value, const Dest& dest);

}  // namespace sql
