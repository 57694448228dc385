/*
 * Gets obs-websocket ready for use: reads its settings, switches the server and authentication on,
 * fills in what is missing and writes the result when it differs from what was read. config.json's
 * text takes two passes, a Boost.JSON parse that yields the six known members and a scan of the
 * same bytes that keeps every other member as spelled. When config.json is absent, the
 * [OBSWebSocket] section of global.ini can supply the starting values. EnsureWebSocket comes
 * before EnsureLegacyWebSocket, since the second writes the port and password that the first
 * settled on. Both write through one helper that makes the folder first.
 */
#include "companion/obsconfig/websocket_config.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "companion/base/format.h"
#include "companion/base/json_escape.h"
#include "companion/obsconfig/files.h"
#include "companion/obsconfig/ini.h"
#include "companion/obsconfig/password.h"

namespace nuvra::obsconfig {

namespace json = boost::json;

namespace {

// Counted in UTF-8 bytes, not characters: four "é" take 8 bytes and pass.
constexpr size_t kMinPasswordBytes = 8;
constexpr size_t kNewPasswordLength = 16;

// Deep enough for anything OBS stores, shallow enough that freeing a parsed
// value can never exhaust the stack.
constexpr size_t kMaxDepth = 512;

// The same six names are spelled out in the decoder and the encoder. One missing from this list
// would be kept as an unknown member too, and so written twice.
constexpr std::string_view kKnownKeys[] = {"alerts_enabled", "auth_required",   "first_load",
                                           "server_enabled", "server_password", "server_port"};

bool IsKnownKey(std::string_view key) {
  for (std::string_view known : kKnownKeys) {
    if (key == known) return true;
  }
  return false;
}

const char* KindName(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "a number";
    case json::kind::string:
      return "a string";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "a value";
}

Error WrongType(std::string_view key, const json::value& value, std::string_view wanted) {
  return Error("\"" + std::string(key) + "\" is " + KindName(value) + ", not " +
               std::string(wanted));
}

// An absent key leaves the target as it was and is no error, but a null counts as a wrong type.
// The other two decoders follow the same rule.
Result<void> DecodeBool(const json::object& object, std::string_view key, bool& into) {
  const json::value* value = object.if_contains(key);
  if (!value) return {};
  if (!value->is_bool()) return WrongType(key, *value, "a boolean");
  into = value->get_bool();
  return {};
}

Result<void> DecodePort(const json::object& object, std::string_view key, int& into) {
  const json::value* value = object.if_contains(key);
  if (!value) return {};
  // Zero stands for "none set"; anything else must be a TCP port.
  constexpr int64_t kMin = 0, kMax = 65535;
  // A number written with a fraction or an exponent is held as a double, so 4455.0 is refused even
  // though its value is whole.
  if (value->is_int64() && value->get_int64() >= kMin && value->get_int64() <= kMax) {
    into = static_cast<int>(value->get_int64());
    return {};
  }
  if (value->is_uint64() && value->get_uint64() <= static_cast<uint64_t>(kMax)) {
    into = static_cast<int>(value->get_uint64());
    return {};
  }
  return WrongType(key, *value, "a whole number that fits a port");
}

Result<void> DecodeString(const json::object& object, std::string_view key, std::string& into) {
  const json::value* value = object.if_contains(key);
  if (!value) return {};
  if (!value->is_string()) return WrongType(key, *value, "a string");
  into = std::string(value->get_string());
  return {};
}

// Walks a text that the JSON parser has accepted, to find where each member of
// the top-level object starts and ends; no checking is needed here.
class MemberScanner {
 public:
  explicit MemberScanner(std::string_view text) : text_(text) {}

  // Needs text that is a complete JSON object, since the closing brace is the loop's one way out.
  // At the top of each turn at_ stands, blanks aside, on a comma, a key or that brace. {"a": 1,
  // "b": [2]} gives the pairs "a" with 1 and "b" with [2], the keys with their quotes.
  std::vector<RawMember> Members() {
    std::vector<RawMember> members;
    SkipSpace();
    ++at_;  // '{'
    for (;;) {
      SkipSpace();
      if (text_[at_] == '}') return members;
      if (text_[at_] == ',') {
        ++at_;
        SkipSpace();
      }
      RawMember member;
      member.key = std::string(ValueText());
      SkipSpace();
      ++at_;  // ':'
      SkipSpace();
      member.value = std::string(ValueText());
      members.push_back(std::move(member));
    }
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
  }

  void SkipString() {
    for (++at_; text_[at_] != '"'; ++at_) {
      // The character after a backslash is stepped over, so \" does not end the string, while in
      // \\" the second backslash is the one skipped and the quote does end it.
      if (text_[at_] == '\\') ++at_;
    }
    ++at_;
  }

  std::string_view ValueText() {
    size_t start = at_;
    if (text_[at_] == '"') {
      SkipString();
    } else if (text_[at_] == '{' || text_[at_] == '[') {
      int depth = 0;
      do {
        char c = text_[at_];
        // Brackets inside a string must not count: in {"a": "}"} the first closing brace is text.
        // The continue goes on to the depth test, which holds because a string is met here only
        // inside an open bracket.
        if (c == '"') {
          SkipString();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++at_;
      } while (depth > 0);
    } else {
      // Numbers and literals have no closing mark and end at the next comma, brace or blank. A
      // square bracket need not be looked for, as array elements are consumed by the branch above.
      while (at_ < text_.size() &&
             std::string_view(",} \t\r\n").find(text_[at_]) == std::string_view::npos) {
        ++at_;
      }
    }
    return text_.substr(start, at_ - start);
  }

  std::string_view text_;
  size_t at_ = 0;
};

std::vector<RawMember> otherMembers(std::string_view text) {
  std::vector<RawMember> others;
  for (RawMember& member : MemberScanner(text).Members()) {
    boost::system::error_code ec;
    json::value key = json::parse(member.key, ec);
    if (ec || !key.is_string() || !IsKnownKey(key.get_string()))
      others.push_back(std::move(member));
  }
  return others;
}

// A JSON string, with markup characters and the two line separators that
// break older JavaScript escaped too: json_escape.h's rule for every JSON
// the companion writes.
std::string QuoteJSON(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        quoted += "\\\"";
        continue;
      case '\\':
        quoted += "\\\\";
        continue;
      case '\n':
        quoted += "\\n";
        continue;
      case '\r':
        quoted += "\\r";
        continue;
      case '\t':
        quoted += "\\t";
        continue;
    }
    if (c < 0x20) {
      quoted += "\\u00";
      quoted += kHex[c >> 4];
      quoted += kHex[c & 0xF];
    } else {
      quoted.push_back(ch);
    }
  }
  quoted += "\"";
  return EscapeMarkupInJSON(quoted);
}

const char* Bool(bool value) { return value ? "true" : "false"; }

Error Unreadable(const std::string& path, const Error& cause) {
  return Errorf("OBS WebSocket settings are unreadable (%s): %w", path, cause);
}

Error ControlCharacterInPassword() {
  return Error(
      "the OBS WebSocket password holds a line break or another control character; "
      "choose another password in OBS");
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// A switch in global.ini, read as OBS reads its booleans: "true", "on", "yes"
// in any letter case, or a number other than zero.
bool IniTrue(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string_view text = TrimBlanks(*value);
  for (std::string_view word : {"true", "on", "yes"}) {
    // With both ends given, std::equal also compares lengths, so "tru" and "true1" do not match;
    // the words are lower-case, so only the input's side is folded.
    if (std::equal(text.begin(), text.end(), word.begin(), word.end(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return true;
  }
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Text after the digits is allowed: "1x" is on, while "0x1" stops after the zero and is off. A
  // number too large for int counts as off.
  return error == std::errc() && end != text.data() && number != 0;
}

// A port in global.ini; nothing when the key is missing or holds no port.
std::optional<int> IniPort(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view text = TrimBlanks(*value);
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Unlike a switch, a port must use up the whole text, so "44x" gives nothing instead of 44.
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return std::nullopt;
  return port;
}

// global.ini's [OBSWebSocket] section as OBS 28 and 29 read it: a missing
// key has the value obs-websocket gives it (authentication and first load
// on, the server off, no password), and a port of zero stands for none.
// Nothing when the section holds none of the keys.
std::optional<WebSocketConfig> LegacySection(std::string_view text) {
  const auto value = [&](std::string_view key) { return GetIniValue(text, "OBSWebSocket", key); };
  const std::optional<std::string> enabled = value("ServerEnabled"), auth = value("AuthRequired"),
                                   firstLoad = value("FirstLoad"), alerts = value("AlertsEnabled"),
                                   password = value("ServerPassword"), port = value("ServerPort");
  // Tested before defaults are applied, since afterwards an empty section looks the same as one
  // that spells the defaults out.
  if (!enabled && !auth && !firstLoad && !alerts && !password && !port) return std::nullopt;
  // AuthRequired and FirstLoad are on unless a present key says otherwise: no key gives true,
  // "AuthRequired=false" gives false. The other two switches are off when missing.
  return WebSocketConfig{.AlertsEnabled = IniTrue(alerts),
                         .AuthRequired = !auth || IniTrue(auth),
                         .FirstLoad = !firstLoad || IniTrue(firstLoad),
                         .ServerEnabled = IniTrue(enabled),
                         .ServerPassword = password.value_or(""),
                         .ServerPort = IniPort(port).value_or(0)};
}

Result<void> WriteBesideFolder(const std::string& path, std::string_view text) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) {
    if (Result<void> made = MakeDirs(dir); !made) return made;
  }
  return WriteFileAtomically(path, text);
}

}  // namespace

// global.ini holds one key per line: a line break in the password would add
// lines, and sections, of its own there.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Without the cast, the bytes of "é" would be negative where char is signed, and so pass for
    // control characters below 0x20.
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Result<void> DecodeWebSocketConfig(std::string_view text, WebSocketConfig& config) {
  json::parse_options options;
  options.max_depth = kMaxDepth;
  // The stream parser is used for its count of consumed bytes, which the error message reports.
  // write() alone accepts a text that is cut short; finish() is what turns {"server_port": 4455,
  // into an error, at byte 21.
  json::stream_parser parser({}, options);
  boost::system::error_code ec;
  size_t consumed = parser.write(text.data(), text.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    return Error("not valid JSON: " + ec.message() + " at byte " + std::to_string(consumed),
                 std::error_code(ec));
  }
  json::value value = parser.release();
  if (!value.is_object()) return Error(std::string("not a JSON object but ") + KindName(value));
  const json::object& object = value.get_object();

  // Decode into a copy, so a failure leaves the record as it was.
  WebSocketConfig decoded = config;
  // The list is built in full before the loop starts, so all six decoders run even when the first
  // fails; the error returned is the first in this order.
  for (Result<void> step : {DecodeBool(object, "alerts_enabled", decoded.AlertsEnabled),
                            DecodeBool(object, "auth_required", decoded.AuthRequired),
                            DecodeBool(object, "first_load", decoded.FirstLoad),
                            DecodeBool(object, "server_enabled", decoded.ServerEnabled),
                            DecodeString(object, "server_password", decoded.ServerPassword),
                            DecodePort(object, "server_port", decoded.ServerPort)}) {
    if (!step) return step;
  }
  decoded.otherMembers = otherMembers(text);
  config = std::move(decoded);
  return {};
}

std::string EncodeWebSocketConfig(const WebSocketConfig& config) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"\"alerts_enabled\"", Bool(config.AlertsEnabled)},
      {"\"auth_required\"", Bool(config.AuthRequired)},
      {"\"first_load\"", Bool(config.FirstLoad)},
      {"\"server_enabled\"", Bool(config.ServerEnabled)},
      {"\"server_password\"", QuoteJSON(config.ServerPassword)},
      {"\"server_port\"", std::to_string(config.ServerPort)},
  };
  for (const RawMember& other : config.otherMembers) members.emplace_back(other.key, other.value);
  std::string text = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    text += "    " + members[i].first + ": " + members[i].second;
    text += i + 1 < members.size() ? ",\n" : "\n";
  }
  text += "}";
  return text;
}

Result<EnsureResult> EnsureWebSocket(const std::string& path, int defaultPort,
                                     const std::string& legacyPath) {
  // The default port is in place before decoding, so a file without server_port does not count as
  // changed for that; one with an explicit 0 does.
  WebSocketConfig config{.ServerPort = defaultPort};
  bool absent = false;
  std::string takenFrom;
  if (Result<std::string> text = ReadFile(path); text) {
    if (Result<void> decoded = DecodeWebSocketConfig(*text, config); !decoded) {
      return Unreadable(path, decoded.error());
    }
  } else if (text.error().Is(std::errc::no_such_file_or_directory)) {
    absent = true;
    // OBS 28 and 29 never write config.json: their user's settings, which
    // other remote tools may rely on, are in global.ini.
    Result<std::string> ini =
        legacyPath.empty() ? Result<std::string>(Error()) : ReadFile(legacyPath);
    if (std::optional<WebSocketConfig> legacy = ini ? LegacySection(*ini) : std::nullopt) {
      config = std::move(*legacy);
      takenFrom = legacyPath;
    }
  } else {
    // A file that exists but cannot be read must not be taken for a missing one, or its settings
    // would be overwritten with fresh ones.
    return text.error();
  }

  // Copied before the first change: it decides below whether to write and is handed back as
  // asFound.
  const WebSocketConfig asRead = config;
  if (config.ServerPort == 0) config.ServerPort = defaultPort;
  config.ServerEnabled = true;
  config.AuthRequired = true;
  config.FirstLoad = false;
  if (config.ServerPassword.size() < kMinPasswordBytes) {
    Result<std::string> password = NewPassword(kNewPasswordLength);
    if (!password) return password.error();
    config.ServerPassword = *password;
  }

  // A password too short to keep has been replaced by now.
  if (HasControlCharacter(config.ServerPassword)) {
    return Error::Wrap(
        "OBS WebSocket settings cannot be used (" + (takenFrom.empty() ? path : takenFrom) + "): ",
        ControlCharacterInPassword());
  }

  // The other members are never changed here, so this compares our six.
  const bool write = absent || config != asRead;
  // A missing file is written even if global.ini's settings needed no change. A file left alone
  // keeps its own layout and spacing.
  if (write) {
    if (Result<void> written = WriteBesideFolder(path, EncodeWebSocketConfig(config)); !written) {
      return written.error();
    }
  }
  return EnsureResult{
      .Config = config, .Changed = write, .Path = path, .takenFrom = takenFrom, .asFound = asRead};
}

Result<WebSocketConfig> readOnly(const std::string& path, int defaultPort) {
  Result<std::string> text = ReadFile(path);
  if (!text) return text.error();
  WebSocketConfig config;
  if (Result<void> decoded = DecodeWebSocketConfig(*text, config); !decoded) {
    return Unreadable(path, decoded.error());
  }
  // A short password or a switch that is off is returned as found; only the port is filled in.
  if (config.ServerPort == 0) config.ServerPort = defaultPort;
  return config;
}

Result<std::optional<WebSocketConfig>> ReadLegacyWebSocket(const std::string& path,
                                                           int defaultPort) {
  Result<std::string> text = ReadFile(path);
  if (!text) {
    if (text.error().Is(std::errc::no_such_file_or_directory)) {
      return std::optional<WebSocketConfig>();
    }
    return text.error();
  }
  // The key's presence decides, not its content: "ServerPassword=" gives settings with an empty
  // password. It also guarantees that LegacySection finds a key, so config below holds a value.
  if (!GetIniValue(*text, "OBSWebSocket", "ServerPassword"))
    return std::optional<WebSocketConfig>();
  std::optional<WebSocketConfig> config = LegacySection(*text);
  if (config->ServerPort == 0) config->ServerPort = defaultPort;
  return config;
}

Result<void> EnsureLegacyWebSocket(const std::string& path, const WebSocketConfig& config) {
  // Checked before any file access, so a refused password leaves no new file or folder behind.
  if (HasControlCharacter(config.ServerPassword)) return ControlCharacterInPassword();
  // The three switches are fixed; only the password and port come from config. AlertsEnabled is
  // left out, so the user's line for it stays as it is.
  const IniPairs pairs = {
      {"FirstLoad", "false"},
      {"ServerEnabled", "true"},
      {"AuthRequired", "true"},
      {"ServerPassword", config.ServerPassword},
      {"ServerPort", std::to_string(config.ServerPort)},
  };
  std::string text;
  bool absent = false;
  if (Result<std::string> read = ReadFile(path); read) {
    text = std::move(*read);
  } else if (read.error().Is(std::errc::no_such_file_or_directory)) {
    absent = true;
  } else {
    return read.error();
  }
  std::string edited = SetIniSection(text, "OBSWebSocket", pairs);
  // Every rewrite is a moment in which a crash could cost OBS its settings.
  if (!absent && edited == text) return {};
  return WriteBesideFolder(path, edited);
}

}  // namespace nuvra::obsconfig
