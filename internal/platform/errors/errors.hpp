// errors: the error value used everywhere in drevik.
//
// An `Error` is a cheap immutable value. An empty `Error` means success; a
// present one carries a text and, optionally, the error it wraps (its cause).
// Fixed error values are `Sentinel`s: defined once, constant-initialised and
// recognised by identity through any chain of wrapping with `Is`.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace errors {

class Error;

// A fixed error value: a text known at compile time whose address is its
// identity. Declare one `extern const Sentinel` in a header and define it
// `constinit` in one source file, so it is set before any code runs.
class Sentinel {
 public:
  constexpr explicit Sentinel(std::string_view text) : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

// The error value. Copying shares the immutable contents.
class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;
  // The fixed value itself, unwrapped: `Is(Error(s), s)` holds.
  Error(const Sentinel& sentinel);  // NOLINT: implicit by design

  // True when an error is present.
  explicit operator bool() const { return sentinel_ != nullptr || node_ != nullptr; }

  // The whole text; empty when no error is present.
  std::string_view Text() const;

  // The wrapped error; empty when there is none.
  Error Cause() const;

  // True when both name the same error: the same fixed value, or copies of
  // the same created error. Texts are not compared.
  friend bool SameError(const Error& a, const Error& b) {
    return a.sentinel_ == b.sentinel_ && a.node_ == b.node_;
  }

 private:
  struct Node;
  friend Error New(std::string text);
  friend Error NewWithCause(std::string text, Error cause);

  const Sentinel* sentinel_ = nullptr;
  std::shared_ptr<const Node> node_;
};

// A new error with the given text and no cause.
Error New(std::string text);

// A new error with the given whole text that keeps `cause` reachable.
Error NewWithCause(std::string text, Error cause);

// "prefix: <cause's text>", keeping `cause` reachable: the "%w" of the
// messages this system quotes. Wrapping an empty error gives an empty error.
Error Wrap(std::string_view prefix, Error cause);

// True when `err` or any error in its chain of causes is `target`.
bool Is(const Error& err, const Sentinel& target);
bool Is(const Error& err, const Error& target);

// A value beside the error of the operation that produced it. When `err` is
// present the value is meaningless unless the operation says otherwise.
// Read it with structured bindings: `auto [value, err] = Operation();`.
template <class T>
struct [[nodiscard]] Result {
  T value;
  Error err;
};

// The one unrecoverable fault: thrown where the system cannot go on and
// caught only by the command's entry point, after the scopes that own
// resources have unwound. It carries the failure unchanged.
class Fault : public std::exception {
 public:
  explicit Fault(Error err);
  const char* what() const noexcept override;
  const Error& Err() const { return err_; }

 private:
  Error err_;
  std::string what_;
};

}  // namespace errors
