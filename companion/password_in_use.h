// The OBS WebSocket password the companion hands out, asked afresh at each
// request. OBS 28 and 29 keep it in global.ini, newer versions in
// config.json, and each changes only its own file when the user picks a new
// password in OBS. When the two disagree, a login of the companion's own
// tells which one the running OBS accepts; it is made once per change of
// the files.
//
//   std::function<std::string()> password = PasswordInUse({
//       .configPath = config, .iniPath = ini, .obsPort = 4455,
//       .startPassword = prepared.obsPassword, .login = login});
//   record["password"] = password();
#pragma once

#include <functional>
#include <string>

#include "companion/base/result.h"

namespace nuvra {

struct PasswordSources {
  std::string configPath;  // obs-websocket's config.json
  std::string iniPath;     // OBS's global.ini; may be empty
  int obsPort = 0;         // where the relay reaches OBS
  // The password of the settings in use: handed out unless both files hold
  // a password.
  std::string startPassword;
  // True when OBS at the port accepts the password, false when it refuses
  // it, an error when OBS gave no answer.
  std::function<Result<bool>(int port, const std::string& password)> login;
};

// When both files hold the same password, that one; when they differ, the
// first of config.json's and global.ini's that OBS accepts, or config.json's
// when OBS accepts neither or cannot be asked. Safe to call from any thread.
std::function<std::string()> PasswordInUse(PasswordSources sources);

}  // namespace nuvra
