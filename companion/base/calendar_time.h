// The calendar-time calls of POSIX that Windows' C library names otherwise
// or lacks: gmtime_r, localtime_r, timegm and strptime, with the POSIX
// meanings, so callers write one version for every system.
//
//   std::tm utc{};
//   gmtime_r(&now, &utc);
#pragma once

#include <ctime>

#ifdef _WIN32
#include <iomanip>
#include <locale>
#include <sstream>

namespace nuvra {

inline std::tm* gmtime_r(const std::time_t* time, std::tm* out) {
  return ::gmtime_s(out, time) == 0 ? out : nullptr;
}

inline std::tm* localtime_r(const std::time_t* time, std::tm* out) {
  return ::localtime_s(out, time) == 0 ? out : nullptr;
}

inline std::time_t timegm(std::tm* utc) { return ::_mkgmtime(utc); }

// The C++ library reads the same fields; the classic locale keeps English
// day and month names whatever the user's settings are.
inline const char* strptime(const char* text, const char* format, std::tm* out) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> std::get_time(out, format);
  if (in.fail()) return nullptr;
  if (in.eof()) return text + std::char_traits<char>::length(text);
  return text + static_cast<std::size_t>(in.tellg());
}

}  // namespace nuvra
#endif
