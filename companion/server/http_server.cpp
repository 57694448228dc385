#include "companion/server/http_server.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/resource.h>
#endif
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "companion/base/private_handle.h"
#include "companion/server/connection_table.h"
#include "companion/server/serve_content.h"

namespace nuvra::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using net::as_tuple;
using net::use_awaitable;

struct Shared {
  Route handler;
  ServerSettings settings;
  std::unique_ptr<ConnectionTable> connections;
};

// Where a reclaim finds the connection's stream; touched only on the
// connection's own thread, so a close posted there never meets a stream
// that is gone.
struct ReclaimTarget {
  beast::tcp_stream* stream = nullptr;
};

void Report(const Shared& shared, const std::string& message) {
  if (shared.settings.logError) shared.settings.logError(message);
}

// Sends a refusal and closes. The client may still be sending; reading a
// little of that before closing keeps the kernel from resetting the
// connection and discarding the refusal before the client has read it.
net::awaitable<void> Refuse(beast::tcp_stream& stream, http::status status,
                            std::string_view message) {
  Response response = ErrorResponse(status, message);
  response.keep_alive(false);
  stream.expires_after(std::chrono::seconds(5));
  auto [writeError, written] =
      co_await http::async_write(stream, response, as_tuple(use_awaitable));
  if (writeError) co_return;
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::milliseconds(500));
  char sink[16 * 1024];
  for (std::size_t drained = 0; drained < 1024 * 1024;) {
    auto [readError, n] =
        co_await stream.async_read_some(net::buffer(sink), as_tuple(use_awaitable));
    if (readError) break;
    drained += n;
  }
}

void Close(beast::tcp_stream& stream) {
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

bool WantsContinue(const http::request_parser<DrainedBody>& parser) {
  const auto& header = parser.get();
  return header.version() >= 11 && beast::iequals(header[http::field::expect], "100-continue");
}

// HTTP/1.1 asks for exactly one Host header; a request with two could be
// read one way here and another way by whatever it is handed on to.
bool HostIsSound(const Request& request) {
  const std::size_t hosts = request.count(http::field::host);
  return hosts == 1 || (hosts == 0 && request.version() < 11);
}

constexpr std::size_t kIdleReadSize = 4096;

// Beast's serializer hands the socket every piece of the header as a buffer
// of its own; one contiguous header beside the body costs the kernel far
// less per answer. Chunked answers, which no route makes, go through Beast.
// `after` follows the body in the same write. With `more`, the kernel is
// told that more follows at once (the file the kernel sends itself), so
// that the header leaves in one packet with the file's first bytes.
net::awaitable<std::tuple<error_code, std::size_t>> WriteResponse(
    beast::tcp_stream& stream, Response& response, net::const_buffer after = {},
    [[maybe_unused]] bool more = false) {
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
    auto rest = beast::buffers_suffix<std::array<net::const_buffer, 3>>(buffers);
    rest.consume(error ? 0 : sent);
    auto [restError, restSent] = co_await net::async_write(stream, rest, as_tuple(use_awaitable));
    co_return std::tuple(restError, (error ? 0 : sent) + restSent);
  }
#endif
  co_return co_await net::async_write(stream, buffers, as_tuple(use_awaitable));
}

constexpr std::size_t kFileChunk = 32 * 1024;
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
    if (errno != EAGAIN) co_return error_code(errno, boost::system::system_category());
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

// Sends the pieces of a streamed body, reading each part of the source only
// when its turn comes, so a connection holds at most one chunk of it. A
// source that ends early leaves the answer short, which only a close can
// tell the client.
net::awaitable<error_code> WriteStreamedBody(beast::tcp_stream& stream,
                                             const StreamedResponse& streamed,
                                             std::chrono::steady_clock::duration timeout) {
  const std::optional<std::string_view> inMemory = streamed.source->View();
  std::unique_ptr<char[]> chunk;
  for (const BodyPiece& piece : streamed.pieces) {
    if (!piece.text.empty()) {
      stream.expires_after(timeout);
      auto [error, n] =
          co_await net::async_write(stream, net::buffer(piece.text), as_tuple(use_awaitable));
      stream.expires_never();
      if (error) co_return error;
    }
#if defined(__linux__)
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
        if (at + left > inMemory->size()) co_return net::error::eof;
        bytes = net::buffer(inMemory->data() + at, std::min<std::uint64_t>(left, kMemoryChunk));
      } else {
        if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kFileChunk);
        Result<std::size_t> read = streamed.source->ReadAt(
            at, chunk.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kFileChunk)));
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

// Whether the body starts with bytes the kernel sends from a file itself.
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

// The body of a streamed answer that is one stretch of bytes already in
// memory, no longer than one chunk, which can go out with the header in a
// single write.
std::optional<net::const_buffer> WholeInMemory(const StreamedResponse& streamed) {
  const std::optional<std::string_view> bytes = streamed.source->View();
  if (!bytes || streamed.pieces.size() != 1 || !streamed.pieces[0].text.empty())
    return std::nullopt;
  const BodyPiece& piece = streamed.pieces[0];
  if (piece.length > kMemoryChunk || piece.offset > bytes->size() ||
      piece.length > bytes->size() - piece.offset) {
    return std::nullopt;
  }
  return net::buffer(bytes->data() + piece.offset, static_cast<std::size_t>(piece.length));
}

using RequestParser = http::request_parser<DrainedBody>;

// Feeds the parser what the buffer already holds, up to the end of the
// header; need_more when the header is not complete yet.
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

// A chunked body's size lines, extensions and trailer are buffered until
// their end arrives; bounded, or one client could make the server hold any
// amount of them.
constexpr std::size_t kFramingLineLimit = 4 * 1024;
constexpr std::size_t kTrailerLimit = 16 * 1024;
constexpr std::size_t kDrainReadSize = 16 * 1024;

// `pending` is what the parser could not take yet: the rest of a size line,
// or the last chunk's line and the trailer so far.
bool FramingTooLong(std::string_view pending) {
  // The line break that ends the previous chunk's data.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  if (pending.size() > kFramingLineLimit + kTrailerLimit) return true;
  for (;;) {
    const std::size_t end = pending.find("\r\n");
    if (std::min(end, pending.size()) > kFramingLineLimit) return true;
    if (end == std::string_view::npos) return false;
    pending.remove_prefix(end + 2);
  }
}

// Reads the rest of the request's body into nothing within the time-out.
net::awaitable<error_code> DrainBody(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     RequestParser& parser,
                                     std::chrono::steady_clock::duration timeout) {
  parser.eager(true);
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
      if (!error && used > 0) continue;
      error = {};
    }
    auto [readError, n] =
        co_await stream.async_read_some(buffer.prepare(kDrainReadSize), as_tuple(use_awaitable));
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

// A request that names a transfer coding other than a final "chunked" has
// no length that anyone can agree on; read as having no body, the body
// would be taken for the next request.
bool FramingIsSound(const RequestParser& parser) {
  return parser.get().count(http::field::transfer_encoding) == 0 || parser.chunked();
}

bool IsQuietEnd(const error_code& error) {
  return error == beast::error::timeout || error == http::error::end_of_stream ||
         error == http::error::partial_message || error == net::error::eof ||
         error == net::error::connection_reset || error == net::error::operation_aborted ||
         error == net::error::bad_descriptor;
}

// Lets go of the stream when the connection ends, on the connection's own thread.
class ReclaimBinding {
 public:
  ReclaimBinding(ReclaimTarget& target, beast::tcp_stream& stream) : target_(target) {
    target_.stream = &stream;
  }
  ReclaimBinding(const ReclaimBinding&) = delete;
  ReclaimBinding& operator=(const ReclaimBinding&) = delete;
  ~ReclaimBinding() { target_.stream = nullptr; }

 private:
  ReclaimTarget& target_;
};

// Counts a descriptor the connection holds for a while, such as a file on
// disk while its answer is written.
class HeldDescriptor {
 public:
  explicit HeldDescriptor(ConnectionSlot& slot) : slot_(slot) { slot_.Count(1); }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  ~HeldDescriptor() { slot_.Count(-1); }

 private:
  ConnectionSlot& slot_;
};

net::awaitable<void> ServeConnection(tcp::socket socket, tcp::endpoint peer,
                                     std::shared_ptr<const Shared> shared,
                                     std::shared_ptr<ConnectionSlot> slot,
                                     std::shared_ptr<ReclaimTarget> reclaim) {
  const ServerSettings& settings = shared->settings;
  beast::tcp_stream stream(std::move(socket));
  const ReclaimBinding binding(*reclaim, stream);
  // Writes that bypass Asio (a header sent with more to come, a file the
  // kernel sends) must never block the thread.
  error_code nonBlocking;
  stream.socket().native_non_blocking(true, nonBlocking);
  // Reclaimed before this coroutine first ran: the close found no stream.
  if (slot->Reclaimed()) co_return;
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    RequestParser parser;
    parser.header_limit(settings.headerLimit);
    parser.body_limit(settings.bodyLimit);
    error_code headerError;
    if (!first) {
      // Between requests a connection may make room for others again.
      slot->Rest(buffer.size() == 0 ? ConnectionPhase::Idle : ConnectionPhase::Waiting);
      if (buffer.size() == 0) {
        // A kept-alive connection may stay quiet for the idle time-out; the
        // header time-out starts with the next request's first bytes.
        stream.expires_after(settings.idleTimeout);
        auto [readError, n] =
            co_await stream.async_read_some(buffer.prepare(kIdleReadSize), as_tuple(use_awaitable));
        stream.expires_never();
        if (readError) co_return;
        buffer.commit(n);
      }
      // Usually those bytes hold the whole header, and no timer is needed.
      headerError = ParseBuffered(parser, buffer);
    }
    if (first || headerError == http::error::need_more) {
      if (!slot->Enter(ConnectionPhase::Waiting)) co_return;
      stream.expires_after(settings.headerTimeout);
      auto [readError, headerBytes] =
          co_await http::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
      headerError = readError;
      stream.expires_never();
    }
    if (!slot->Enter(ConnectionPhase::Busy)) co_return;
    if (headerError == http::error::header_limit) {
      co_await Refuse(stream, http::status::request_header_fields_too_large,
                      "431 Request Header Fields Too Large");
      co_return;
    }
    if (IsQuietEnd(headerError)) co_return;
    // A Content-Length above the limit is known from the header alone.
    if (headerError == http::error::body_limit) {
      co_await Refuse(stream, http::status::payload_too_large, "413 Request Entity Too Large");
      co_return;
    }
    if (headerError || !HostIsSound(parser.get()) || !FramingIsSound(parser)) {
      co_await Refuse(stream, http::status::bad_request, "400 Bad Request");
      co_return;
    }
    if (!parser.is_done()) {
      if (WantsContinue(parser)) {
        const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream.expires_after(settings.writeTimeout);
        auto [continueError, sent] =
            co_await net::async_write(stream, net::buffer(kContinue), as_tuple(use_awaitable));
        if (continueError) co_return;
      }
      const error_code bodyError = co_await DrainBody(stream, buffer, parser, settings.bodyTimeout);
      if (bodyError == http::error::body_limit) {
        co_await Refuse(stream, http::status::payload_too_large, "413 Request Entity Too Large");
        co_return;
      }
      if (IsQuietEnd(bodyError)) co_return;
      // A malformed body, such as an invalid chunk size, is told before the close.
      if (bodyError) {
        co_await Refuse(stream, http::status::bad_request, "400 Bad Request");
        co_return;
      }
    }

    const Request& request = parser.get();
    const Incoming in{request, peer, slot};
    std::optional<Reply> reply;
    try {
      reply = co_await shared->handler(in);
    } catch (const std::exception& failure) {
      Report(*shared, "http: panic serving " + peer.address().to_string() + ": " + failure.what());
    }
    if (!reply) {
      Close(stream);
      co_return;
    }
    if (auto* takeover = std::get_if<Takeover>(&*reply)) {
      std::string readAhead = beast::buffers_to_string(buffer.data());
      co_await takeover->run(stream.release_socket(), std::move(readAhead));
      co_return;
    }
    auto* streamed = std::get_if<StreamedResponse>(&*reply);
    Response& response = streamed ? streamed->head : std::get<Response>(*reply);
    const bool routeCloses = beast::iequals(response[http::field::connection], "close");
    const bool isHead = request.method() == http::verb::head;
    response.version(request.version());
    response.keep_alive(request.keep_alive() && !routeCloses);
    if (isHead && !response.body().empty()) {
      const std::size_t length = response.body().size();
      response.body().clear();
      response.content_length(length);
    }
    // The request is done with: a client that is slow to take its answer
    // must not keep a large request's headers in memory meanwhile.
    parser.release();
    if (buffer.capacity() > kIdleReadSize * 4) buffer.shrink_to_fit();

    const std::optional<net::const_buffer> inMemory =
        streamed && !isHead ? WholeInMemory(*streamed) : std::nullopt;
    const bool fileFollows = streamed && !isHead && !inMemory && SentByKernel(*streamed);
    stream.expires_after(settings.writeTimeout);
    auto [writeError, written] = co_await WriteResponse(
        stream, response, inMemory.value_or(net::const_buffer()), fileFollows);
    stream.expires_never();
    if (writeError) co_return;
    if (streamed && !isHead && !inMemory) {
      // A large file stays open while a slow client takes it; a small one
      // goes at once, like the files the cap's reserve is kept for.
      std::optional<HeldDescriptor> file;
      if (BodyLength(*streamed) > kWholeAnswerLimit) file.emplace(*slot);
      if (co_await WriteStreamedBody(stream, *streamed, settings.writeTimeout)) co_return;
    }
    if (response.need_eof()) {
      Close(stream);
      co_return;
    }
  }
}

#ifdef _WIN32
// Windows sockets are handles, limited only by memory.
std::size_t DescriptorCap() { return std::numeric_limits<std::size_t>::max(); }
#else
constexpr std::size_t kDescriptorReserve = 32;

std::size_t OpenDescriptors() {
  DIR* dir = ::opendir("/dev/fd");
  if (!dir) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the listing's own
}

// What the connections may hold: the descriptor limit less what is open now
// (logs, event loops, the listener) and a reserve for the files, commands
// and interface lists that requests open for a moment.
std::size_t DescriptorCap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  const std::size_t used = OpenDescriptors() + kDescriptorReserve;
  return limit.rlim_cur > used + 1 ? limit.rlim_cur - used : 1;
}
#endif

bool IsTemporary(const error_code& error) {
  return error == net::error::connection_aborted || error == net::error::no_descriptors ||
         error == net::error::no_buffer_space || error == net::error::no_memory ||
         error == std::errc::too_many_files_open_in_system || error == net::error::interrupted;
}

// Closes a connection to make room for another, on the connection's thread.
std::function<void()> Reclaimer(net::any_io_executor executor,
                                std::shared_ptr<ReclaimTarget> target) {
  return [executor, target] {
    net::post(executor, [target] {
      if (target->stream) target->stream->close();
    });
  };
}

// Each connection lives on one of the workers' io_contexts, taken in turn;
// a context run by a single thread needs no strand to keep a connection's
// steps in order, and no two threads contend for one queue.
net::awaitable<Error> AcceptLoop(tcp::acceptor& listener, std::vector<net::io_context*> workers,
                                 std::shared_ptr<const Shared> shared) {
  auto& io = static_cast<net::io_context&>(listener.get_executor().context());
  std::chrono::milliseconds pause(5);
  for (std::size_t next = 0;; next = (next + 1) % workers.size()) {
    auto [error, socket] = co_await listener.async_accept(*workers[next], as_tuple(use_awaitable));
    if (error && IsTemporary(error)) {
      Report(*shared, "http: accept error: " + error.message() + "; retrying");
      net::steady_timer timer(io, pause);
      co_await timer.async_wait(as_tuple(use_awaitable));
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
      continue;
    }
    if (error) co_return Error("accept tcp: " + error.message(), error);
    pause = std::chrono::milliseconds(5);
    KeepFromChildren(socket.native_handle());
    error_code ignored;
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    if (ignored) {
      socket.close(ignored);
      continue;
    }
    auto executor = socket.get_executor();
    auto reclaim = std::make_shared<ReclaimTarget>();
    std::shared_ptr<ConnectionSlot> slot =
        shared->connections->Admit(peer.address(), Reclaimer(executor, reclaim));
    // With no room to be made, a newcomer is closed at once, which gives its
    // descriptor back, and those already connected are served on.
    if (!slot) {
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    net::co_spawn(
        executor,
        ServeConnection(std::move(socket), peer, shared, std::move(slot), std::move(reclaim)),
        [shared](std::exception_ptr failure) {
          if (!failure) return;
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            Report(*shared, std::string("http: connection failed: ") + e.what());
          }
        });
  }
}

}  // namespace

Result<tcp::acceptor> Listen(net::io_context& io, int port) {
  const auto fail = [port](std::string_view step, const error_code& error) {
    return Error(
        "listen tcp :" + std::to_string(port) + ": " + std::string(step) + ": " + error.message(),
        error);
  };
  tcp::acceptor acceptor(io);
  error_code error;
  tcp::endpoint endpoint(tcp::v6(), static_cast<unsigned short>(port));
  acceptor.open(tcp::v6(), error);
  if (!error) acceptor.set_option(net::ip::v6_only(false), error);
  if (error) {
    // Without IPv6 the IPv4 wildcard is every local address there is.
    error_code closeError;
    acceptor.close(closeError);
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    acceptor.open(tcp::v4(), error);
    if (error) return fail("socket", error);
  }
  KeepFromChildren(acceptor.native_handle());
#ifdef _WIN32
  // There SO_REUSEADDR would let any later program, a second copy included,
  // bind the port beside this one and take its connections. A server holds
  // its port exclusively, and Windows binds past connections of an earlier
  // run left in TIME_WAIT unasked.
  using PortUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#else
  // Lets a restart bind while the last run's connections wait out TIME_WAIT.
  using PortUse = tcp::acceptor::reuse_address;
#endif
  acceptor.set_option(PortUse(true), error);
  acceptor.bind(endpoint, error);
  if (error) return fail("bind", error);
  acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) return fail("listen", error);
  return acceptor;
}

Result<void> Serve(net::io_context& io, tcp::acceptor& listener, Route handler,
                   ServerSettings settings) {
  const unsigned threads = std::max(1u, settings.threads);
  auto shared = std::make_shared<Shared>();
  shared->handler = std::move(handler);
  shared->settings = std::move(settings);
  // The first worker is the caller's io_context, which also runs the
  // listener and whatever else the caller put on it.
  std::vector<std::unique_ptr<net::io_context>> extra;
  std::vector<net::io_context*> workers{&io};
  for (unsigned i = 1; i < threads; ++i) {
    extra.push_back(std::make_unique<net::io_context>(1));
    workers.push_back(extra.back().get());
    // Making a timer sets up the context's reactor and its descriptors now,
    // so the process holds as many descriptors before its first connection
    // as after its last.
    net::steady_timer warmUp(*extra.back());
  }
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
  for (const auto& context : extra) keepRunning.push_back(net::make_work_guard(*context));
  const std::size_t cap = shared->settings.connectionDescriptors
                              ? shared->settings.connectionDescriptors
                              : DescriptorCap();
  shared->connections = std::make_unique<ConnectionTable>(ConnectionLimits{
      .descriptors = cap,
      .perDevice = shared->settings.descriptorsPerDevice ? shared->settings.descriptorsPerDevice
                                                         : std::max<std::size_t>(1, cap / 4),
      .loopbackReserve = cap / 4,
      .newConnections = shared->settings.newConnections,
  });

  std::optional<Error> stopped;
  net::co_spawn(io, AcceptLoop(listener, workers, std::shared_ptr<const Shared>(shared)),
                [&](std::exception_ptr failure, Error error) {
                  stopped =
                      failure ? Error("http: the server stopped unexpectedly") : std::move(error);
                  for (net::io_context* context : workers) context->stop();
                });
  std::vector<std::thread> running;
  for (const auto& context : extra) running.emplace_back([&context = *context] { context.run(); });
  io.run();
  for (net::io_context* context : workers) context->stop();
  for (std::thread& thread : running) thread.join();
  if (!stopped) return Error("http: the server stopped unexpectedly");
  return *stopped;
}

}  // namespace nuvra::server
