/*
 * Asks a local port for "/api/info" over HTTP and judges the answer. NuvraLiveAnswers runs the
 * coroutine AskInfo on an event loop of its own in the calling thread, and AskInfo passes the body
 * to IsNuvraLiveInfo. A failure at any step ends as false, and the loop's time limit is the only
 * one there is.
 */
#include "companion/running_copy.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <string>

#include "companion/base/version.h"

namespace nuvra {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = net::ip::tcp;
// Errors come back as the first tuple element instead of being thrown.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Far above any "/api/info" answer; another server's endless answer stops here.
constexpr std::uint64_t kBodyLimit = 64 * 1024;

// A missing key and a value of another kind both give false.
bool Holds(const json::object& record, std::string_view key, json::kind kind) {
  const json::value* value = record.if_contains(key);
  return value && value->kind() == kind;
}

net::awaitable<bool> AskInfo(int port) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  const tcp::endpoint target(net::ip::make_address_v4("127.0.0.1"),
                             static_cast<unsigned short>(port));
  auto [connectError] = co_await stream.async_connect(target, kTuple);
  if (connectError) co_return false;
  http::request<http::empty_body> request(http::verb::get, "/api/info", 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::connection, "close");
  auto [writeError, written] = co_await http::async_write(stream, request, kTuple);
  if (writeError) co_return false;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A longer body makes the read below end with an error, and so with false.
  parser.body_limit(kBodyLimit);
  auto [readError, read] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (readError) co_return false;
  const auto& response = parser.get();
  co_return response.result() == http::status::ok&& IsNuvraLiveInfo(response.body());
}

}  // namespace

bool IsNuvraLiveInfo(std::string_view body) {
  boost::system::error_code error;
  const json::value info = json::parse(body, error);
  if (error || !info.is_object()) return false;
  const json::object& record = info.as_object();
  // When present, the name alone decides; the shape is not looked at.
  if (const json::value* product = record.if_contains("product")) {
    return product->is_string() && product->get_string() == kProductName;
  }
  // "panelUrls" may be null or a list, so only its presence counts.
  return Holds(record, "version", json::kind::string) &&
         Holds(record, "obsFound", json::kind::bool_) &&
         Holds(record, "obsRunning", json::kind::bool_) &&
         Holds(record, "restartObs", json::kind::bool_) &&
         Holds(record, "platform", json::kind::string) && record.contains("panelUrls");
}

bool NuvraLiveAnswers(int port, std::chrono::steady_clock::duration timeout) {
  // Declared before the loop, so the callback's reference outlives it.
  bool answered = false;
  // Ending the loop unfinished drops the request and its connection with it.
  net::io_context io;
  net::co_spawn(io, AskInfo(port), [&](std::exception_ptr failure, bool isNuvraLive) {
    answered = !failure && isNuvraLive;
    io.stop();
  });
  // Returns when the callback stops the loop or when time is up; in the latter case `answered` is
  // still false.
  io.run_for(timeout);
  return answered;
}

}  // namespace nuvra
