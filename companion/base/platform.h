// The names of the system and processor architecture this program was built
// for, spelled as the start-up log line and Env's GOOS spell them ("linux",
// "amd64").
#pragma once

#include <string_view>

namespace nuvra {

#if defined(_WIN32)
inline constexpr std::string_view kSystemPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kSystemPlatform = "darwin";
#elif defined(__linux__)
inline constexpr std::string_view kSystemPlatform = "linux";
#elif defined(__FreeBSD__)
inline constexpr std::string_view kSystemPlatform = "freebsd";
#elif defined(__OpenBSD__)
inline constexpr std::string_view kSystemPlatform = "openbsd";
#elif defined(__NetBSD__)
inline constexpr std::string_view kSystemPlatform = "netbsd";
#else
inline constexpr std::string_view kSystemPlatform = "unix";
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
