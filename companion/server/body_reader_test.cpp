/*
 * Feeds literal HTTP bytes to the body reader's functions and checks what each makes of them. The
 * framing and header checks take their bytes straight from memory, while DrainBody runs over a
 * loopback pair of sockets, because it reads from a stream and gives up after a time. A request's
 * header has to be parsed before its body is drained or its framing judged, so those tests parse
 * first, with a new parser and buffer for each request.
 */
#include "companion/server/body_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <chrono>
#include <string>

#include "companion/server/loopback_pair_test.h"

namespace nuvra::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

TEST(FramingTooLong, BoundsEachLineAndTheTrailer) {
  struct Case {
    const char* name;
    std::string pending;
    bool tooLong;
  };
  // One line may hold 4096 bytes but not 4097, finished or not. The line break that ends the last
  // chunk's data does not count towards the line after it.
  const Case kCases[] = {
      {"a size line on its way", "1a;ext=1", false},
      {"the line break after the last chunk's data", "\r\n" + std::string(4096, 'a'), false},
      {"a size line past 4 KiB", std::string(4097, 'a'), true},
      {"a finished line past 4 KiB", std::string(4097, 'a') + "\r\n", true},
      {"a trailer of short lines within 16 KiB", "0\r\n" + std::string(4000, 'x') + "\r\n", false},
      {"a trailer of short lines past 20 KiB",
       [] {
         // Starts with 3 bytes and grows by lines of 102, so it stops at 201 lines and 20505
         // bytes: each line is short, and only the total is too long.
         std::string lines = "0\r\n";
         while (lines.size() <= 20 * 1024) lines += std::string(100, 'x') + "\r\n";
         return lines;
       }(),
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FramingTooLong(c.pending), c.tooLong);
  }
}

// What DrainBody makes of a request whose client sends `bytes` and then,
// with `close`, closes; the header is parsed first, as the session does.
boost::system::error_code Drain(const std::string& bytes, bool close) {
  LoopbackPair pair;
  net::write(pair.client, net::buffer(bytes));
  // Ends only the sending direction, so the server reads the bytes first and then the end of the
  // stream.
  if (close) pair.client.shutdown(tcp::socket::shutdown_send);
  RequestParser parser;
  // Set before the header is read, because Beast compares a Content-Length with the limit as it
  // finishes the header. The chunk of 3e9, which is 1001 bytes, is one past it.
  parser.body_limit(1000);
  beast::flat_buffer buffer;
  return pair.Run([&]() -> net::awaitable<boost::system::error_code> {
    auto [headerError, n] = co_await http::async_read_header(pair.server, buffer, parser,
                                                             net::as_tuple(net::use_awaitable));
    if (headerError) co_return headerError;
    // The header read may have taken part of the body into the buffer already, so the same buffer
    // goes on to DrainBody.
    co_return co_await DrainBody(pair.server, buffer, parser, 300ms);
  }());
}

TEST(DrainBody, ReadsBodiesIntoNothingAndNamesWhatStopsIt) {
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    boost::system::error_code want;
  };
  const Case kCases[] = {
      {"a sized body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", false, {}},
      {"chunks and a trailer", chunked + "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", false, {}},
      {"a body past the limit", chunked + "3e9\r\n" + std::string(1001, 'x'), false,
       http::error::body_limit},
      {"a size line that never ends", chunked + std::string(5000, '1'), false,
       http::error::bad_chunk_extension},
      {"a client that leaves early", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nhi",
       true, http::error::partial_message},
      {"a client that stops sending", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nhi",
       false, beast::error::timeout},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Drain(c.bytes, c.close), c.want);
  }
}

TEST(ParseBuffered, TakesAWholeBufferedHeaderAndAsksForMoreOfAPartOne) {
  RequestParser whole;
  beast::flat_buffer buffer;
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /next";
  // buffer_copy returns the number of bytes copied, and commit makes just those readable.
  buffer.commit(net::buffer_copy(buffer.prepare(request.size()), net::buffer(request)));
  EXPECT_EQ(ParseBuffered(whole, buffer), boost::system::error_code());
  EXPECT_EQ(whole.get().target(), "/");
  // The next request's first bytes stay in the buffer for it.
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "GET /next");
  RequestParser part;
  // What is left, "GET /next", has no line end, so it cannot be a whole header.
  EXPECT_EQ(ParseBuffered(part, buffer), http::error::need_more);
}

TEST(FramingIsSound, AcceptsOnlyALengthOrAFinalChunked) {
  struct Case {
    const char* header;
    bool sound;
  };
  // Chunked has to be the last coding, since otherwise nothing in the message marks where the body
  // ends.
  constexpr Case kCases[] = {
      {"Content-Length: 3\r\n", true},
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: gzip, chunked\r\n", true},
      {"Transfer-Encoding: chunked, gzip\r\n", false},
      {"Transfer-Encoding: gzip\r\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.header);
    RequestParser parser;
    beast::flat_buffer buffer;
    const std::string request = std::string("POST / HTTP/1.1\r\nHost: x\r\n") + c.header + "\r\n";
    buffer.commit(net::buffer_copy(buffer.prepare(request.size()), net::buffer(request)));
    // The unsound headers parse without error too, which is why soundness is a check of its own.
    ASSERT_EQ(ParseBuffered(parser, buffer), boost::system::error_code());
    EXPECT_EQ(FramingIsSound(parser), c.sound);
  }
}

}  // namespace
}  // namespace nuvra::server
