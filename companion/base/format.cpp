/*
 * Expands a format in a single pass that both public functions share. FormatArgs keeps only the
 * text, while ErrorfArgs also uses the recorded place of the cause to rebuild the message around
 * it.
 */
#include "companion/base/format.h"

namespace nuvra {
namespace {

struct Expanded {
  std::string text;
  // Borrowed from the caller's argument; Wrap makes the lasting copy.
  const Error* cause = nullptr;
  std::size_t causeStart = 0;  // where the cause's message begins in text
};

Expanded Expand(std::string_view format, std::span<const FormatArg> args) {
  Expanded out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.text += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out.text += '%';
      continue;
    }
    if (next == args.size()) {
      out.text += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    // Verbs are not checked against the value's type: a later "%w", or one without an Error, just
    // prints its text.
    if (verb == 'w' && arg.AsError() && !out.cause) {
      out.cause = arg.AsError();
      out.causeStart = out.text.size();
    }
    out.text += arg.Text();
  }
  if (next < args.size()) {
    out.text += "%!(EXTRA";
    for (; next < args.size(); ++next) out.text += " " + args[next].Text();
    out.text += ")";
  }
  return out;
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  return Expand(format, args).text;
}

Error ErrorfArgs(std::string_view format, std::span<const FormatArg> args) {
  Expanded expanded = Expand(format, args);
  if (!expanded.cause) return Error(std::move(expanded.text));
  const std::string_view text = expanded.text;
  // Wrap inserts the cause's message itself, so the text is cut on both sides of it: "a: %w!" with
  // "denied" has start 3 and end 9, leaving "a: " and "!".
  const std::size_t causeEnd = expanded.causeStart + expanded.cause->message().size();
  return Error::Wrap(text.substr(0, expanded.causeStart), *expanded.cause, text.substr(causeEnd));
}

}  // namespace nuvra
