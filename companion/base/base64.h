// Base64 in the standard alphabet with padding (RFC 4648 §4), the form
// obs-websocket's login and OBS's screenshot data addresses use.
//
//   Base64Encode(bytes of "hi!") == "aGkh"
//   Base64Decode("aGk=") == "hi"; Base64Decode("a*") == std::nullopt
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvra {

std::string Base64Encode(std::span<const std::uint8_t> bytes);

// The bytes up to the first "=", which ends the text; nothing when a
// character before it is outside the alphabet.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace nuvra
