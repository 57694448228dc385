// Reading a request as the server takes it: the header from what a
// connection has buffered, then a body read into nothing (no route takes
// one), its chunked framing bounded so that no client can make the server
// hold any amount of it.
//
//   RequestParser parser;
//   if (ParseBuffered(parser, buffer) == http::error::need_more) ...read the rest of the header
//   if (!FramingIsSound(parser)) ...400
//   error_code drained = co_await DrainBody(stream, buffer, parser, 10s);
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <string_view>

#include "companion/server/http.h"

namespace nuvra::server {

using RequestParser = http::request_parser<DrainedBody>;

// Feeds the parser what the buffer already holds, up to the end of the
// header; need_more when the header is not complete yet.
boost::system::error_code ParseBuffered(RequestParser& parser, boost::beast::flat_buffer& buffer);

// A request that names a transfer coding other than a final "chunked" has
// no length that anyone can agree on; read as having no body, the body
// would be taken for the next request.
bool FramingIsSound(const RequestParser& parser);

// An HTTP/1.1 client waits for "100 Continue" before it sends the body.
bool WantsContinue(const RequestParser& parser);

// Whether `pending`, what the parser could not take yet (the rest of a
// chunk's size line, or the last chunk's line and the trailer so far), is
// already longer than a chunked body's framing may be.
bool FramingTooLong(std::string_view pending);

// Reads the rest of the request's body into nothing within the time-out:
// body_limit past the parser's limit, bad_chunk_extension for framing that
// is too long, partial_message when the client closes early.
boost::asio::awaitable<boost::system::error_code> DrainBody(
    boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
    std::chrono::steady_clock::duration timeout);

}  // namespace nuvra::server
