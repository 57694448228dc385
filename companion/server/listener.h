// The server's listener: it binds the port, accepts, and admits each new
// connection to the connection table or closes it at once, then hands it to
// an HTTP session on one of the workers' io_contexts. It serves nothing
// itself.
//
//   Result<tcp::acceptor> listener = Listen(io, 8088);
//   net::co_spawn(io, AcceptConnections(*listener, {&io}, state), onStopped);
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "companion/base/result.h"
#include "companion/server/http.h"
#include "companion/server/http_session.h"

namespace nuvra::server {

// Listens on every local address at the port, IPv6 and IPv4 alike where the
// system allows. Port 0 lets the system choose.
Result<tcp::acceptor> Listen(boost::asio::io_context& io, int port);

// Accepts until accepting fails for good, and says why. Temporary failures
// (such as running out of file descriptors) are retried after a pause that
// doubles up to a second. The workers take the connections in turn: a
// context run by a single thread needs no strand to keep a connection's
// steps in order, and no two threads contend for one queue.
boost::asio::awaitable<Error> AcceptConnections(tcp::acceptor& listener,
                                                std::vector<boost::asio::io_context*> workers,
                                                std::shared_ptr<const ServerState> state);

// What the connections may hold: the descriptor limit less what is open now
// (logs, event loops, the listener) and a reserve for the files, commands
// and interface lists that requests open for a moment. Unbounded on
// Windows, whose sockets are handles limited only by memory.
std::size_t DescriptorCap();

}  // namespace nuvra::server
