// The WebSocket relay at "/obs": hands the caller's handshake on to OBS and
// then copies bytes both ways until either side closes.
#pragma once

#include <string>

#include "companion/server/http.h"

namespace nuvra::server {

boost::asio::awaitable<Reply> wsProxy(std::string target, const Incoming& in);

}  // namespace nuvra::server
