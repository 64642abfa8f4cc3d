#include "internal/platform/securerandom/securerandom.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "internal/platform/stream/stream.hpp"

namespace securerandom {
namespace {

// Writes "drevik: secure random source failed: <text>" in one write and ends
// the process with status 2. No unwinding and no allocation: nothing may run
// that could go on without the random bytes it was promised.
[[noreturn]] void Die(int error_number) {
  constexpr std::string_view kPrefix = "drevik: secure random source failed: ";
  // The GNU strerror_r writes the text of a number it does not know into
  // `unknown`, where strerror would allocate it.
  char unknown[64];
  const std::string_view text = strerror_r(error_number, unknown, sizeof unknown);
  char line[256];
  const std::size_t text_size = std::min(text.size(), sizeof line - kPrefix.size() - 1);
  std::memcpy(line, kPrefix.data(), kPrefix.size());
  std::memcpy(line + kPrefix.size(), text.data(), text_size);
  std::size_t size = kPrefix.size() + text_size;
  line[size++] = '\n';
  stream::WriteAll(STDERR_FILENO, {line, size});
  _exit(2);
}

}  // namespace

errors::Error Read(std::span<unsigned char> out) {
  // getrandom(2) may return fewer bytes than asked when a signal arrives
  // during a large request, or none with EINTR.
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      Die(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace securerandom
