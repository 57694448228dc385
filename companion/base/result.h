// Errors as values for the whole companion.
//
// An Error carries the text a user sees and, optionally, the error it wraps,
// so callers can still test for the root cause after layers added context:
//
//   Result<Config> r = ReadConfig(path);
//   if (!r) {
//     if (r.error().Is(std::errc::no_such_file_or_directory)) ...
//     Log("could not read: %v", r.error());
//   }
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace nuvra {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::error_code code) : message_(std::move(message)), code_(code) {}

  // A platform error, its message taken from the system.
  static Error FromCode(std::error_code code) { return Error(code.message(), code); }
  static Error FromErrno(int err = errno) { return FromCode(std::error_code(err, std::generic_category())); }

  // "before" + cause's message + "after", keeping the cause attached (the "%w" of our formats).
  static Error Wrap(std::string_view before, const Error& cause, std::string_view after = {}) {
    Error e(std::string(before) + cause.message_ + std::string(after));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  std::error_code code() const { return code_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps carries the given platform condition.
  bool Is(std::error_condition condition) const {
    for (const Error* e = this; e; e = e->cause()) {
      if (e->code_ && e->code_ == condition) return true;
    }
    return false;
  }
  bool Is(std::errc condition) const { return Is(std::make_error_condition(condition)); }
  bool Is(std::error_code code) const {
    for (const Error* e = this; e; e = e->cause()) {
      if (e->code_ == code) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

// A value or an Error. Result<void> carries only the error.
//
// Check ok() first: value() (and * and ->) on an error, or error() on a
// value, is a fault in the caller and throws std::bad_variant_access.
// Result<void>::error() on a success gives an empty Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace nuvra
