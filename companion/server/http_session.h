// One HTTP connection from its first byte to its close: it owns its stream,
// whose timer times every step, and the buffer that carries read-ahead from
// one request to the next. It reads a request, refuses what cannot be
// served (oversized headers or bodies, a doubtful Host or framing), drains
// the body, asks the route, and writes the answer or hands the socket over;
// then waits for the next request on a kept-alive connection. Its slot in
// the connection table says at each step whether it may be closed to make
// room for a newcomer.
//
//   net::co_spawn(executor, ServeConnection(std::move(socket), peer, state, slot, reclaim),
//                 ReportFailure);
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <memory>
#include <string>

#include "companion/server/connection_table.h"
#include "companion/server/http.h"
#include "companion/server/server_settings.h"

namespace nuvra::server {

// What every connection of one server shares.
struct ServerState {
  Route handler;
  ServerSettings settings;
  std::unique_ptr<ConnectionTable> connections;
};

// Where a reclaim finds the connection's stream; touched only on the
// connection's own thread, so a close posted there never meets a stream
// that is gone.
struct ReclaimTarget {
  boost::beast::tcp_stream* stream = nullptr;
};

// Reports a failure through the settings' logError, if there is one.
void Report(const ServerState& state, const std::string& message);

// Serves the connection until it ends; the slot must come from
// state.connections, and the reclaim target is the one its reclaimer closes.
boost::asio::awaitable<void> ServeConnection(tcp::socket socket, tcp::endpoint peer,
                                             std::shared_ptr<const ServerState> state,
                                             std::shared_ptr<ConnectionSlot> slot,
                                             std::shared_ptr<ReclaimTarget> reclaim);

}  // namespace nuvra::server
