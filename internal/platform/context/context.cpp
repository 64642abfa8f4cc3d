/*
 * Answers whether a context is done by walking a chain of shared states from child to parent. Each
 * state keeps its parent alive, and a null pointer stands for the background and ends the walk.
 */
#include "internal/platform/context/context.hpp"

#include <atomic>

namespace context {

constinit const errors::Sentinel Canceled{"context canceled"};
constinit const errors::Sentinel DeadlineExceeded{"context deadline exceeded"};

struct Context::State {
  std::shared_ptr<State> parent;
  // Not atomic: WithDeadline sets it before anyone else holds the context, and it does not change
  // afterwards.
  std::optional<Clock::time_point> deadline;
  std::atomic<bool> canceled{false};
};

Context Context::Background() { return Context(nullptr); }

errors::Error Context::Err() const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // The flag is tested before the deadline, so a state that is both cancelled and expired
    // reports Canceled.
    if (s->canceled.load(std::memory_order_acquire)) return Canceled;
    if (s->deadline && Clock::now() >= *s->deadline) return DeadlineExceeded;
  }
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->deadline && (!earliest || *s->deadline < *earliest)) earliest = s->deadline;
  }
  return earliest;
}

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  // The function shares ownership of the state, so it can be called after the last Context copy is
  // gone.
  return {Context(state), [state] { state->canceled.store(true, std::memory_order_release); }};
}

std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  ctx.state_->deadline = deadline;
  return {ctx, cancel};
}

}  // namespace context
