#include "companion/server/http_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <optional>
#include <string_view>

#include "companion/server/body_reader.h"
#include "companion/server/response_writer.h"
#include "companion/server/serve_content.h"

namespace nuvra::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using net::as_tuple;
using net::use_awaitable;

constexpr std::size_t kIdleReadSize = 4096;

// HTTP/1.1 asks for exactly one Host header; a request with two could be
// read one way here and another way by whatever it is handed on to.
bool HostIsSound(const Request& request) {
  const std::size_t hosts = request.count(http::field::host);
  return hosts == 1 || (hosts == 0 && request.version() < 11);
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

// Lives in ServeConnection's coroutine frame, so it lasts exactly as long
// as the connection.
class HttpSession {
 public:
  HttpSession(tcp::socket socket, tcp::endpoint peer, std::shared_ptr<const ServerState> state,
              std::shared_ptr<ConnectionSlot> slot, std::shared_ptr<ReclaimTarget> reclaim)
      : stream_(std::move(socket)),
        peer_(peer),
        state_(std::move(state)),
        slot_(std::move(slot)),
        reclaim_(std::move(reclaim)),
        binding_(*reclaim_, stream_) {}

  net::awaitable<void> Run();

 private:
  const ServerSettings& Settings() const { return state_->settings; }
  // The header's outcome, or nothing when the connection is to end without
  // a word: the client left, stayed idle too long, or the slot was reclaimed.
  net::awaitable<std::optional<error_code>> ReadHeader(RequestParser& parser, bool first);
  // These three return false when the connection is to end.
  net::awaitable<bool> AcceptHeader(const RequestParser& parser, error_code headerError);
  net::awaitable<bool> ReadBody(RequestParser& parser);
  net::awaitable<bool> Answer(RequestParser& parser);
  net::awaitable<std::optional<Reply>> AskRoute(const Request& request);
  // Writes the answer, with its streamed body unless it answers a HEAD.
  net::awaitable<bool> Write(Response& response, const StreamedResponse* streamed);
  net::awaitable<void> Refuse(http::status status, std::string_view message);
  void Close();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  tcp::endpoint peer_;
  std::shared_ptr<const ServerState> state_;
  std::shared_ptr<ConnectionSlot> slot_;
  std::shared_ptr<ReclaimTarget> reclaim_;
  ReclaimBinding binding_;  // after stream_, so it lets go before the stream goes
};

net::awaitable<void> HttpSession::Run() {
  // Writes that bypass Asio (a header sent with more to come, a file the
  // kernel sends) must never block the thread.
  error_code nonBlocking;
  stream_.socket().native_non_blocking(true, nonBlocking);
  // Reclaimed before this coroutine first ran: the close found no stream.
  if (slot_->Reclaimed()) co_return;
  for (bool first = true;; first = false) {
    RequestParser parser;
    parser.header_limit(Settings().headerLimit);
    parser.body_limit(Settings().bodyLimit);
    const std::optional<error_code> headerError = co_await ReadHeader(parser, first);
    if (!headerError || !slot_->Enter(ConnectionPhase::Busy)) co_return;
    if (!co_await AcceptHeader(parser, *headerError)) co_return;
    if (!parser.is_done() && !co_await ReadBody(parser)) co_return;
    if (!co_await Answer(parser)) co_return;
  }
}

net::awaitable<std::optional<error_code>> HttpSession::ReadHeader(RequestParser& parser,
                                                                  bool first) {
  error_code headerError;
  if (!first) {
    // Between requests a connection may make room for others again.
    slot_->Rest(buffer_.size() == 0 ? ConnectionPhase::Idle : ConnectionPhase::Waiting);
    if (buffer_.size() == 0) {
      // A kept-alive connection may stay quiet for the idle time-out; the
      // header time-out starts with the next request's first bytes.
      stream_.expires_after(Settings().idleTimeout);
      auto [readError, n] =
          co_await stream_.async_read_some(buffer_.prepare(kIdleReadSize), as_tuple(use_awaitable));
      stream_.expires_never();
      if (readError) co_return std::nullopt;
      buffer_.commit(n);
    }
    // Usually those bytes hold the whole header, and no timer is needed.
    headerError = ParseBuffered(parser, buffer_);
  }
  if (first || headerError == http::error::need_more) {
    if (!slot_->Enter(ConnectionPhase::Waiting)) co_return std::nullopt;
    stream_.expires_after(Settings().headerTimeout);
    auto [readError, headerBytes] =
        co_await http::async_read_header(stream_, buffer_, parser, as_tuple(use_awaitable));
    headerError = readError;
    stream_.expires_never();
  }
  co_return headerError;
}

net::awaitable<bool> HttpSession::AcceptHeader(const RequestParser& parser,
                                               error_code headerError) {
  if (headerError == http::error::header_limit) {
    co_await Refuse(http::status::request_header_fields_too_large,
                    "431 Request Header Fields Too Large");
    co_return false;
  }
  if (IsQuietEnd(headerError)) co_return false;
  // A Content-Length above the limit is known from the header alone.
  if (headerError == http::error::body_limit) {
    co_await Refuse(http::status::payload_too_large, "413 Request Entity Too Large");
    co_return false;
  }
  if (headerError || !HostIsSound(parser.get()) || !FramingIsSound(parser)) {
    co_await Refuse(http::status::bad_request, "400 Bad Request");
    co_return false;
  }
  co_return true;
}

net::awaitable<bool> HttpSession::ReadBody(RequestParser& parser) {
  if (WantsContinue(parser)) {
    const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(Settings().writeTimeout);
    auto [continueError, sent] =
        co_await net::async_write(stream_, net::buffer(kContinue), as_tuple(use_awaitable));
    if (continueError) co_return false;
  }
  const error_code bodyError = co_await DrainBody(stream_, buffer_, parser, Settings().bodyTimeout);
  if (bodyError == http::error::body_limit) {
    co_await Refuse(http::status::payload_too_large, "413 Request Entity Too Large");
    co_return false;
  }
  if (IsQuietEnd(bodyError)) co_return false;
  // A malformed body, such as an invalid chunk size, is told before the close.
  if (bodyError) {
    co_await Refuse(http::status::bad_request, "400 Bad Request");
    co_return false;
  }
  co_return true;
}

net::awaitable<bool> HttpSession::Answer(RequestParser& parser) {
  const Request& request = parser.get();
  std::optional<Reply> reply = co_await AskRoute(request);
  if (!reply) {
    Close();
    co_return false;
  }
  if (auto* takeover = std::get_if<Takeover>(&*reply)) {
    std::string readAhead = beast::buffers_to_string(buffer_.data());
    co_await takeover->run(stream_.release_socket(), std::move(readAhead));
    co_return false;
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
  if (buffer_.capacity() > kIdleReadSize * 4) buffer_.shrink_to_fit();
  if (!co_await Write(response, isHead ? nullptr : streamed)) co_return false;
  if (response.need_eof()) {
    Close();
    co_return false;
  }
  co_return true;
}

net::awaitable<std::optional<Reply>> HttpSession::AskRoute(const Request& request) {
  const Incoming in{request, peer_, slot_};
  try {
    co_return co_await state_->handler(in);
  } catch (const std::exception& failure) {
    Report(*state_, "http: panic serving " + peer_.address().to_string() + ": " + failure.what());
  }
  co_return std::nullopt;
}

net::awaitable<bool> HttpSession::Write(Response& response, const StreamedResponse* streamed) {
  const std::optional<net::const_buffer> inMemory =
      streamed ? WholeInMemory(*streamed) : std::nullopt;
  const bool fileFollows = streamed && !inMemory && SentByKernel(*streamed);
  stream_.expires_after(Settings().writeTimeout);
  auto [writeError, written] = co_await WriteResponse(
      stream_, response, inMemory.value_or(net::const_buffer()), fileFollows);
  stream_.expires_never();
  if (writeError) co_return false;
  if (streamed && !inMemory) {
    // A large file stays open while a slow client takes it; a small one
    // goes at once, like the files the cap's reserve is kept for.
    std::optional<HeldDescriptor> file;
    if (BodyLength(*streamed) > kWholeAnswerLimit) file.emplace(*slot_);
    if (co_await WriteStreamedBody(stream_, *streamed, Settings().writeTimeout)) co_return false;
  }
  co_return true;
}

// Sends a refusal and closes. The client may still be sending; reading a
// little of that before closing keeps the kernel from resetting the
// connection and discarding the refusal before the client has read it.
net::awaitable<void> HttpSession::Refuse(http::status status, std::string_view message) {
  Response response = ErrorResponse(status, message);
  response.keep_alive(false);
  stream_.expires_after(std::chrono::seconds(5));
  auto [writeError, written] =
      co_await http::async_write(stream_, response, as_tuple(use_awaitable));
  if (writeError) co_return;
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(std::chrono::milliseconds(500));
  char sink[16 * 1024];
  for (std::size_t drained = 0; drained < 1024 * 1024;) {
    auto [readError, n] =
        co_await stream_.async_read_some(net::buffer(sink), as_tuple(use_awaitable));
    if (readError) break;
    drained += n;
  }
}

void HttpSession::Close() {
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace

void Report(const ServerState& state, const std::string& message) {
  if (state.settings.logError) state.settings.logError(message);
}

net::awaitable<void> ServeConnection(tcp::socket socket, tcp::endpoint peer,
                                     std::shared_ptr<const ServerState> state,
                                     std::shared_ptr<ConnectionSlot> slot,
                                     std::shared_ptr<ReclaimTarget> reclaim) {
  HttpSession session(std::move(socket), peer, std::move(state), std::move(slot),
                      std::move(reclaim));
  co_await session.Run();
}

}  // namespace nuvra::server
