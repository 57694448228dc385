// The WebSocket relay at "/obs": hands the caller's handshake on to OBS and
// then copies bytes both ways. A side that closes its sending half has that
// passed on, and the other direction goes on until it ends too; an error or
// a reset on either side closes both.
//
//   Route obs = [&](const Incoming& in) { return wsProxy(options.OBSAddr, in); };
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "companion/server/http.h"

namespace nuvra::server {

// Dials the target (5 s time-out) and answers 400 or 502 on failure, 429
// when the caller's device has too many relays that have not logged in to
// OBS, 503 when no descriptor is free for the connection to OBS; on success
// the Takeover forwards the rewritten handshake and relays both ways. A
// relay on which OBS has not let the caller in `loginLimit` after the
// upgrade is closed. Who may ask is the router's to settle.
boost::asio::awaitable<Reply> wsProxy(
    std::string target, const Incoming& in,
    std::chrono::steady_clock::duration loginLimit = std::chrono::seconds(30));

enum class PipeEnd {
  Finished,  // the source sent all it had; the destination's sending half is shut
  Failed,    // reading or writing failed
};

// Copies readAhead and then everything the source sends to the destination,
// as it arrives, until the source finishes or either side fails. Closes
// neither socket: the other direction may still be using both. `watch`, if
// set, sees the bytes before they are sent, until it answers false.
boost::asio::awaitable<PipeEnd> Pipe(tcp::socket& destination, tcp::socket& source,
                                     std::string readAhead,
                                     std::function<bool(std::string_view)> watch = {});

}  // namespace nuvra::server
