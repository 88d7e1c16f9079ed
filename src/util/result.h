#pragma once

// The outcome of an operation that can fail for more than one reason: its value,
// or why it failed. The reason is a sentence fit for the log, the window, the
// journal and the alert mail ("ORA-01017: invalid username/password; logon
// denied", "SMTP login refused: ..."); it never holds a password.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace veltrin {

// What kind of failure it was: callers decide on it (retry, show, give up),
// never on the reason's words.
enum class FailureKind {
  refused,      // the peer answered and said no: a database error, an HTTP status, an SMTP reply
  unreachable,  // no conversation with the peer: not resolved, refused, reset, TLS failure
  timed_out,    // the peer did not answer within the time allowed
  bad_input,    // what was given cannot be used: a malformed document, address or setting
  local_file,   // a local file or the disk failed
  internal,     // anything else: a fault of the program
};

struct Failure {
  FailureKind kind = FailureKind::internal;
  std::string reason;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

  // Why it failed; only when !ok().
  const std::string& reason() const { return std::get<1>(state_).reason; }
  FailureKind kind() const { return std::get<1>(state_).kind; }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// An operation that gives nothing but success or its reason.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }

  // Why it failed; only when !ok().
  const std::string& reason() const { return failure_->reason; }
  FailureKind kind() const { return failure_->kind; }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace veltrin
