#include "companion/obsconfig/env.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace nuvra::obsconfig {

namespace {

bool IsWindows(std::string_view goos) { return goos == "windows"; }
bool IsMac(std::string_view goos) { return goos == "darwin"; }

bool IsSeparator(std::string_view goos, char c) {
  return c == '/' || (IsWindows(goos) && c == '\\');
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The command that lists OBS's process, and how to read its answer.
struct ProcessCheck {
  std::string Program;
  std::vector<std::string> Args;
  bool ByOutput;  // the answer is in the output, not in the exit status
};

ProcessCheck ProcessCheckFor(std::string_view goos, const std::string& user) {
  if (IsWindows(goos)) {
    ProcessCheck check{"tasklist", {"/FI", "IMAGENAME eq obs64.exe"}, true};
    if (!user.empty()) check.Args.insert(check.Args.end(), {"/FI", "USERNAME eq " + user});
    check.Args.push_back("/NH");
    return check;
  }
  ProcessCheck check{"pgrep", {}, false};
  if (!user.empty()) check.Args = {"-u", user};
  // pgrep -x compares the process name exactly: the macOS program is "OBS".
  check.Args.insert(check.Args.end(), {"-x", IsMac(goos) ? "OBS" : "obs"});
  return check;
}

}  // namespace

std::string JoinPath(std::string_view goos, std::initializer_list<std::string_view> parts) {
  const char separator = IsWindows(goos) ? '\\' : '/';
  std::string joined;
  bool first = true;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (first) {
      first = false;
      if (IsWindows(goos) && part.size() >= 2 && IsSeparator(goos, part[0]) &&
          IsSeparator(goos, part[1])) {
        joined = "\\\\";  // \\server\share stays a network path
      } else if (IsSeparator(goos, part[0])) {
        joined.push_back(separator);
      }
    }
    for (char c : part) {
      if (!IsSeparator(goos, c)) {
        joined.push_back(c);
      } else if (!joined.empty() && !IsSeparator(goos, joined.back())) {
        joined.push_back(separator);
      }
    }
    if (!joined.empty() && !IsSeparator(goos, joined.back())) joined.push_back(separator);
  }
  // No trailing separator, unless the whole path is a root: "/", the "\\" of
  // a network path, or a drive's "C:\", which "C:" alone would not name.
  size_t minimum = 1;
  if (joined.starts_with("\\\\")) {
    minimum = 2;
  } else if (IsWindows(goos) && joined.size() >= 3 && joined[1] == ':' &&
             std::isalpha(static_cast<unsigned char>(joined[0]))) {
    minimum = 3;
  }
  while (joined.size() > minimum && IsSeparator(goos, joined.back())) joined.pop_back();
  return joined;
}

std::string ParentPath(std::string_view goos, std::string_view path) {
  size_t end = path.size();
  while (end > 0 && !IsSeparator(goos, path[end - 1])) --end;
  if (end == 0) return ".";
  return JoinPath(goos, {path.substr(0, end)});
}

Result<std::string> Env::UserConfigDir() const {
  if (IsMac(GOOS)) {
    Result<std::string> home = HomeDir();
    if (!home) return home.error();
    return JoinPath(GOOS, {*home, "Library", "Application Support"});
  }
  if (IsWindows(GOOS)) {
    std::string appData = Getenv("APPDATA");
    if (appData.empty()) return Error("APPDATA is not set");
    return JoinPath(GOOS, {appData});
  }
  if (std::string xdg = Getenv("XDG_CONFIG_HOME"); !xdg.empty()) {
    // A relative folder would move with the working folder.
    if (xdg.front() != '/') return Error("path in $XDG_CONFIG_HOME is relative");
    return JoinPath(GOOS, {xdg});
  }
  Result<std::string> home = HomeDir();
  if (!home) return home.error();
  return JoinPath(GOOS, {*home, ".config"});
}

Result<std::string> Env::ConfigDir() const {
  Result<std::string> dir = UserConfigDir();
  if (!dir) return dir;
  return JoinPath(GOOS, {*dir, "obs-studio"});
}

Result<std::string> Env::GlobalIniPath() const {
  Result<std::string> dir = ConfigDir();
  if (!dir) return dir;
  return JoinPath(GOOS, {*dir, "global.ini"});
}

Result<std::string> Env::WebSocketConfigPath() const {
  Result<std::string> dir = ConfigDir();
  if (!dir) return dir;
  return JoinPath(GOOS, {*dir, "plugin_config", "obs-websocket", "config.json"});
}

std::string Env::FindOBS() const {
  std::vector<std::string> candidates;
  if (IsMac(GOOS)) {
    candidates.push_back("/Applications/OBS.app");
    if (Result<std::string> home = HomeDir()) {
      candidates.push_back(JoinPath(GOOS, {*home, "Applications", "OBS.app"}));
    }
  } else if (IsWindows(GOOS)) {
    for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
      if (std::string root = Getenv(variable); !root.empty()) {
        candidates.push_back(JoinPath(GOOS, {root, "obs-studio", "bin", "64bit", "obs64.exe"}));
      }
    }
    if (std::string local = Getenv("LOCALAPPDATA"); !local.empty()) {
      candidates.push_back(
          JoinPath(GOOS, {local, "Programs", "obs-studio", "bin", "64bit", "obs64.exe"}));
    }
  } else {
    Result<std::string> found = LookPath("obs");
    return found ? *found : std::string();
  }
  for (const std::string& candidate : candidates) {
    if (Stat(candidate)) return candidate;
  }
  return {};
}

bool Env::IsOBSRunning() const {
  ProcessCheck check = ProcessCheckFor(GOOS, User ? User() : std::string());
  Result<std::string> program = LookPath(check.Program);
  if (!program) return false;
  Result<CommandOutcome> outcome = Run({.Program = *program, .Args = check.Args});
  if (!outcome || outcome->ExitStatus != 0) return false;
  return !check.ByOutput ||
         Lowered(ConsoleTextToUtf8(outcome->Output)).find("obs64.exe") != std::string::npos;
}

Command Env::LaunchCommand(const std::string& path) const {
  if (IsMac(GOOS)) return {.Program = "open", .Args = {"-a", path}};
  Command command{.Program = path, .Args = {"--disable-shutdown-check"}};
  // OBS on Windows finds its data folders relative to the working folder.
  if (IsWindows(GOOS)) command.Dir = ParentPath(GOOS, path);
  return command;
}

}  // namespace nuvra::obsconfig
