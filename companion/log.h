// The companion's one log: "2026/12/31 14:05:09 message", written whole to
// the log file (once setupLog has opened it) and then to standard error,
// from any thread.
//
//   Log("port %d busy, assuming Nuvra Live is already running: %v", port, error);
//   Fatal("cannot find OBS settings folder: %v", error);  // exits with status 1
#pragma once

#include <string>
#include <string_view>

#include "companion/base/format.h"

namespace nuvra {

// Opens "NuvraLive/nuvra-live.log" in the user's configuration folder for
// appending, without emptying it, and logs the version line on standard
// error: a copy that finds the port taken adds only its busy-port line to
// the running copy's log. Any failure leaves the log on standard error alone.
void setupLog();

// Empties the log for this run and writes the version line into it. Only the
// copy that took the port calls it, so a second copy on the same port never
// wipes the first one's log; and a log that a copy on another port still
// writes is left to it: this copy then logs to "nuvra-live-<port>.log" in the
// same folder.
void StartRunLog(int port);

// "YYYY/MM/DD hh:mm:ss " in local time.
std::string LogTimestamp();

void LogLine(std::string_view message);
// For other programs' output: written to the log file alone, since the
// terminal is for the companion's own lines; to standard error only while
// there is no log file.
void LogToFile(std::string_view message);
[[noreturn]] void FatalLine(std::string_view message);

template <class... Args>
void Log(std::string_view format, const Args&... args) {
  LogLine(Sprintf(format, args...));
}

// Logs the line and ends the process with exit status 1.
template <class... Args>
[[noreturn]] void Fatal(std::string_view format, const Args&... args) {
  FatalLine(Sprintf(format, args...));
}

}  // namespace nuvra
