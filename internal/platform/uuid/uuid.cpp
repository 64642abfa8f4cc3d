/*
 * Draws 16 random bytes, overwrites the version and variant bits, and writes the result as dashed
 * hexadecimal text.
 */
#include "internal/platform/uuid/uuid.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "internal/platform/securerandom/securerandom.hpp"

namespace uuid {

errors::Result<std::string> NewRandom() {
  std::array<unsigned char, 16> bytes;
  if (errors::Error err = securerandom::Read(bytes)) return {{}, err};
  // The masks keep the remaining random bits: 0xa2 in byte 6 becomes 0x42, and 0x5a in byte 8
  // becomes 0x9a.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 0x0f]);
  }
  return {std::move(text), {}};
}

}  // namespace uuid
