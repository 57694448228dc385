/*
 * Parses a request in two phases over one shared buffer: the header from bytes already there, then
 * the body, read from the stream and discarded. ParseBuffered must finish the header before the
 * framing checks can judge it and DrainBody can run. Unparsed bytes stay in the buffer between
 * calls.
 */
#include "companion/server/body_reader.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvra::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// A chunked body's size lines, extensions and trailer are buffered until
// their end arrives; bounded, or one client could make the server hold any
// amount of them.
constexpr std::size_t kFramingLineLimit = 4 * 1024;
constexpr std::size_t kTrailerLimit = 16 * 1024;
constexpr std::size_t kDrainReadSize = 16 * 1024;

}  // namespace

// Without eager parsing the parser stops after the header, leaving body bytes in the buffer for
// DrainBody.
error_code ParseBuffered(RequestParser& parser, beast::flat_buffer& buffer) {
  parser.eager(false);
  error_code error;
  while (!parser.is_header_done()) {
    if (buffer.size() == 0) return http::error::need_more;
    const std::size_t used = parser.put(buffer.data(), error);
    buffer.consume(used);
    if (error) return error;
    if (used == 0) return http::error::need_more;
  }
  return {};
}

bool WantsContinue(const RequestParser& parser) {
  const auto& header = parser.get();
  return header.version() >= 11 && beast::iequals(header[http::field::expect], "100-continue");
}

bool FramingIsSound(const RequestParser& parser) {
  return parser.get().count(http::field::transfer_encoding) == 0 || parser.chunked();
}

bool FramingTooLong(std::string_view pending) {
  // The line break that ends the previous chunk's data.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  if (pending.size() > kFramingLineLimit + kTrailerLimit) return true;
  for (;;) {
    const std::size_t end = pending.find("\r\n");
    // Without a line break, end is npos and the minimum is the unfinished line's length: 5000
    // pending bytes exceed 4096 and fail, while a line of exactly 4096 passes.
    if (std::min(end, pending.size()) > kFramingLineLimit) return true;
    if (end == std::string_view::npos) return false;
    pending.remove_prefix(end + 2);
  }
}

net::awaitable<error_code> DrainBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     RequestParser& parser,
                                     std::chrono::steady_clock::duration timeout) {
  parser.eager(true);
  // Set once, before the loop, so the deadline covers the whole body and a slow trickle cannot
  // extend it.
  stream.expires_after(timeout);
  error_code error;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      if (parser.is_done()) break;
      if (error && error != http::error::need_more) break;
      const std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (FramingTooLong(pending)) {
        error = http::error::bad_chunk_extension;
        break;
      }
      // After progress, parse again before reading; otherwise need_more is cleared, as it only
      // asks for more bytes.
      if (!error && used > 0) continue;
      error = {};
    }
    auto [readError, n] = co_await stream.async_read_some(buffer.prepare(kDrainReadSize),
                                                          net::as_tuple(net::use_awaitable));
    if (readError == net::error::eof) {
      error = http::error::partial_message;
      break;
    }
    if (readError) {
      error = readError;
      break;
    }
    buffer.commit(n);
  }
  stream.expires_never();
  co_return error;
}

}  // namespace nuvra::server
