// The Env of the computer we run on: its system's name and its own lookups.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "companion/base/format.h"
#include "companion/base/platform.h"
#include "companion/obsconfig/env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nuvra::obsconfig {

namespace {

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty list gives one empty piece.
// The callers decide what an empty piece means. At the last piece, end - start is a huge count,
// which substr cuts to what is left.
std::vector<std::string> Split(const std::string& list, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(separator, start);
    pieces.push_back(list.substr(start, end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

Error NotFound(const std::string& name) {
  return Error("executable file \"" + name + "\" not found in the search path",
               std::make_error_code(std::errc::no_such_file_or_directory));
}

#ifdef _WIN32

// Goes through u8string because a path built from a plain std::string is read in the system's code
// page on Windows, which would garble UTF-8 names.
std::filesystem::path NativePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string Utf8(const std::wstring& text) {
  std::u8string utf8 = std::filesystem::path(text).u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string Getenv(const std::string& name) {
  std::wstring wideName = NativePath(name).wstring();
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  // The first call's size counts the closing zero, the second call's length does not: "C:\Users"
  // gives 9, then 8. The resize drops that zero.
  value.resize(length);
  return Utf8(value);
}

Result<std::string> HomeDir() {
  std::string home = Getenv("USERPROFILE");
  if (home.empty()) return Error("USERPROFILE is not set");
  return home;
}

Result<void> Stat(const std::string& path) {
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(NativePath(path), code);
  if (code) return Errorf("stat %s: %w", path, Error::FromCode(code));
  // A missing path can come back as a status without an error code, so it is tested separately.
  if (!std::filesystem::exists(status)) {
    return Error("stat " + path + ": not found",
                 std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return {};
}

std::string User() {
  const std::string name = Getenv("USERNAME");
  const std::string domain = Getenv("USERDOMAIN");
  if (name.empty() || domain.empty()) return name;
  return domain + "\\" + name;
}

bool IsProgram(const std::string& path) {
  std::error_code code;
  return std::filesystem::is_regular_file(NativePath(path), code);
}

Result<std::string> LookPath(const std::string& name) {
  // The empty extension comes first, so a name that already has its extension is found as given.
  std::vector<std::string> extensions = {""};
  std::string pathext = Getenv("PATHEXT");
  for (const std::string& ext : Split(pathext.empty() ? ".COM;.EXE;.BAT;.CMD" : pathext, ';')) {
    if (!ext.empty()) extensions.push_back(ext);
  }
  auto firstIn = [&](const std::string& base) -> std::string {
    for (const std::string& ext : extensions) {
      // Every extension is tried in one folder before the next folder, so a .CMD in an earlier
      // folder wins over an .EXE in a later one.
      if (IsProgram(base + ext)) return base + ext;
    }
    return {};
  };
  if (name.find_first_of("/\\:") != std::string::npos) {
    if (std::string found = firstIn(name); !found.empty()) return found;
    return NotFound(name);
  }
  for (const std::string& dir : Split(Getenv("PATH"), ';')) {
    // Empty entries are skipped here, while the search for other systems takes them as the working
    // folder.
    if (dir.empty()) continue;
    if (std::string found = firstIn(JoinPath("windows", {dir, name})); !found.empty()) return found;
  }
  return NotFound(name);
}

#else

std::string Getenv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

Result<std::string> HomeDir() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
#ifndef __APPLE__
  // Services and sudo may run us without HOME; the account database still knows.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the account has no entry, and then leaves `found` null. The
  // strings of the entry lie in `buffer`, so the folder is copied out before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::string(found->pw_dir);
  }
#endif
  return Error("HOME is not set");
}

Result<void> Stat(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return Errorf("stat %s: %w", path, Error::FromErrno());
  return {};
}

// pgrep -u matches the effective user id.
std::string User() { return std::to_string(geteuid()); }

bool IsProgram(const std::string& path) {
  struct stat info;
  // Folders carry execute bits too, hence the test for a regular file. Any one of the three
  // execute bits is enough.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (IsProgram(name)) return name;
    return NotFound(name);
  }
  for (const std::string& entry : Split(Getenv("PATH"), ':')) {
    // An empty entry is the working folder, as for the shell.
    const std::string_view dir = entry.empty() ? std::string_view(".") : std::string_view(entry);
    // For PATH "/usr/bin::/bin" this looks in /usr/bin, the working folder and /bin, in that
    // order, and the first match wins.
    std::string candidate = JoinPath(kSystemPlatform, {dir, name});
    if (IsProgram(candidate)) return candidate;
  }
  return NotFound(name);
}

#endif

}  // namespace

// Both platform branches define these five functions with the same signatures, so a change to one
// signature has to be made in both. Designated initializers must keep the order in which Env
// declares its fields.
Env SystemEnv() {
  return Env{.GOOS = std::string(kSystemPlatform),
             .Getenv = Getenv,
             .HomeDir = HomeDir,
             .Stat = Stat,
             .LookPath = LookPath,
             .currentUser = User};
}

}  // namespace nuvra::obsconfig
