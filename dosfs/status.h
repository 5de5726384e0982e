// Errors as values: our own code plus the errno that caused it, kept together.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qvb::dosfs {

enum class Error {
  None,
  NotFound,      // no such file or directory
  Exists,        // the target already exists
  InvalidDrive,  // drive letter not mapped and not ready
  InvalidPath,   // a name that is no valid DOS name or that would leave the drive
  Io,            // the host refused: see sys_errno
  Damaged,       // an archive or backup set that fails its checks
  SameFile,      // a copy's target is its source itself
};

struct [[nodiscard]] Status {
  Error error = Error::None;
  int sys_errno = 0;
  bool ok() const { return error == Error::None; }
  static Status success() { return {}; }
  static Status failure(Error error, int sys_errno = 0) { return {error, sys_errno}; }
};

// A value or the status that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Status status) : value_(status) {}      // NOLINT(google-explicit-constructor)
  bool ok() const { return std::holds_alternative<T>(value_); }
  const T& value() const { return std::get<T>(value_); }
  T& value() { return std::get<T>(value_); }
  Status status() const { return ok() ? Status{} : std::get<Status>(value_); }

 private:
  std::variant<T, Status> value_;
};

}  // namespace qvb::dosfs
