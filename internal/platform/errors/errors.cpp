/*
 * Builds errors as immutable linked nodes, each holding its text and its cause, while a fixed
 * error is just the address of its sentinel. Wrap adds a node in front, and Is follows the causes,
 * comparing identities.
 */
#include "internal/platform/errors/errors.hpp"

namespace errors {

struct Error::Node {
  std::string text;
  Error cause;
};

Error::Error(const Sentinel& sentinel) : sentinel_(&sentinel) {}

std::string_view Error::Text() const {
  if (sentinel_ != nullptr) return sentinel_->Text();
  if (node_ != nullptr) return node_->text;
  return {};
}

Error Error::Cause() const {
  if (node_ != nullptr) return node_->cause;
  return {};
}

Error New(std::string text) { return NewWithCause(std::move(text), Error()); }

Error NewWithCause(std::string text, Error cause) {
  Error err;
  err.node_ = std::make_shared<const Error::Node>(Error::Node{std::move(text), std::move(cause)});
  return err;
}

Error Wrap(std::string_view prefix, Error cause) {
  // Lets callers wrap a result without testing it first: success stays success.
  if (!cause) return cause;
  std::string text;
  text.reserve(prefix.size() + 2 + cause.Text().size());
  // The cause's text is copied here, before the cause is moved into the new node.
  text.append(prefix).append(": ").append(cause.Text());
  return NewWithCause(std::move(text), std::move(cause));
}

bool Is(const Error& err, const Error& target) {
  for (Error e = err; e; e = e.Cause()) {
    if (SameError(e, target)) return true;
  }
  return false;
}

bool Is(const Error& err, const Sentinel& target) { return Is(err, Error(target)); }

// Reads err_, not the parameter, which has been moved from; this relies on err_ being declared
// before what_.
Fault::Fault(Error err) : err_(std::move(err)), what_(err_.Text()) {}

const char* Fault::what() const noexcept { return what_.c_str(); }

}  // namespace errors
