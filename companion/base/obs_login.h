// Where the companion reaches OBS's WebSocket server on this computer, and
// with which password: what the OBS parts log in with, what the relay dials
// and what the API hands out.
//
//   OBSLogin login{.port = 4455, .password = "secret"};  // ws://127.0.0.1:4455
#pragma once

#include <string>

namespace nuvra {

struct OBSLogin {
  int port = 0;          // at 127.0.0.1
  std::string password;  // possibly empty
  bool operator==(const OBSLogin&) const = default;
};

}  // namespace nuvra
