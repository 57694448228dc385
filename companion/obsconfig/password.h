// Private passwords for OBS's WebSocket server, from the system's secure
// random source, in letters and digits that cannot be mistaken for each other
// when read off a screen (no i, l, o, I, L, O, 0 or 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "companion/base/result.h"

namespace nuvra::obsconfig {

inline constexpr std::string_view kPasswordAlphabet =
    "abcdefghjkmnpqrstuvwxyzABCDEFGHJKMNPQRSTUVWXYZ23456789";

// n characters, each drawn with equal probability from the alphabet. Fails
// only when the system's random source does.
Result<std::string> NewPassword(size_t n);

// Fills the buffer with random bytes.
using RandomSource = std::function<Result<void>(std::span<uint8_t>)>;

// NewPassword over the given source of bytes. Bytes that would make some
// characters likelier than others are drawn again.
Result<std::string> NewPasswordFrom(const RandomSource& source, size_t n);

}  // namespace nuvra::obsconfig
