#pragma once

// The outcome of an operation that can fail for more than one reason: its value,
// or the reason it failed. The reason is a sentence fit for the log and the
// window ("SMTP login refused: ...", "Failed to download main SQL file").

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace veltrin {

struct Failure {
  std::string reason;
};

template <typename T>
class Result {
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
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// An operation that gives nothing but success or its reason.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }

  // Why it failed; only when !ok().
  const std::string& reason() const { return failure_->reason; }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace veltrin
