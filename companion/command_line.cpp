#include "companion/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "companion/base/format.h"

namespace nuvra {
namespace {

enum class Kind { Integer, Text, Switch };

struct OptionDefinition {
  std::string_view name;
  Kind kind;
  std::string_view help;
  std::string_view defaultText;  // empty when the default is the kind's zero value
};

// Sorted by name, the order the usage text lists them in.
constexpr OptionDefinition kOptions[] = {
    {"no-browser", Kind::Switch, "do not open the browser", ""},
    {"no-obs", Kind::Switch, "do not start OBS", ""},
    {"obs-port", Kind::Integer, "OBS WebSocket port to use if none is set", "4455"},
    {"port", Kind::Integer, "port for the control panel", "8088"},
    {"version", Kind::Switch, "print the version and exit", ""},
    {"web", Kind::Text,
     "serve web files from this folder instead of the built-in ones (for development)", ""},
};

const OptionDefinition* FindOption(std::string_view name) {
  for (const OptionDefinition& definition : kOptions) {
    if (definition.name == name) return &definition;
  }
  return nullptr;
}

// A double-quoted form of the text that shows control bytes, as error
// messages quote what the user typed.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::optional<bool> ParseSwitch(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) return false;
  return std::nullopt;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoresOK(std::string_view digits, bool afterPrefix) {
  char last = afterPrefix ? '0' : '^';
  for (const char c : digits) {
    if (c == '_') {
      if (last != '0') return false;
      last = '_';
    } else {
      last = '0';
    }
  }
  return last != '_';
}

enum class IntegerError { Syntax, Range };

// Decimal, or with a base prefix: 0x hexadecimal, 0o or a leading 0 octal,
// 0b binary; "_" may separate digits.
std::variant<std::int64_t, IntegerError> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (text.size() >= 2 && text[0] == '0') {
    const char marker = static_cast<char>(text[1] | 0x20);
    if (marker == 'x' || marker == 'o' || marker == 'b') {
      base = marker == 'x' ? 16 : marker == 'o' ? 8 : 2;
      text.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;
    }
  }
  if (text.empty() || !UnderscoresOK(text, prefixed)) return IntegerError::Syntax;
  std::uint64_t value = 0;
  bool overflow = false;
  bool sawDigit = false;
  for (const char c : text) {
    if (c == '_') continue;
    const int digit = DigitValue(c);
    if (digit >= base) return IntegerError::Syntax;
    sawDigit = true;
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) overflow = true;
    value = value * base + digit;
  }
  if (!sawDigit) return IntegerError::Syntax;
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  if (overflow || value > limit) return IntegerError::Range;
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

// Both integer options are TCP ports; a value outside them can never be
// listened on or dialled, so it is refused here with the other bad values.
// `lowest` is 1 where port 0 cannot be meant: written into OBS's settings it
// makes OBS listen on a port of its own choosing, which nothing can find.
std::optional<std::string> SetPort(int& target, std::string_view name, std::string_view text,
                                   std::int64_t lowest) {
  const auto parsed = ParseInteger(text);
  std::string_view problem;
  if (std::holds_alternative<IntegerError>(parsed)) {
    problem = std::get<IntegerError>(parsed) == IntegerError::Syntax ? "parse error"
                                                                     : "value out of range";
  } else if (std::get<std::int64_t>(parsed) < lowest || std::get<std::int64_t>(parsed) > 65535) {
    problem = "value out of range";
  } else {
    target = static_cast<int>(std::get<std::int64_t>(parsed));
    return std::nullopt;
  }
  return Sprintf("invalid value %s for flag -%s: %s", Quote(text), name, problem);
}

void SetSwitch(CommandLine& options, std::string_view name, bool value) {
  if (name == "no-browser") options.noBrowser = value;
  if (name == "no-obs") options.noOBS = value;
  if (name == "version") options.version = value;
}

std::optional<std::string> SetValue(CommandLine& options, std::string_view name,
                                    std::string_view value) {
  // Port 0 for the panel lets the system choose a free one, which the banner names.
  if (name == "port") return SetPort(options.port, name, value, 0);
  if (name == "obs-port") return SetPort(options.obsPort, name, value, 1);
  options.web = value;
  return std::nullopt;
}

// "/?", "/h" or "/help" in any case, as cmd's own commands take them.
bool IsWindowsHelp(std::string_view arg) {
  std::string lower(arg);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "/?" || lower == "/h" || lower == "/help";
}

CommandLineError Unexpected(std::string_view arg) {
  return CommandLineError{Sprintf("unexpected argument: %s", arg)};
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, ArgumentStyle style) {
  CommandLine options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (style == ArgumentStyle::Windows && IsWindowsHelp(arg)) return HelpRequested{};
    if (arg.size() < 2 || arg[0] != '-') return Unexpected(arg);
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      // "--" ends the options, and nothing may follow it.
      if (arg.size() == 2) {
        if (i + 1 < args.size()) return Unexpected(args[i + 1]);
        break;
      }
      dashes = 2;
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return CommandLineError{Sprintf("bad flag syntax: %s", arg)};
    }
    std::optional<std::string_view> value;
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const OptionDefinition* definition = FindOption(name);
    if (!definition) {
      if (name == "h" || name == "help") return HelpRequested{};
      return CommandLineError{Sprintf("flag provided but not defined: -%s", name)};
    }
    if (definition->kind == Kind::Switch) {
      const std::optional<bool> on = value ? ParseSwitch(*value) : true;
      if (!on) {
        return CommandLineError{
            Sprintf("invalid boolean value %s for -%s: parse error", Quote(*value), name)};
      }
      SetSwitch(options, name, *on);
      continue;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        return CommandLineError{Sprintf("flag needs an argument: -%s", name)};
      }
      value = args[++i];
    }
    if (auto problem = SetValue(options, name, *value)) return CommandLineError{*problem};
  }
  return options;
}

std::string UsageText() {
  std::string text = "Usage of nuvra-live:\n";
  for (const OptionDefinition& definition : kOptions) {
    text += "  -";
    text += definition.name;
    if (definition.kind == Kind::Integer) text += " int";
    if (definition.kind == Kind::Text) text += " string";
    text += "\n    \t";
    text += definition.help;
    if (!definition.defaultText.empty()) {
      text += " (default ";
      text += definition.defaultText;
      text += ")";
    }
    text += "\n";
  }
  return text;
}

}  // namespace nuvra
