// SHA-256 of a text, as obs-websocket's login asks for it (FIPS 180-4).
//
//   std::array<std::uint8_t, 32> digest = Sha256("abc");  // ba7816bf…f20015ad
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace nuvra {

std::array<std::uint8_t, 32> Sha256(std::string_view text);

}  // namespace nuvra
