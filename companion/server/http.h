// The types every route shares: what a route sees of a request, and what it
// gives back, an answer or a take-over of the connection (the relay); and
// the plain-text error answer every route may give.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <string>
#include <variant>

namespace nuvra::server {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// A plain-text error answer: the status, the message and a line feed.
Response ErrorResponse(http::status status, std::string_view message, unsigned version = 11);

struct Incoming {
  const Request& request;
  tcp::endpoint peer;  // the TCP peer, never a forwarding header
};

// Ends the HTTP exchange: the connection loop hands over the caller's socket
// together with the bytes it had already read beyond the request's headers.
struct Takeover {
  std::function<boost::asio::awaitable<void>(tcp::socket caller, std::string readAhead)> run;
};

using Reply = std::variant<Response, Takeover>;
using Route = std::function<boost::asio::awaitable<Reply>(const Incoming&)>;

}  // namespace nuvra::server
