// Message formats with the placeholders the companion's texts use: "%s" a
// text, "%d" a decimal integer, "%v" any value in its default form (an
// error's message) and "%w", which Errorf turns into an attached cause.
//
//   Error e = Errorf("OBS WebSocket settings are unreadable (%s): %w", path, cause);
//   e.message() == "OBS WebSocket settings are unreadable (/x/config.json): denied"
//   *e.cause() is cause
#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "companion/base/result.h"

namespace nuvra {

// One value for a placeholder, already in its text form.
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text) {}
  FormatArg(const std::string& text) : text_(text) {}
  FormatArg(const char* text) : text_(text ? text : "") {}
  FormatArg(bool value) : text_(value ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T value)
      : text_(std::to_string(value)) {}
  FormatArg(char c) : text_(1, c) {}
  FormatArg(const Error& error) : text_(error.message()), error_(&error) {}
  FormatArg(const std::error_code& code) : text_(code.message()) {}

  const std::string& Text() const { return text_; }
  // The error behind the value, or null when it is not an Error.
  const Error* AsError() const { return error_; }

 private:
  std::string text_;
  const Error* error_ = nullptr;
};

// Fills the placeholders in order. A missing value shows as "%!v(MISSING)"
// and values left over as "%!(EXTRA …)", so a faulty format is visible
// rather than silently dropping text.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

// Like FormatArgs; the first "%w" whose value is an Error becomes the cause.
Error ErrorfArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return FormatArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return ErrorfArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

}  // namespace nuvra
