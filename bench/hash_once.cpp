// The floor of a drevik run: one process that does the bcrypt hash at cost
// 10 with the project's own hasher, and nothing else.
#include "internal/platform/bcrypt/bcrypt.hpp"

int main() {
  auto [hash, err] = bcrypt::GenerateFromPassword("correct horse battery staple", 10);
  return err || hash.size() != 60 ? 1 : 0;
}
