/*
 * Brings the caller's socket to an open WebSocket in a fixed order: open and mark it, connect,
 * then shake hands. Connect and handshake errors come back as values through as_tuple instead of
 * being thrown, and the first one ends the coroutine as its result. The caller owns ws, held here
 * by reference, and must keep it alive until the coroutine ends.
 */
#include "companion/obs/dial.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <string>

#include "companion/base/private_handle.h"

namespace nuvra {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

net::awaitable<boost::system::error_code> DialOBS(OBSSocket& ws, int port) {
  constexpr auto kTuple = net::as_tuple(net::use_awaitable);
  beast::tcp_stream& stream = beast::get_lowest_layer(ws);
  const net::ip::tcp::endpoint obs(net::ip::make_address_v4("127.0.0.1"),
                                   static_cast<unsigned short>(port));
  // Opened here rather than by the connect, so that it is marked before any
  // program we start could inherit it.
  boost::system::error_code openError;
  stream.socket().open(obs.protocol(), openError);
  if (!openError) KeepFromChildren(stream.socket().native_handle());
  auto [connectError] = co_await stream.async_connect(obs, kTuple);
  if (connectError) co_return connectError;
  // Must be set before the handshake, because the decorator runs on the upgrade request that the
  // handshake sends.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
  }));
  auto [handshakeError] =
      co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/", kTuple);
  co_return handshakeError;
}

}  // namespace nuvra
