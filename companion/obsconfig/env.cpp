/*
 * Works out where OBS keeps its settings and program, whether it runs and which command starts it,
 * for a platform chosen by name at run time. Facts about the computer come from the Env's hooks;
 * only the process lister is really run. The settings paths build on one another, from the user's
 * folder to OBS's folder to a file in it, and an error in the first step is handed on unchanged.
 * Paths are put together as text by the named platform's rules, so Windows paths come out right on
 * any system.
 */
#include "companion/obsconfig/env.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace nuvra::obsconfig {

namespace {

bool IsWindows(std::string_view platform) { return platform == "windows"; }
bool IsMac(std::string_view platform) { return platform == "darwin"; }

bool IsSeparator(std::string_view platform, char c) {
  return c == '/' || (IsWindows(platform) && c == '\\');
}

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The command that lists OBS's process, and how to read its answer.
struct ProcessCheck {
  std::string program;
  std::vector<std::string> args;
  bool byOutput;  // the answer is in the output, not in the exit status
};

// For user 1000 on Linux this gives "pgrep -u 1000 -x obs". An empty user leaves the user filter
// out, so anyone's OBS matches.
ProcessCheck ProcessCheckFor(std::string_view platform, const std::string& user) {
  if (IsWindows(platform)) {
    ProcessCheck check{"tasklist", {"/FI", "IMAGENAME eq obs64.exe"}, true};
    // tasklist lists only processes that pass all its /FI filters, so this narrows the first one.
    if (!user.empty()) check.args.insert(check.args.end(), {"/FI", "USERNAME eq " + user});
    check.args.push_back("/NH");
    return check;
  }
  ProcessCheck check{"pgrep", {}, false};
  if (!user.empty()) check.args = {"-u", user};
  // pgrep -x compares the process name exactly: the macOS program is "OBS".
  check.args.insert(check.args.end(), {"-x", IsMac(platform) ? "OBS" : "obs"});
  return check;
}

}  // namespace

std::string JoinPath(std::string_view platform, std::initializer_list<std::string_view> parts) {
  const char separator = IsWindows(platform) ? '\\' : '/';
  std::string joined;
  bool first = true;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    // Only the first non-empty part decides whether the result is absolute; a leading separator on
    // a later part merely collapses.
    if (first) {
      first = false;
      if (IsWindows(platform) && part.size() >= 2 && IsSeparator(platform, part[0]) &&
          IsSeparator(platform, part[1])) {
        joined = "\\\\";  // \\server\share stays a network path
      } else if (IsSeparator(platform, part[0])) {
        joined.push_back(separator);
      }
    }
    // A separator is added only after a character that is not one. After "/home/ann/", the part
    // "//x//" adds just "x/".
    for (char c : part) {
      if (!IsSeparator(platform, c)) {
        joined.push_back(c);
      } else if (!joined.empty() && !IsSeparator(platform, joined.back())) {
        joined.push_back(separator);
      }
    }
    if (!joined.empty() && !IsSeparator(platform, joined.back())) joined.push_back(separator);
  }
  // No trailing separator, unless the whole path is a root: "/", the "\\" of
  // a network path, or a drive's "C:\", which "C:" alone would not name.
  size_t minimum = 1;
  if (joined.starts_with("\\\\")) {
    minimum = 2;
  } else if (IsWindows(platform) && joined.size() >= 3 && joined[1] == ':' &&
             std::isalpha(static_cast<unsigned char>(joined[0]))) {
    minimum = 3;
  }
  while (joined.size() > minimum && IsSeparator(platform, joined.back())) joined.pop_back();
  return joined;
}

// Cuts after the last separator and lets JoinPath trim the rest: "/usr/bin/obs" becomes
// "/usr/bin/", then "/usr/bin", while "/obs" stays "/".
std::string ParentPath(std::string_view platform, std::string_view path) {
  size_t end = path.size();
  while (end > 0 && !IsSeparator(platform, path[end - 1])) --end;
  if (end == 0) return ".";
  return JoinPath(platform, {path.substr(0, end)});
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
    // Joining a single part still cleans it: separators become backslashes and a trailing one is
    // dropped.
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

// The candidates stand in order of preference, and the first that exists wins.
std::string Env::FindOBS() const {
  std::vector<std::string> candidates;
  if (IsMac(GOOS)) {
    candidates.push_back("/Applications/OBS.app");
    // Without a home folder only this candidate is dropped; the lookup goes on.
    if (Result<std::string> home = HomeDir()) {
      candidates.push_back(JoinPath(GOOS, {*home, "Applications", "OBS.app"}));
    }
  } else if (IsWindows(GOOS)) {
    // In a 32-bit process ProgramFiles names the x86 folder, and ProgramW6432 the 64-bit one.
    // Where two variables agree, the same path is just tried twice.
    for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
      // JoinPath drops empty parts, so an unset variable would otherwise give a path relative to
      // the working folder.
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
  // Calling an empty std::function throws, so a hook that is not set is treated as an unknown
  // user.
  ProcessCheck check = ProcessCheckFor(GOOS, currentUser ? currentUser() : std::string());
  Result<std::string> program = LookPath(check.program);
  if (!program) return false;
  Result<CommandOutcome> outcome = Run({.program = *program, .args = check.args});
  // pgrep exits with 1 when nothing matches, and a lister ended by a signal gives -1; both end
  // here.
  if (!outcome || outcome->exitStatus != 0) return false;
  // tasklist also exits with 0 when nothing matches and prints a notice instead, so the program
  // name must appear in its output, in any letter case.
  return !check.byOutput ||
         Lowered(ConsoleTextToUtf8(outcome->output)).find("obs64.exe") != std::string::npos;
}

Command Env::LaunchCommand(const std::string& path) const {
  // An .app is a folder, not a program that can be run directly, so macOS's open starts it.
  if (IsMac(GOOS)) return {.program = "open", .args = {"-a", path}};
  Command command{.program = path, .args = {"--disable-shutdown-check"}};
  // OBS on Windows finds its data folders relative to the working folder.
  if (IsWindows(GOOS)) command.dir = ParentPath(GOOS, path);
  return command;
}

}  // namespace nuvra::obsconfig
