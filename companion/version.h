// The companion's name and version, and the name of the processor
// architecture it was built for, as the start-up log line spells it ("amd64").
#pragma once

#include <string_view>

namespace nuvra {

inline constexpr std::string_view kProductName = "Nuvra Live";
inline constexpr std::string_view kVersion = "1.0.0";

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
