// A secure random source for the fault test build of drevik: the first draw
// (the password's salt) is filled, every later one (the identifier) fails,
// so the run meets the unrecoverable fault after the database handle is
// open. Linked in place of the `securerandom` library.
#include <algorithm>

#include "internal/platform/securerandom/securerandom.hpp"

namespace securerandom {

errors::Error Read(std::span<unsigned char> out) {
  static constinit errors::Sentinel exhausted{"securerandom: test source exhausted"};
  static int draws = 0;
  if (draws++ > 0) return exhausted;
  std::fill(out.begin(), out.end(), static_cast<unsigned char>(0x5a));
  return {};
}

}  // namespace securerandom
