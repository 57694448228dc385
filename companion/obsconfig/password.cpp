#include "companion/obsconfig/password.h"

#include <algorithm>
#include <array>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#ifdef _MSC_VER
#pragma comment(lib, "bcrypt")
#endif
#elif defined(__linux__)
#include <sys/random.h>

#include <cerrno>
#else
#include <unistd.h>
#ifdef __APPLE__
// macOS declares getentropy here, the BSDs in unistd.h.
#include <sys/random.h>
#endif

#include <cerrno>
#endif

#include "companion/base/format.h"

namespace nuvra::obsconfig {

namespace {

Result<void> SystemRandom(std::span<uint8_t> buffer) {
#if defined(_WIN32)
  NTSTATUS status = BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(buffer.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return Error("the system's random source failed");
  return {};
#elif defined(__linux__)
  while (!buffer.empty()) {
    ssize_t n = getrandom(buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("the system's random source failed: %w", Error::FromErrno());
    }
    buffer = buffer.subspan(static_cast<size_t>(n));
  }
  return {};
#else
  // getentropy gives at most 256 bytes per call.
  while (!buffer.empty()) {
    size_t chunk = std::min<size_t>(buffer.size(), 256);
    if (getentropy(buffer.data(), chunk) != 0) {
      return Errorf("the system's random source failed: %w", Error::FromErrno());
    }
    buffer = buffer.subspan(chunk);
  }
  return {};
#endif
}

// The largest multiple of the alphabet's size that fits in a byte: bytes at or
// above it are drawn again, so every character has the same number of bytes
// that pick it.
constexpr unsigned kUnbiasedLimit = 256 / kPasswordAlphabet.size() * kPasswordAlphabet.size();

}  // namespace

Result<std::string> NewPasswordFrom(const RandomSource& source, size_t n) {
  std::string password;
  password.reserve(n);
  std::array<uint8_t, 64> bytes;
  while (password.size() < n) {
    if (Result<void> filled = source(bytes); !filled) return filled.error();
    for (uint8_t byte : bytes) {
      if (byte >= kUnbiasedLimit) continue;
      password.push_back(kPasswordAlphabet[byte % kPasswordAlphabet.size()]);
      if (password.size() == n) break;
    }
  }
  return password;
}

Result<std::string> NewPassword(size_t n) { return NewPasswordFrom(SystemRandom, n); }

}  // namespace nuvra::obsconfig
