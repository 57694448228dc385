#include "companion/log.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#else
#include <sys/file.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "companion/base/calendar_time.h"
#include "companion/base/platform.h"
#include "companion/base/version.h"
#include "companion/obsconfig/env.h"
#include "companion/obsconfig/files.h"

namespace nuvra {
namespace {

std::mutex logMutex;
int logFile = -1;         // guarded by logMutex
std::string logFolder;    // guarded by logMutex
std::string versionLine;  // guarded by logMutex

// A lock that every copy takes on the log it writes, so a copy can tell
// whether another one is writing the same file.
bool LockAlone(int fd) {
#ifdef _WIN32
  // Windows' locks keep others from writing the bytes they cover: this one
  // covers a byte at 64 GiB, far past any log's end, which no write reaches.
  OVERLAPPED farPastTheEnd{};
  farPastTheEnd.OffsetHigh = 16;
  return LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &farPastTheEnd) != 0;
#else
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
#endif
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Opens the log for appending, created with mode 0644 and kept from the
// programs we start.
int OpenLogFile(const std::string& path) {
#ifdef _WIN32
  // The path is UTF-8, which Windows' narrow calls would read in the ANSI
  // code page; binary, so lines end in a line feed as everywhere else.
  const std::filesystem::path native(std::u8string(path.begin(), path.end()));
  return ::_wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_NOINHERIT | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
#endif
}

}  // namespace

std::string LogTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

namespace {

std::string TimedLine(std::string_view message) {
  std::string line = LogTimestamp();
  line += message;
  if (line.back() != '\n') line += '\n';
  return line;
}

}  // namespace

void LogLine(std::string_view message) {
  const std::string line = TimedLine(message);
  std::lock_guard lock(logMutex);
  if (logFile >= 0) WriteAll(logFile, line);
  WriteAll(STDERR_FILENO, line);
}

void LogToFile(std::string_view message) {
  const std::string line = TimedLine(message);
  std::lock_guard lock(logMutex);
  WriteAll(logFile >= 0 ? logFile : STDERR_FILENO, line);
}

void FatalLine(std::string_view message) {
  LogLine(message);
  // Whatever the banner left in the stdout buffer still belongs to the user.
  std::fflush(nullptr);
  // Other threads may still be serving; _Exit skips destructors they rely on.
  std::_Exit(1);
}

void setupLog() {
  const obsconfig::Env env = obsconfig::SystemEnv();
  Result<std::string> configDir = env.UserConfigDir();
  if (!configDir) return;
  const std::string folder = obsconfig::JoinPath(env.GOOS, {*configDir, "NuvraLive"});
  if (!obsconfig::MakeDirs(folder)) return;
  const std::string file = obsconfig::JoinPath(env.GOOS, {folder, "nuvra-live.log"});
  // Appending: lines of two copies writing at once never overwrite each
  // other, and emptying the file never leaves the other's writes behind a gap.
  const int fd = OpenLogFile(file);
  if (fd < 0) return;
  std::lock_guard lock(logMutex);
  if (logFile >= 0) ::close(logFile);
  logFile = fd;
  logFolder = folder;
  // The file gets this line once this copy has taken the port.
  versionLine = LogTimestamp() +
                Sprintf("Nuvra Live %s on %s/%s\n", kVersion, kSystemPlatform, kArchitecture);
  WriteAll(STDERR_FILENO, versionLine);
}

void StartRunLog(int port) {
  std::lock_guard lock(logMutex);
  if (logFile < 0) return;
  // The lock lasts as long as the descriptor, that is the whole run, and the
  // system drops it however the process ends.
  bool alone = LockAlone(logFile);
  if (!alone) {
    // Another copy, serving another port, writes this log and keeps it.
    const int own = OpenLogFile(
        obsconfig::JoinPath(kSystemPlatform, {logFolder, Sprintf("nuvra-live-%d.log", port)}));
    if (own >= 0) {
      ::close(logFile);
      logFile = own;
      alone = LockAlone(own);
    }
  }
  // Only a log this copy holds alone may be emptied; a shared one takes this
  // run's lines after the others', and a log that cannot be emptied after
  // the last run's.
  if (alone) {
    [[maybe_unused]] const int emptied = ::ftruncate(logFile, 0);
  }
  WriteAll(logFile, versionLine);
}

}  // namespace nuvra
