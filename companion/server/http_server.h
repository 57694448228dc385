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
//   net::io_context io;
//   Result<tcp::acceptor> listener = Listen(io, 8088);
//   Result<void> ended = Serve(io, *listener, Handler(options), ServerSettings{});
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "companion/base/result.h"
#include "companion/server/connection_table.h"
#include "companion/server/http.h"

namespace nuvra::server {

struct ServerSettings {
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration bodyTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(60);
  // Descriptors the connections may hold together; a connection handed over
  // to the relay holds two. Zero: what the descriptor limit leaves after
  // those open when serving starts and a reserve for files and commands.
  std::size_t connectionDescriptors = 0;
  // What the connections of one device (an IPv4 address, an IPv6 /64) may
  // hold of those; zero: a quarter of them. Another quarter is kept for
  // callers on this computer.
  std::size_t descriptorsPerDevice = 0;
  // How fast a device on the network may open connections; those beyond
  // are closed at once. Callers on this computer are not limited.
  ConnectionRate newConnections{.burst = 64, .perSecond = 32};
  // Larger headers are answered with 431; this bounds each connection's memory.
  std::uint32_t headerLimit = 64 * 1024;
  // Larger bodies are answered with 413; smaller ones are read and dropped.
  std::uint64_t bodyLimit = 1024 * 1024;
  unsigned threads = 2;
  // Where failures inside a route are reported; may be empty.
  std::function<void(const std::string&)> logError;
};

// Listens on every local address at the port, IPv6 and IPv4 alike where the
// system allows. Port 0 lets the system choose.
Result<tcp::acceptor> Listen(boost::asio::io_context& io, int port);

// Serves connections from the listener until accepting fails for good,
// running the io_context on settings.threads threads, and returns why it
// stopped. Temporary accept failures (such as running out of file
// descriptors) are retried after a short pause.
Result<void> Serve(boost::asio::io_context& io, tcp::acceptor& listener, Route handler,
                   ServerSettings settings);

}  // namespace nuvra::server
