/*
 * Builds streams as OBS would send them, an upgrade answer followed by hand-made WebSocket frames,
 * and checks the outcome IdentifyWatch reaches. Each stream goes to one watch in a single piece
 * and to another byte by byte, so the header search and the frame parsing are also tested with
 * their markers and lengths split between calls.
 */
#include "companion/server/identify_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvra::server {
namespace {

using Outcome = IdentifyWatch::Outcome;

constexpr std::string_view kUpgraded =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: x\r\n\r\n";

// An unmasked frame as OBS sends it: FIN, the opcode, the payload.
std::string Frame(unsigned opcode, std::size_t size) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  // The payload length takes the shortest of three forms: 40 fits in the second byte itself, 300
  // becomes 126 then 0x01 0x2C, and 70000 becomes 127 then eight bytes, highest first.
  if (size < 126) {
    frame += static_cast<char>(size);
  } else if (size < 65536) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
  }
  return frame + std::string(size, 'x');
}

const std::string kHello = Frame(0x1, 200);

TEST(IdentifyWatch, TellsFromWhatOBSSends) {
  struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome;
  };
  // Bytes after the deciding ones must not change the outcome: the text frame behind the Close
  // still yields Never. The 9000 filler bytes pass the 8 KiB header limit without a blank line.
  const Case kCases[] = {
      {"Hello alone", std::string(kUpgraded) + kHello, Outcome::Pending},
      {"Identified after Hello", std::string(kUpgraded) + kHello + Frame(0x1, 40),
       Outcome::Identified},
      {"binary messages (msgpack)", std::string(kUpgraded) + Frame(0x2, 300) + Frame(0x2, 20),
       Outcome::Identified},
      {"a long Hello", std::string(kUpgraded) + Frame(0x1, 70000) + Frame(0x1, 40),
       Outcome::Identified},
      {"a ping is no message", std::string(kUpgraded) + kHello + Frame(0x9, 0), Outcome::Pending},
      {"the login failed", std::string(kUpgraded) + kHello + Frame(0x8, 2) + Frame(0x1, 1),
       Outcome::Never},
      {"upgrade refused",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\nno" + kHello + Frame(0x1, 1),
       Outcome::Never},
      {"an endless header", "HTTP/1.1 101 Switching Protocols\r\nX: " + std::string(9000, 'a'),
       Outcome::Never},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IdentifyWatch whole;
    EXPECT_EQ(whole.Feed(c.bytes), c.outcome);
    // However the bytes are cut into reads.
    IdentifyWatch bytewise;
    Outcome last = Outcome::Pending;
    for (const char byte : c.bytes) last = bytewise.Feed(std::string_view(&byte, 1));
    EXPECT_EQ(last, c.outcome);
  }
}

}  // namespace
}  // namespace nuvra::server
