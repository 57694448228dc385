/*
 * Puts an answer onto a Beast TCP stream. The header goes out in one gathered write with the body
 * and any extra bytes given; a streamed body follows piece by piece, each piece's text before its
 * range of the source. On Linux a source with a file descriptor is sent with sendfile, otherwise
 * the range comes from the source's memory view or through a buffer filled by ReadAt.
 * WholeInMemory and SentByKernel are asked before the header is written, because their answers
 * decide what goes beside it and whether the kernel may hold it back for more.
 */
#include "companion/server/response_writer.h"

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <memory>
#include <string>

namespace nuvra::server {

namespace net = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using net::as_tuple;
using net::use_awaitable;

namespace {

constexpr std::size_t kFileChunk = 32 * 1024;
// Also the limit for WholeInMemory: a body of exactly 262144 bytes may still go out beside the
// header, one byte more is streamed.
constexpr std::size_t kMemoryChunk = 256 * 1024;

#if defined(__linux__)
// Has the kernel send `length` bytes of the file from `offset` straight
// from its page cache: nothing is read into the server or copied through
// it. Each wait for room in the socket's buffer has the time-out.
net::awaitable<error_code> SendFile(beast::tcp_stream& stream, int file, std::uint64_t offset,
                                    std::uint64_t length,
                                    std::chrono::steady_clock::duration timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  tcp::socket& socket = stream.socket();
  while (length > 0) {
    off_t at = static_cast<off_t>(offset);
    // Asks for at most 1 MiB at a time. sendfile may take less, so the loop moves on by what was
    // sent; it reads at `at` and leaves the descriptor's own file position alone.
    const ssize_t sent =
        ::sendfile(socket.native_handle(), file, &at,
                   static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
    if (sent > 0) {
      offset += static_cast<std::uint64_t>(sent);
      length -= static_cast<std::uint64_t>(sent);
      continue;
    }
    if (sent == 0) co_return net::error::eof;  // the file became shorter
    if (errno == EINTR) continue;
    // EAGAIN means that the socket's buffer is full; the coroutine then waits for room instead of
    // holding the thread.
    if (errno != EAGAIN) co_return error_code(errno, boost::system::system_category());
    // The stream's own expiry does not cover a wait on the raw socket, so a timer races it. With
    // as_tuple an error is a result and not an exception, so whichever ends first wins: index 1 is
    // the timer, and index 0 may still carry a socket error.
    net::steady_timer timer(socket.get_executor(), timeout);
    const auto waited =
        co_await (socket.async_wait(tcp::socket::wait_write, as_tuple(use_awaitable)) ||
                  timer.async_wait(as_tuple(use_awaitable)));
    if (waited.index() == 1) co_return beast::error::timeout;
    if (const error_code waitError = std::get<0>(std::get<0>(waited))) co_return waitError;
  }
  co_return error_code{};
}
#endif

}  // namespace

// Beast's serializer hands the socket every piece of the header as a buffer
// of its own; one contiguous header beside the body costs the kernel far
// less per answer.
net::awaitable<std::tuple<error_code, std::size_t>> WriteResponse(beast::tcp_stream& stream,
                                                                  Response& response,
                                                                  net::const_buffer after,
                                                                  [[maybe_unused]] bool more) {
  // A chunked body needs framing around its bytes, which the header built by hand below does not
  // provide.
  if (response.chunked()) {
    co_return co_await http::async_write(stream, response, as_tuple(use_awaitable));
  }
  std::string header;
  header.reserve(256);
  header += response.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  header += std::to_string(response.result_int());
  header += ' ';
  header += response.reason();
  header += "\r\n";
  for (const auto& field : response) {
    header += field.name_string();
    header += ": ";
    header += field.value();
    header += "\r\n";
  }
  header += "\r\n";
  // These buffers only point at their bytes. `header` lives in this coroutine's frame, but the
  // caller must keep the response and the bytes of `after` alive until the write ends. An empty
  // `after` adds nothing.
  const std::array<net::const_buffer, 3> buffers{net::buffer(header), net::buffer(response.body()),
                                                 after};
#if defined(MSG_MORE)
  if (more) {
    // An idle connection's buffer takes a header whole; if not, the rest
    // goes the usual way.
    error_code error;
    const std::size_t total = net::buffer_size(buffers);
    const std::size_t sent = stream.socket().send(buffers, MSG_MORE, error);
    if (!error && sent == total) co_return std::tuple(error, sent);
    if (error && error != net::error::would_block) co_return std::tuple(error, std::size_t{0});
    // After would_block nothing has gone out, so the rest starts at byte 0. After 100 of 300 bytes
    // it starts at byte 100, and the count returned is 100 + 200.
    auto rest = beast::buffers_suffix<std::array<net::const_buffer, 3>>(buffers);
    rest.consume(error ? 0 : sent);
    auto [restError, restSent] = co_await net::async_write(stream, rest, as_tuple(use_awaitable));
    co_return std::tuple(restError, (error ? 0 : sent) + restSent);
  }
#endif
  co_return co_await net::async_write(stream, buffers, as_tuple(use_awaitable));
}

// Works through the pieces in order and stops at the first error. `streamed` is held by reference
// across every wait, so it must outlive the coroutine.
net::awaitable<error_code> WriteStreamedBody(beast::tcp_stream& stream,
                                             const StreamedResponse& streamed,
                                             std::chrono::steady_clock::duration timeout) {
  const std::optional<std::string_view> inMemory = streamed.source->View();
  // Allocated at the first ReadAt and reused for later chunks; sources in memory or sent by the
  // kernel never need it.
  std::unique_ptr<char[]> chunk;
  for (const BodyPiece& piece : streamed.pieces) {
    if (!piece.text.empty()) {
      // The limit is set anew for each write and lifted after it, so a long body may take any time
      // as long as each write finishes within the limit.
      stream.expires_after(timeout);
      auto [error, n] =
          co_await net::async_write(stream, net::buffer(piece.text), as_tuple(use_awaitable));
      stream.expires_never();
      if (error) co_return error;
    }
#if defined(__linux__)
    // A descriptor takes precedence over a memory view. A piece of length 0, such as a closing
    // text, makes SendFile return at once.
    if (const std::optional<int> file = streamed.source->FileDescriptor()) {
      if (const error_code error =
              co_await SendFile(stream, *file, piece.offset, piece.length, timeout)) {
        co_return error;
      }
      continue;
    }
#endif
    for (std::uint64_t done = 0; done < piece.length;) {
      const std::uint64_t at = piece.offset + done;
      const std::uint64_t left = piece.length - done;
      net::const_buffer bytes;
      if (inMemory) {
        // Tests all that is left of the piece and not just the next chunk, so a range past the end
        // fails before any of its bytes are sent.
        if (at + left > inMemory->size()) co_return net::error::eof;
        bytes = net::buffer(inMemory->data() + at, std::min<std::uint64_t>(left, kMemoryChunk));
      } else {
        if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kFileChunk);
        Result<std::size_t> read = streamed.source->ReadAt(
            at, chunk.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kFileChunk)));
        // A failed read and an early end both become eof. A read that is merely short is fine: the
        // loop asks again from where it stopped.
        if (!read || *read == 0) co_return net::error::eof;
        bytes = net::buffer(chunk.get(), *read);
      }
      stream.expires_after(timeout);
      auto [error, n] = co_await net::async_write(stream, bytes, as_tuple(use_awaitable));
      stream.expires_never();
      if (error) co_return error;
      done += n;
    }
  }
  co_return error_code{};
}

// Looks at the first piece alone, since that is what follows the header. If it has text or no
// bytes, or there are no pieces, the header must not be held back waiting for file data.
bool SentByKernel([[maybe_unused]] const StreamedResponse& streamed) {
#if defined(__linux__)
  return streamed.source->FileDescriptor() && !streamed.pieces.empty() &&
         streamed.pieces.front().text.empty() && streamed.pieces.front().length > 0;
#else
  return false;
#endif
}

std::uint64_t BodyLength(const StreamedResponse& streamed) {
  std::uint64_t length = 0;
  for (const BodyPiece& piece : streamed.pieces) length += piece.text.size() + piece.length;
  return length;
}

// The buffer returned points into the source, which must stay alive until it is written. No value
// is not an error: the body is then left to WriteStreamedBody, which reports a range past the end.
std::optional<net::const_buffer> WholeInMemory(const StreamedResponse& streamed) {
  const std::optional<std::string_view> bytes = streamed.source->View();
  if (!bytes || streamed.pieces.size() != 1 || !streamed.pieces[0].text.empty())
    return std::nullopt;
  const BodyPiece& piece = streamed.pieces[0];
  // The offset is checked first so that the unsigned subtraction cannot wrap. With 10 bytes,
  // offset 8 and length 3, 3 is more than the 2 left, so there is no value.
  if (piece.length > kMemoryChunk || piece.offset > bytes->size() ||
      piece.length > bytes->size() - piece.offset) {
    return std::nullopt;
  }
  return net::buffer(bytes->data() + piece.offset, static_cast<std::size_t>(piece.length));
}

}  // namespace nuvra::server
