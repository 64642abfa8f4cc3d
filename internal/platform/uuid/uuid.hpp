// uuid: random (version 4) UUIDs in their text form.
#pragma once

#include <string>

#include "internal/platform/errors/errors.hpp"

namespace uuid {

// A new version-4 UUID made from 16 fresh bytes of the secure random source,
// with the version (high four bits of byte 6: 0100) and the variant (high
// two bits of byte 8: 10) set, written as 36 characters: lower-case
// hexadecimal in groups of 8, 4, 4, 4 and 12 joined by dashes,
// "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx" with N one of 8, 9, a, b. An error
// of the random source is returned as it came, with an empty text.
errors::Result<std::string> NewRandom();

}  // namespace uuid
