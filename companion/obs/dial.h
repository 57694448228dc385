// The one way the companion reaches OBS's WebSocket server: a connection to
// 127.0.0.1 at OBS's port, kept from the programs the companion starts, and
// the WebSocket handshake with obs-websocket's JSON subprotocol.
//
//   OBSSocket ws(executor);
//   beast::get_lowest_layer(ws).expires_after(5s);  // the caller's time-out, if any
//   if (boost::system::error_code failed = co_await DialOBS(ws, 4455)) ...
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/error_code.hpp>

namespace nuvra {

using OBSSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// The first failure of the connect or the handshake; none once OBS's server
// has switched to WebSocket and its Hello is next to read.
boost::asio::awaitable<boost::system::error_code> DialOBS(OBSSocket& ws, int port);

}  // namespace nuvra
