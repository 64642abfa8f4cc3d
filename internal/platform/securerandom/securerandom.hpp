// securerandom: bytes from the system's cryptographically secure source.
//
// The system source either fills the whole buffer or ends the process: when
// the kernel cannot deliver random bytes it writes one diagnostic line that
// carries the failure's text to standard error and exits with status 2 at
// once, without unwinding. It never returns an error.
//
// Tests link the library `securerandom_fake` (fake.hpp) in place of this
// one; it defines the same `Read` and can be told to fail, which is why
// `Read` has an error return at all.
#pragma once

#include <span>

#include "internal/platform/errors/errors.hpp"

namespace securerandom {

// Fills all of `out` with fresh random bytes. Blocks only until the kernel's
// source is first initialised. Always empty from the system source.
errors::Error Read(std::span<unsigned char> out);

}  // namespace securerandom
