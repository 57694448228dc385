#include "companion/server/relay.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <charconv>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "companion/base/private_handle.h"
#include "companion/base/result.h"
#include "companion/server/identify_watch.h"
#include "companion/server/keep_alive.h"

namespace nuvra::server {
namespace {

namespace net = boost::asio;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr auto kDialTimeout = std::chrono::seconds(5);

// Copy buffers are taken only while bytes are in flight and returned when
// the source runs dry, so an idle relayed connection holds no buffer at all.
class ChunkPool {
 public:
  static constexpr std::size_t kSize = 64 * 1024;

  static std::unique_ptr<char[]> Take() {
    auto& spare = Spare();
    if (spare.empty()) return std::make_unique_for_overwrite<char[]>(kSize);
    std::unique_ptr<char[]> chunk = std::move(spare.back());
    spare.pop_back();
    return chunk;
  }

  static void Give(std::unique_ptr<char[]> chunk) {
    auto& spare = Spare();
    if (spare.size() < kMaxSpare) spare.push_back(std::move(chunk));
  }

 private:
  static constexpr std::size_t kMaxSpare = 16;
  static std::vector<std::unique_ptr<char[]>>& Spare() {
    thread_local std::vector<std::unique_ptr<char[]>> spare;
    return spare;
  }
};

// Relayed connections live on event loops of their own, each run by a single
// thread. On the server's shared loop every readiness event tends to wake a
// different thread to resume the copy, and those hand-overs cost more than the
// copy itself; on a loop of one thread a message crosses the relay without
// any. Two loops give bulk transfers on several connections two cores.
class RelayLoops {
 public:
  static RelayLoops& Get() {
    // Never destroyed: the threads serve until the process ends.
    static RelayLoops* loops = new RelayLoops(2);
    return *loops;
  }

  net::io_context& Next() { return *loops_[next_++ % loops_.size()]; }

 private:
  explicit RelayLoops(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto& io = *loops_.emplace_back(std::make_unique<net::io_context>(1));
      guards_.emplace_back(io.get_executor());
      // The first socket sets up the loop's poller; doing it now opens all the
      // relay's own descriptors with its first connection.
      tcp::socket setUp(io);
      std::thread([&io] {
        for (;;) {
          try {
            io.run();
            return;
          } catch (const std::exception&) {
            // A copy that throws (out of memory) ends alone; the loop goes on.
          }
        }
      }).detach();
    }
  }

  std::vector<std::unique_ptr<net::io_context>> loops_;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards_;
  std::atomic<std::size_t> next_ = 0;
};

#ifndef _WIN32
// The same connection, handed to another event loop.
Result<tcp::socket> MoveTo(net::io_context& io, tcp::socket& socket) {
  boost::system::error_code error;
  const tcp::endpoint local = socket.local_endpoint(error);
  if (error) return Error::FromCode(error);
  const tcp::socket::native_handle_type handle = socket.release(error);
  if (error) return Error::FromCode(error);
  return tcp::socket(io, local.protocol(), handle);
}
#endif

// Both sockets of one relayed connection, alive until both directions end.
struct Link {
  Link(tcp::socket caller, tcp::socket obs, std::shared_ptr<ConnectionControl> connection)
      : caller(std::move(caller)),
        obs(std::move(obs)),
        connection(std::move(connection)),
        loginDeadline(this->obs.get_executor()) {}
  tcp::socket caller;
  tcp::socket obs;
  std::shared_ptr<ConnectionControl> connection;  // may be null
  int directionsRunning = 2;
  IdentifyWatch identify;
  bool identified = false;
  net::steady_timer loginDeadline;
};

void CloseBoth(Link& link) {
  boost::system::error_code ignored;
  link.caller.close(ignored);
  link.obs.close(ignored);
  link.loginDeadline.cancel();
}

// A direction that finished leaves the other one running, so an answer sent
// after a half-close still arrives; when both are done, or one failed, both
// sockets close, which also ends the other direction's wait.
void DirectionEnded(Link& link, PipeEnd end) {
  if (end == PipeEnd::Failed || --link.directionsRunning == 0) CloseBoth(link);
}

// Until OBS tells, the caller counts against its device's relays that have
// not identified. Built outside the coroutines: g++ 12 mistranslates lambdas
// that capture inside one.
std::function<bool(std::string_view)> OBSWatch(Link& link) {
  return [&link](std::string_view bytes) {
    const IdentifyWatch::Outcome outcome = link.identify.Feed(bytes);
    if (outcome == IdentifyWatch::Outcome::Identified) {
      link.identified = true;
      link.loginDeadline.cancel();
      if (link.connection) link.connection->RelayIdentified();
    }
    return outcome == IdentifyWatch::Outcome::Pending;
  };
}

net::awaitable<void> CopyToOBS(std::shared_ptr<Link> link, std::string readAhead) {
  DirectionEnded(*link, co_await Pipe(link->obs, link->caller, std::move(readAhead)));
}

net::awaitable<void> CopyToCaller(std::shared_ptr<Link> link) {
  DirectionEnded(*link, co_await Pipe(link->caller, link->obs, {}, OBSWatch(*link)));
}

// Whatever else passes on it (pings, pongs, a Hello, frames OBS ignores), a
// relay on which OBS has not let the caller in holds two descriptors and a
// place among its device's relays that have not logged in: it gets so long.
void WatchLogin(const std::shared_ptr<Link>& link, std::chrono::steady_clock::duration limit) {
  link->loginDeadline.expires_after(limit);
  link->loginDeadline.async_wait(
      [weak = std::weak_ptr<Link>(link)](boost::system::error_code error) {
        const std::shared_ptr<Link> alive = weak.lock();
        if (!error && alive && !alive->identified) CloseBoth(*alive);
      });
}

// Runs on the loop that owns both sockets; with one thread there, the two
// directions never run at the same moment, so a close from one never races
// an operation of the other. Ends when both directions have, so that the
// connection's descriptors stay counted for as long as they are open.
net::awaitable<void> RelayOnLoop(tcp::socket caller, tcp::socket obs, std::string handshake,
                                 std::string readAhead,
                                 std::shared_ptr<ConnectionControl> connection,
                                 std::chrono::steady_clock::duration loginLimit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::system::error_code ignored;
  caller.set_option(tcp::no_delay(true), ignored);
  obs.set_option(tcp::no_delay(true), ignored);
  KeepAlive(caller);
  KeepAlive(obs);

  auto [error, written] = co_await net::async_write(obs, net::buffer(handshake), kTuple);
  if (error) {
    caller.close(ignored);
    obs.close(ignored);
    co_return;
  }
  handshake = std::string();

  auto link = std::make_shared<Link>(std::move(caller), std::move(obs), std::move(connection));
  WatchLogin(link, loginLimit);
  co_await (CopyToOBS(link, std::move(readAhead)) && CopyToCaller(link));
}

net::awaitable<void> Relay(tcp::socket caller, tcp::socket obs, std::string handshake,
                           std::string readAhead, std::shared_ptr<ConnectionControl> connection,
                           std::chrono::steady_clock::duration loginLimit) {
#ifdef _WIN32
  // Windows cannot hand a socket from one loop's completion port to another's
  // (and Wine cannot at all), so there both sockets stay on the caller's loop,
  // which one thread runs too.
  co_await RelayOnLoop(std::move(caller), std::move(obs), std::move(handshake),
                       std::move(readAhead), std::move(connection), loginLimit);
#else
  auto& loop = static_cast<net::io_context&>(obs.get_executor().context());
  Result<tcp::socket> moved = MoveTo(loop, caller);
  if (!moved) {
    boost::system::error_code ignored;
    caller.close(ignored);
    obs.close(ignored);
    co_return;
  }
  co_await net::co_spawn(loop,
                         RelayOnLoop(std::move(*moved), std::move(obs), std::move(handshake),
                                     std::move(readAhead), std::move(connection), loginLimit),
                         net::use_awaitable);
#endif
}

// The caller's request as OBS gets it: target "/", "Host" the target, no
// "Origin", everything else as the caller sent it.
std::string ForwardedHandshake(const Request& request, const std::string& target) {
  http::request_header<> header = request.base();
  header.target("/");
  header.version(11);
  header.set(http::field::host, target);
  header.erase(http::field::origin);
  std::ostringstream text;
  text << header;
  return text.str();
}

net::awaitable<Result<tcp::socket>> Dial(const std::string& target) {
  const std::size_t colon = target.rfind(':');
  if (colon == std::string::npos) co_return Error("invalid relay target " + target);
  std::string host = target.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);

  const std::string port = target.substr(colon + 1);

#ifdef _WIN32
  boost::beast::tcp_stream stream(co_await net::this_coro::executor);
#else
  // The connection to OBS lives on a relay loop from the start; only the
  // caller's has to be moved there.
  boost::beast::tcp_stream stream(RelayLoops::Get().Next());
#endif
  stream.expires_after(kDialTimeout);
  boost::system::error_code error;
  const net::ip::address address = net::ip::make_address(host, error);
  if (!error) {
    // The usual target is an address: no resolver round trip for it.
    unsigned short number = 0;
    const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (failed != std::errc() || end != port.data() + port.size()) {
      co_return Error("invalid relay target " + target);
    }
    const tcp::endpoint endpoint(address, number);
    // Opened here rather than by the connect, so that it is marked before
    // any program we start could inherit it.
    stream.socket().open(endpoint.protocol(), error);
    if (!error) KeepFromChildren(stream.socket().native_handle());
    std::tie(error) = co_await stream.async_connect(endpoint, kTuple);
  } else {
    tcp::resolver resolver(co_await net::this_coro::executor);
    auto [resolveError, endpoints] = co_await resolver.async_resolve(host, port, kTuple);
    if (resolveError) co_return Error::FromCode(resolveError);
    std::tie(error, std::ignore) = co_await stream.async_connect(endpoints, kTuple);
  }
  if (error) co_return Error::FromCode(error);
  stream.expires_never();
  co_return stream.release_socket();
}

// Built outside a coroutine: g++ 12 mistranslates lambdas that capture inside one.
Takeover RelayTakeover(tcp::socket obs, std::string handshake,
                       std::shared_ptr<ConnectionControl> connection,
                       std::chrono::steady_clock::duration loginLimit) {
  // Held by a shared pointer so the Takeover stays copyable; if the server
  // never runs it, the connection to OBS closes with the last copy.
  auto obsSocket = std::make_shared<tcp::socket>(std::move(obs));
  return Takeover{[obsSocket, handshake = std::move(handshake), connection = std::move(connection),
                   loginLimit](tcp::socket caller, std::string readAhead) {
    return Relay(std::move(caller), std::move(*obsSocket), handshake, std::move(readAhead),
                 connection, loginLimit);
  }};
}

Response Refusal(http::status status, std::string_view message, unsigned version) {
  Response refusal = ErrorResponse(status, message, version);
  // A caller may send its first frames right behind the handshake; read as
  // a next HTTP request they would earn a stray 400 after this answer.
  refusal.set(http::field::connection, "close");
  return refusal;
}

}  // namespace

net::awaitable<PipeEnd> Pipe(tcp::socket& destination, tcp::socket& source, std::string readAhead,
                             std::function<bool(std::string_view)> watch) {
  boost::system::error_code error;
  const auto seen = [&watch](std::string_view bytes) {
    if (watch && !watch(bytes)) watch = nullptr;
  };
  if (!readAhead.empty()) {
    seen(readAhead);
    std::tie(error, std::ignore) =
        co_await net::async_write(destination, net::buffer(readAhead), kTuple);
    readAhead = std::string();
  }
  // Waiting for readiness and then reading without blocking lets the copy
  // drain whatever has arrived before it waits again.
  if (!error) source.non_blocking(true, error);
  while (!error) {
    std::tie(error) = co_await source.async_wait(tcp::socket::wait_read, kTuple);
    if (error) break;
    std::unique_ptr<char[]> chunk = ChunkPool::Take();
    while (!error) {
      const std::size_t read = source.read_some(net::buffer(chunk.get(), ChunkPool::kSize), error);
      if (error == net::error::would_block) {
        error = {};
        break;
      }
      if (error) break;
      seen(std::string_view(chunk.get(), read));
      std::tie(error, std::ignore) =
          co_await net::async_write(destination, net::buffer(chunk.get(), read), kTuple);
    }
    ChunkPool::Give(std::move(chunk));
  }
  if (error != net::error::eof) co_return PipeEnd::Failed;
  destination.shutdown(tcp::socket::shutdown_send, error);
  co_return error ? PipeEnd::Failed : PipeEnd::Finished;
}

net::awaitable<Reply> wsProxy(std::string target, const Incoming& in,
                              std::chrono::steady_clock::duration loginLimit) {
  const unsigned version = in.request.version();
  if (!boost::beast::iequals(in.request[http::field::upgrade], "websocket")) {
    co_return ErrorResponse(http::status::bad_request, "WebSocket only", version);
  }
  // A handshake has no body. The server has read one that was announced, and
  // OBS would be told of a body that never comes and take the first frames
  // for it.
  if (in.request.count(http::field::content_length) ||
      in.request.count(http::field::transfer_encoding)) {
    co_return Refusal(http::status::bad_request, "400 Bad Request", version);
  }
  // One device may keep only a few relays that have not logged in to OBS,
  // and the connection to OBS is a descriptor of its own.
  if (in.connection && !in.connection->BeginRelay()) {
    co_return Refusal(http::status::too_many_requests,
                      "Too many connections waiting to log in to OBS", version);
  }
  if (in.connection && !in.connection->HoldDescriptor()) {
    co_return Refusal(http::status::service_unavailable, "Too many connections", version);
  }
  std::string handshake = ForwardedHandshake(in.request, target);
  Result<tcp::socket> obs = co_await Dial(target);
  if (!obs) {
    co_return Refusal(http::status::bad_gateway,
                      "OBS is not running or its WebSocket server is off", version);
  }
  co_return RelayTakeover(std::move(*obs), std::move(handshake), in.connection, loginLimit);
}

}  // namespace nuvra::server
