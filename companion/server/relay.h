// The WebSocket relay at "/obs": hands the caller's handshake on to OBS and
// then copies bytes both ways. A side that closes its sending half has that
// passed on, and the other direction goes on until it ends too; an error or
// a reset on either side closes both.
//
//   Route obs = [&](const Incoming& in) { return wsProxy(options.OBSAddr, in); };
#pragma once

#include <string>

#include "companion/server/http.h"

namespace nuvra::server {

// Dials the target (5 s time-out) and answers 400 or 502 on failure; on
// success the Takeover forwards the rewritten handshake and relays both ways.
boost::asio::awaitable<Reply> wsProxy(std::string target, const Incoming& in);

enum class PipeEnd {
  Finished,  // the source sent all it had; the destination's sending half is shut
  Failed,    // reading or writing failed
};

// Copies readAhead and then everything the source sends to the destination,
// as it arrives, until the source finishes or either side fails. Closes
// neither socket: the other direction may still be using both.
boost::asio::awaitable<PipeEnd> pipe(tcp::socket& destination, tcp::socket& source,
                                     std::string readAhead);

}  // namespace nuvra::server
