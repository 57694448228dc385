// Writing an answer as the server sends it: the header as one contiguous
// buffer beside the body rather than Beast's many small pieces, and a
// streamed body piece by piece as the peer takes it, a file sent by the
// kernel itself where it can.
//
//   const std::optional<net::const_buffer> small = WholeInMemory(streamed);
//   auto [error, n] = co_await WriteResponse(stream, streamed.head, small.value_or({}),
//                                            !small && SentByKernel(streamed));
//   if (!error && !small) error = co_await WriteStreamedBody(stream, streamed, 30s);
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <tuple>

#include "companion/server/http.h"

namespace nuvra::server {

// Writes the header and the response's body, and `after` in the same
// write. With `more`, the kernel is told that more follows at once (the
// file the kernel sends itself), so that the header leaves in one packet
// with the file's first bytes. Chunked answers, which no route makes, go
// through Beast. The caller sets the stream's time-out.
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> WriteResponse(
    boost::beast::tcp_stream& stream, Response& response, boost::asio::const_buffer after = {},
    bool more = false);

// Sends the pieces of a streamed body, reading each part of the source only
// when its turn comes, so a connection holds at most one chunk of it. Each
// wait for the peer has the time-out. A source that ends early leaves the
// answer short (eof), which only a close can tell the client.
boost::asio::awaitable<boost::system::error_code> WriteStreamedBody(
    boost::beast::tcp_stream& stream, const StreamedResponse& streamed,
    std::chrono::steady_clock::duration timeout);

// Whether the body starts with bytes the kernel sends from a file itself.
bool SentByKernel(const StreamedResponse& streamed);

// The length of the streamed body, its pieces' text included.
std::uint64_t BodyLength(const StreamedResponse& streamed);

// The body of a streamed answer that is one stretch of bytes already in
// memory, no longer than one chunk, which can go out with the header in a
// single write.
std::optional<boost::asio::const_buffer> WholeInMemory(const StreamedResponse& streamed);

}  // namespace nuvra::server
