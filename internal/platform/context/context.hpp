// context: cancellation and deadlines for operations that may wait.
//
// A `Context` is a cheap shared handle. The background context is never
// cancelled and has no deadline. Derived contexts are done when their
// parent is done, when cancelled, or once their deadline has passed; `Err`
// then tells why. Nothing here starts threads or timers: a deadline is
// noticed when `Err` is asked, which the SQL layer does before each
// operation and while SQLite runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/platform/errors/errors.hpp"

namespace context {

// `Err` of a context that was cancelled: "context canceled".
extern const errors::Sentinel Canceled;
// `Err` of a context whose deadline has passed: "context deadline exceeded".
extern const errors::Sentinel DeadlineExceeded;

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // Never cancelled, no deadline.
  static Context Background();

  // Empty while the context is live; `Canceled` or `DeadlineExceeded` once it
  // is done, whichever happened first on the way up to the background.
  errors::Error Err() const;

  // The earliest deadline of this context and its parents, if any.
  std::optional<Clock::time_point> Deadline() const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                Clock::time_point deadline);

  std::shared_ptr<State> state_;  // null for the background context
};

// A child of `parent` and the function that cancels it (safe to call more
// than once; it cancels the child and its descendants, not the parent).
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);

// A child of `parent` that is done at `deadline` at the latest, and the
// function that cancels it earlier.
std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Clock::time_point deadline);

}  // namespace context
