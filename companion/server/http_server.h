// The companion's HTTP/1.1 server: every connection is its own coroutine,
// a request's headers must arrive within the header time-out (counted from
// the connection's start, or from the first byte of a later request on a
// kept-alive connection), its body within the body time-out, an answer must
// be taken within the write time-out, and a kept-alive connection may stay
// quiet for the idle time-out. A relayed WebSocket is timed by the relay. The
// open connections are capped below the descriptor limit, so that no number
// of clients can leave the server without a descriptor to accept with, and
// each device gets a share of that cap, so that one client cannot take it
// all, while a quarter of it stays for this computer (see
// connection_table.h). Request bodies are read into nothing: no route takes
// one.
//
// Its parts, one role each, as in Beast's advanced server: listener.h
// accepts and admits, http_session.h serves one connection, body_reader.h
// reads what a request sends and response_writer.h writes what it gets.
//
//   net::io_context io;
//   Result<tcp::acceptor> listener = Listen(io, 8088);
//   Result<void> ended = Serve(io, *listener, Handler(options), ServerSettings{});
#pragma once

#include <boost/asio/io_context.hpp>

#include "companion/base/result.h"
#include "companion/server/http.h"
#include "companion/server/listener.h"
#include "companion/server/server_settings.h"

namespace nuvra::server {

// Serves connections from the listener until accepting fails for good,
// running the io_context on settings.threads threads, and returns why it
// stopped. Temporary accept failures (such as running out of file
// descriptors) are retried after a short pause.
Result<void> Serve(boost::asio::io_context& io, tcp::acceptor& listener, Route handler,
                   ServerSettings settings);

}  // namespace nuvra::server
