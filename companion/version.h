// The companion's name and version, and the names of the platform it was
// built for, spelled the way OBS users see them in logs ("linux", "amd64").
#pragma once

#include <string_view>

namespace nuvra {

inline constexpr std::string_view kProductName = "Nuvra Live";
inline constexpr std::string_view kVersion = "1.0.0";

#if defined(__APPLE__)
inline constexpr std::string_view kOperatingSystem = "darwin";
#elif defined(_WIN32)
inline constexpr std::string_view kOperatingSystem = "windows";
#elif defined(__linux__)
inline constexpr std::string_view kOperatingSystem = "linux";
#elif defined(__FreeBSD__)
inline constexpr std::string_view kOperatingSystem = "freebsd";
#else
inline constexpr std::string_view kOperatingSystem = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArchitecture = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArchitecture = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kArchitecture = "386";
#elif defined(__arm__)
inline constexpr std::string_view kArchitecture = "arm";
#else
inline constexpr std::string_view kArchitecture = "unknown";
#endif

}  // namespace nuvra
