// securerandom fake: a recording, scriptable stand-in for the system source,
// for tests only.
//
// The library `securerandom_fake` defines `securerandom::Read` (declared in
// securerandom.hpp) and the controls below. A test binary links it instead
// of `securerandom`, so production code carries no seam of its own. Its
// state belongs to the test binary and is not thread-safe.
//
// Unless scripted, a draw is filled from a deterministic stream that hands
// out 0, 1, 2, ... (modulo 256) from the last `ResetFake` on, so successive
// draws differ.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "internal/platform/errors/errors.hpp"

namespace securerandom {

// One call of `Read`: how many bytes were asked for and what was handed
// out. A failed draw hands out nothing and leaves the buffer untouched.
struct Draw {
  std::size_t Size = 0;
  std::vector<unsigned char> Bytes;
};

// Forgets every draw, script and planned failure and restarts the stream.
void ResetFake();

// The bytes that the next draws hand out, in order, before the stream
// resumes. Adds to what is still scripted.
void ScriptBytes(std::span<const unsigned char> bytes);

// Makes the draw at `index` in `Draws()` (counting from 0, so 0 is the
// first draw after `ResetFake`) return `err` instead of filling the buffer.
void FailDraw(std::size_t index, errors::Error err);

// Every draw since the last `ResetFake`, in order.
const std::vector<Draw>& Draws();

}  // namespace securerandom
