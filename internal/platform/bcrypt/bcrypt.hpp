// bcrypt: password hashing with the published bcrypt algorithm, over
// libxcrypt.
//
// Hashes are the 60-character "$2a$" texts that standard bcrypt verifiers
// read: "$2a$", the two-digit cost, "$", 22 characters of salt and 31 of
// hash in bcrypt's base-64 alphabet ("./A-Za-z0-9"). Every password byte is
// taken as an unsigned value, as the published algorithm does.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/errors/errors.hpp"

namespace bcrypt {

// "bcrypt: password length exceeds 72 bytes": bcrypt reads at most 72 bytes.
extern const errors::Sentinel ErrPasswordTooLong;
// "bcrypt: password contains a NUL byte": such a password cannot be handed
// to the hashing library whole, and hashing a cut-off one would be wrong.
extern const errors::Sentinel ErrPasswordContainsNul;
// "bcrypt: cost is outside the range 4 to 31".
extern const errors::Sentinel ErrCostOutOfRange;

// The hash of `password` at `cost` (2^cost rounds) with a fresh 16-byte salt
// drawn from the secure random source. The password is refused, before any
// salt is drawn, when it is longer than 72 bytes (ErrPasswordTooLong; exactly
// 72 is accepted) or holds a NUL byte (ErrPasswordContainsNul); so is a cost
// outside 4 to 31 (ErrCostOutOfRange). The empty password is hashed like any
// other. An error of the random source is returned as it came.
errors::Result<std::string> GenerateFromPassword(std::string_view password, int cost);

// True when `hash` is a well-formed "$2a$" text of `password`. Any other
// text, and a password that GenerateFromPassword refuses, gives false.
bool CompareHashAndPassword(std::string_view hash, std::string_view password);

}  // namespace bcrypt
