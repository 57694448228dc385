// The types every route shares: what a route sees of a request, and what it
// gives back, an answer or a take-over of the connection (the relay); and
// the plain-text error answer every route may give.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "companion/base/result.h"

namespace nuvra::server {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// A request body read and thrown away as it arrives. No route takes a body,
// so none is ever held, however many clients send one at once.
struct DrainedBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& error) {
      error = {};
    }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::system::error_code& error) {
      error = {};
      return boost::asio::buffer_size(buffers);
    }
    void finish(boost::system::error_code& error) { error = {}; }
  };
};

using Request = http::request<DrainedBody>;
using Response = http::response<http::string_body>;

// A plain-text error answer: the status, the message and a line feed.
Response ErrorResponse(http::status status, std::string_view message, unsigned version = 11);

// What a route may ask of the connection it serves; safe from any thread.
class ConnectionControl {
 public:
  virtual ~ConnectionControl() = default;
  // One descriptor more for as long as the connection lasts, such as the
  // relay's own connection to OBS; false when none can be freed for it.
  virtual bool HoldDescriptor() = 0;
  // Counts the connection as a relay whose caller has not identified to OBS
  // yet; false when its device has too many of those already.
  virtual bool BeginRelay() = 0;
  // The relay's caller has identified.
  virtual void RelayIdentified() = 0;
  // True while the caller's address has a relay on which OBS accepted its
  // login, and for a short while after the last one ended.
  virtual bool CallerLoggedIn() = 0;
};

struct Incoming {
  const Request& request;
  tcp::endpoint peer;  // the TCP peer, never a forwarding header
  // Absent where no server carries the request, as in the routes' own tests.
  std::shared_ptr<ConnectionControl> connection = nullptr;
};

// Ends the HTTP exchange: the connection loop hands over the caller's socket
// together with the bytes it had already read beyond the request's headers.
struct Takeover {
  std::function<boost::asio::awaitable<void>(tcp::socket caller, std::string readAhead)> run;
};

// Bytes that an answer reads only when their turn comes, so that a large
// file never sits whole in memory: a file on disk, or memory that outlives
// the answer.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t Size() const = 0;
  // Up to `size` bytes from `offset`; fewer only at the end.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t size) const = 0;
  // The bytes themselves when they are in memory already, to be sent without a copy.
  virtual std::optional<std::string_view> View() const { return std::nullopt; }
  // An open file holding the bytes from offset 0, which the kernel can send
  // itself without their passing through the server.
  virtual std::optional<int> FileDescriptor() const { return std::nullopt; }
};

// One part of a streamed body: the text first (such as a multipart part's
// headers), then `length` bytes of the source from `offset`.
struct BodyPiece {
  std::string text;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// An answer whose body is read and sent piece by piece as the peer takes it.
// `head` carries the status and the headers, Content-Length among them.
struct StreamedResponse {
  Response head;
  std::shared_ptr<const BodySource> source;
  std::vector<BodyPiece> pieces;
};

using Reply = std::variant<Response, StreamedResponse, Takeover>;
using Route = std::function<boost::asio::awaitable<Reply>(const Incoming&)>;

}  // namespace nuvra::server
