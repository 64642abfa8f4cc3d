/*
 * Replaces the random source with shared in-process state: a read checks for a planned failure,
 * then uses up scripted bytes, then counts upward, and logs itself either way.
 */
#include "internal/platform/securerandom/fake.hpp"

#include <deque>
#include <map>
#include <utility>

#include "internal/platform/securerandom/securerandom.hpp"

namespace securerandom {
namespace {

struct FakeState {
  std::vector<Draw> draws;
  std::deque<unsigned char> scripted;
  std::map<std::size_t, errors::Error> failures;  // by draw index
  unsigned char next_stream_byte = 0;
};

FakeState& State() {
  static FakeState state;
  return state;
}

}  // namespace

errors::Error Read(std::span<unsigned char> out) {
  FakeState& state = State();
  // Every call appends one record, so the record count is this draw's index: after FailDraw(1,
  // err) on a fresh fake, the second call fails.
  if (auto failure = state.failures.find(state.draws.size()); failure != state.failures.end()) {
    // Without this record the next call would look up the same index and fail again.
    state.draws.push_back(Draw{out.size(), {}});
    return failure->second;
  }
  for (unsigned char& byte : out) {
    if (!state.scripted.empty()) {
      byte = state.scripted.front();
      state.scripted.pop_front();
    } else {
      // Scripted bytes do not advance the counter: with 9 scripted, a fresh three-byte read gives
      // 9, 0, 1.
      byte = state.next_stream_byte++;
    }
  }
  state.draws.push_back(Draw{out.size(), {out.begin(), out.end()}});
  return {};
}

void ResetFake() { State() = FakeState{}; }

void ScriptBytes(std::span<const unsigned char> bytes) {
  State().scripted.insert(State().scripted.end(), bytes.begin(), bytes.end());
}

void FailDraw(std::size_t index, errors::Error err) { State().failures[index] = std::move(err); }

const std::vector<Draw>& Draws() { return State().draws; }

}  // namespace securerandom
