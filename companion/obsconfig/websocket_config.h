// obs-websocket's settings: its config.json, and the legacy [OBSWebSocket]
// section of OBS's global.ini that OBS 29 and older read instead.
//
// Before OBS starts, switch its server on with a password, starting from
// global.ini's settings when OBS (28 or 29) has kept them only there:
//
//   Result<EnsureResult> ensured =
//       EnsureWebSocket(*env.WebSocketConfigPath(), 4455, *env.GlobalIniPath());
//   // ensured->takenFrom is global.ini's path when its port and password were the start.
//   if (ensured) Result<void> legacy =
//       EnsureLegacyWebSocket(*env.GlobalIniPath(), ensured->Config);
//
// While OBS runs, only read them: readOnly(path, 4455).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/base/result.h"

namespace nuvra::obsconfig {

// A member of config.json that we do not know, exactly as the file spells it.
struct RawMember {
  std::string key;    // the key with its quotes and escapes
  std::string value;  // the JSON value's text
  bool operator==(const RawMember&) const = default;
};

struct WebSocketConfig {
  bool AlertsEnabled = false;
  bool AuthRequired = false;
  bool FirstLoad = false;
  bool ServerEnabled = false;
  std::string ServerPassword{};
  int ServerPort = 0;
  // Members OBS may store beside ours, in the file's order; they are written
  // back after ours, unchanged, so rewriting the file loses nothing of OBS's.
  std::vector<RawMember> otherMembers{};

  bool operator==(const WebSocketConfig&) const = default;
};

struct EnsureResult {
  WebSocketConfig Config{};
  bool Changed = false;  // the file was written by this call
  std::string Path{};
  // global.ini's path when config.json was missing and the settings were
  // taken from its [OBSWebSocket] section; empty otherwise.
  std::string takenFrom{};
  // The settings as read, before anything was switched on or filled in;
  // taken from global.ini, their port is zero when it named none.
  WebSocketConfig asFound{};
};

// Switches the server and authentication on and first-load off, fills in the
// default port when none is set and a new 16-character password when the one
// set is shorter than 8 bytes, and rewrites config.json when anything changed
// or the file was missing. A read or decoding failure writes nothing, and so
// does a port outside 0-65535 or a password with a control character.
//
// When config.json is missing, the settings start from the [OBSWebSocket]
// section of the global.ini at `legacyPath` if it holds any, as OBS 28 and 29
// keep them only there: the user's port, password and switches are kept
// unless they are among what must change. A global.ini that is missing or
// cannot be read counts as holding none (writing it later says why).
Result<EnsureResult> EnsureWebSocket(const std::string& path, int defaultPort,
                                     const std::string& legacyPath = {});

// The settings in config.json, with the default port when none is set. Never writes.
Result<WebSocketConfig> readOnly(const std::string& path, int defaultPort);

// Writes the server switch, authentication, port and password of `config` into
// the [OBSWebSocket] section of global.ini, keeping the rest of the file,
// creating it (and its folder) when missing; a file that already holds them
// is not written. A password with a line break or
// another control character is refused, since it would add lines there.
Result<void> EnsureLegacyWebSocket(const std::string& path, const WebSocketConfig& config);

// The settings in global.ini's [OBSWebSocket] section, which OBS 28 and 29
// read and write instead of config.json, read as OBS reads them (keys in any
// letter case, the first of a key counting), with the default port when the
// section names none. Nothing when the file or the section's ServerPassword
// is missing. Never writes.
Result<std::optional<WebSocketConfig>> ReadLegacyWebSocket(const std::string& path,
                                                           int defaultPort);

// True for a password with a line break or another control character, which
// the companion refuses to write into global.ini, and so to use at all.
bool HasControlCharacter(std::string_view text);

// Reads config.json's text into `config`: members that are absent keep the
// value `config` had. Fails on text that is not a JSON object, or a known
// member of the wrong type.
Result<void> DecodeWebSocketConfig(std::string_view text, WebSocketConfig& config);

// config.json's text: our six members, one per line, then the other members.
std::string EncodeWebSocketConfig(const WebSocketConfig& config);

}  // namespace nuvra::obsconfig
