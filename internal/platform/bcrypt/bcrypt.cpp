#include "internal/platform/bcrypt/bcrypt.hpp"

#include <crypt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "internal/platform/securerandom/securerandom.hpp"

namespace bcrypt {

constinit const errors::Sentinel ErrPasswordTooLong{"bcrypt: password length exceeds 72 bytes"};
constinit const errors::Sentinel ErrPasswordContainsNul{"bcrypt: password contains a NUL byte"};
constinit const errors::Sentinel ErrCostOutOfRange{"bcrypt: cost is outside the range 4 to 31"};

namespace {

constexpr std::size_t kMaxPasswordBytes = 72;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashSize = 60;
constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;

// libxcrypt's "$2b$" is the published algorithm. Its "$2a$" adds a
// countermeasure for some passwords with 8-bit bytes that standard
// verifiers do not apply. For passwords of at most 72 bytes the published
// "$2a$" and "$2b$" agree, so hashes are computed as "$2b$" and labelled
// "$2a$", the version that the stored texts carry.
constexpr char kComputedPrefix[] = "$2b$";
constexpr std::string_view kLabelPrefix = "$2a$";
constexpr std::size_t kPrefixSize = kLabelPrefix.size();

bool HasNul(std::string_view password) { return password.find('\0') != std::string_view::npos; }

// Call it right after the failed library call: it reads errno first, before
// anything that allocates can change it.
errors::Error LibraryFailure(std::string_view what) {
  const std::string_view reason = std::strerror(errno);
  std::string text = "bcrypt: ";
  text.append(what).append(": ").append(reason);
  return errors::New(std::move(text));
}

// libxcrypt's work area for one hash. It holds a copy of the password, so
// it is wiped on every way out.
class Scratch {
 public:
  Scratch() : data_(std::make_unique<crypt_data>()) {}
  ~Scratch() { explicit_bzero(data_.get(), sizeof *data_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The hash text of `password` (at most 72 bytes, no NUL) under `setting`,
  // valid while this Scratch lives; null when the library fails.
  const char* Crypt(std::string_view password, const char* setting) {
    // The library takes the password as a C string: copy it into the field
    // meant for it, where the wipe reaches it. (std::copy, unlike memcpy,
    // is defined for the null data of an empty view.)
    *std::copy(password.begin(), password.end(), data_->input) = '\0';
    return crypt_rn(data_->input, setting, data_.get(), sizeof *data_);
  }

 private:
  std::unique_ptr<crypt_data> data_;
};

}  // namespace

errors::Result<std::string> GenerateFromPassword(std::string_view password, int cost) {
  if (password.size() > kMaxPasswordBytes) return {{}, ErrPasswordTooLong};
  if (HasNul(password)) return {{}, ErrPasswordContainsNul};
  if (cost < kMinCost || cost > kMaxCost) return {{}, ErrCostOutOfRange};

  std::array<unsigned char, kSaltBytes> salt;
  if (errors::Error err = securerandom::Read(salt)) return {{}, err};

  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(kComputedPrefix, static_cast<unsigned long>(cost), reinterpret_cast<const char*>(salt.data()),
                       static_cast<int>(salt.size()), setting, sizeof setting) == nullptr) {
    return {{}, LibraryFailure("cannot make the salt setting")};
  }
  Scratch scratch;
  const char* computed = scratch.Crypt(password, setting);
  if (computed == nullptr) return {{}, LibraryFailure("cannot hash")};
  std::string hash(kLabelPrefix);
  hash.append(computed + kPrefixSize);
  return {std::move(hash), {}};
}

bool CompareHashAndPassword(std::string_view hash, std::string_view password) {
  if (hash.size() != kHashSize || !hash.starts_with(kLabelPrefix)) return false;
  if (password.size() > kMaxPasswordBytes || HasNul(password)) return false;
  std::string setting(kComputedPrefix);
  setting.append(hash.substr(kPrefixSize));

  Scratch scratch;
  const char* computed = scratch.Crypt(password, setting.c_str());
  if (computed == nullptr || std::strlen(computed) != kHashSize) return false;
  // Every byte is compared, so the time taken does not tell how many match.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < kHashSize; ++i) {
    difference |= static_cast<unsigned char>(computed[i] ^ setting[i]);
  }
  return difference == 0;
}

}  // namespace bcrypt
