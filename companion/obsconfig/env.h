// Where OBS Studio keeps its settings and its program, whether it runs and how
// to start it, on macOS ("darwin"), Windows ("windows") and Linux or other
// Unix systems (any other name).
//
// Every platform question goes through the hooks of an Env, so the rules run
// on made-up systems in tests:
//
//   Env env = SystemEnv();
//   Result<std::string> settings = env.WebSocketConfigPath();
//   if (std::string obs = env.FindOBS(); !obs.empty() && !env.IsOBSRunning()) {
//     Result<void> started = Start(env.LaunchCommand(obs));
//   }
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "companion/base/result.h"
#include "companion/obsconfig/command.h"

namespace nuvra::obsconfig {

struct Env {
  // "darwin", "windows", or the name of another (Unix) system such as "linux".
  std::string GOOS;
  // The value of an environment variable; empty when unset.
  std::function<std::string(const std::string& name)> Getenv;
  std::function<Result<std::string>()> HomeDir;
  // Succeeds when the path exists.
  std::function<Result<void>(const std::string& path)> Stat;
  // Finds an executable on the program search path.
  std::function<Result<std::string>(const std::string& name)> LookPath;
  // The user this program runs as, as the process lister names users: the
  // numeric user id on macOS and Linux, "DOMAIN\\name" on Windows. Empty,
  // or not set, when unknown.
  std::function<std::string()> currentUser;

  // The user's configuration folder, where OBS's settings folder and the
  // companion's log folder sit: ~/Library/Application Support on macOS,
  // %APPDATA% on Windows, and elsewhere $XDG_CONFIG_HOME, which must be an
  // absolute path, or else ~/.config.
  Result<std::string> UserConfigDir() const;
  // OBS's settings folder, "obs-studio" in the user's configuration folder.
  Result<std::string> ConfigDir() const;
  Result<std::string> GlobalIniPath() const;
  Result<std::string> WebSocketConfigPath() const;
  // The OBS program's path; empty when it is not installed.
  std::string FindOBS() const;
  // Runs the system's process lister on every call; any failure of it counts
  // as "not running". Only OBS run by the current user counts: on a shared computer
  // another user's OBS has settings and a server of its own.
  bool IsOBSRunning() const;
  // The command that starts the OBS program at `path`; not started yet.
  Command LaunchCommand(const std::string& path) const;
};

// The Env of the computer this program runs on.
Env SystemEnv();

// The parts joined with the separator of the system `platform` names, with empty
// parts dropped and repeated separators collapsed. A leading separator (and,
// on Windows, a leading "\\" of a network path) is kept.
std::string JoinPath(std::string_view platform, std::initializer_list<std::string_view> parts);

// The folder that holds `path`, by the rules of the system `platform` names.
std::string ParentPath(std::string_view platform, std::string_view path);

}  // namespace nuvra::obsconfig
