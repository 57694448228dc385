// The WebSocket relay at "/obs": hands the caller's handshake on to OBS and
// then copies bytes both ways until either side closes.
//
//   Route obs = [&](const Incoming& in) { return wsProxy(options.OBSAddr, in); };
#pragma once

#include <string>

#include "companion/server/http.h"

namespace nuvra::server {

// Dials the target (5 s time-out) and answers 400 or 502 on failure; on
// success the Takeover forwards the rewritten handshake and relays both ways.
boost::asio::awaitable<Reply> wsProxy(std::string target, const Incoming& in);

// Copies readAhead and then everything the source sends to the destination,
// as it arrives, until either fails or ends; then closes both sockets.
boost::asio::awaitable<void> pipe(tcp::socket& destination, tcp::socket& source,
                                  std::string readAhead);

}  // namespace nuvra::server
