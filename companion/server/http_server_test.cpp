// The server's time-outs and connection cap, with short settings, against
// a real listener on loopback in this process.
#include "companion/server/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <string>
#include <thread>

namespace nuvra::server {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "/big" answers 64 MiB, more than the sockets' buffers hold, "/hold" takes the connection over and
// writes "held" after 600 ms, anything else answers "ok".
net::awaitable<Reply> Route(const Incoming& in) {
  Response response(http::status::ok, in.request.version());
  if (in.request.target() == "/hold") {
    // The wait of 600 ms is twice the time-outs set by Short(), so a timer still running on the
    // connection would show. The socket closes when the coroutine ends, which gives ReadToClose
    // its end.
    co_return Takeover{[](tcp::socket socket, std::string) -> net::awaitable<void> {
      net::steady_timer wait(socket.get_executor(), 600ms);
      co_await wait.async_wait(net::use_awaitable);
      co_await net::async_write(socket, net::buffer(std::string("held")), net::use_awaitable);
    }};
  }
  response.body() = in.request.target() == "/big" ? std::string(64 << 20, 'x') : "ok";
  response.prepare_payload();
  co_return response;
}

// Runs Serve on a thread of its own for the length of a test. The constructor returns with the
// port known, so a test can connect at once.
class Server {
 public:
  // Port 0 lets the system pick a free port, which is read back before the thread starts, so
  // Port() needs no lock.
  explicit Server(ServerSettings settings) : listener_(std::move(Listen(io_, 0).value())) {
    port_ = listener_.local_endpoint().port();
    thread_ = std::thread([this, settings] {
      [[maybe_unused]] Result<void> ended = Serve(io_, listener_, Route, settings);
    });
  }
  ~Server() {
    // Posted so that the close runs on the thread that uses the acceptor, which is not safe to
    // share. The closed listener ends Serve, and only then can the join return.
    net::post(io_, [this] { listener_.close(); });
    thread_.join();
  }
  unsigned short Port() const { return port_; }

 private:
  // Declared before the acceptor, which is built on it and must be destroyed first.
  net::io_context io_;
  tcp::acceptor listener_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// All four time-outs are equal, so a test that depends on one of them overrides it, as the cap
// test does with the idle time-out.
ServerSettings Short() {
  ServerSettings settings;
  settings.headerTimeout = 300ms;
  settings.bodyTimeout = 300ms;
  settings.writeTimeout = 300ms;
  settings.idleTimeout = 300ms;
  settings.threads = 1;
  return settings;
}

tcp::socket Connect(net::io_context& io, unsigned short port) {
  tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  return socket;
}

// Reads until the server closes; what arrived and how long that took.
std::pair<std::string, Clock::duration> ReadToClose(tcp::socket& socket) {
  // The time runs from this call, not from the connection's start. An orderly close and a reset
  // both end the loop, and bytes read before either are kept.
  const auto started = Clock::now();
  std::string data;
  boost::system::error_code error;
  char chunk[64 * 1024];
  while (!error) data.append(chunk, socket.read_some(net::buffer(chunk), error));
  return {data, Clock::now() - started};
}

void Send(tcp::socket& socket, const std::string& bytes) { net::write(socket, net::buffer(bytes)); }

TEST(Serve, ClosesIdleKeptAliveConnectionsAndUnfinishedBodiesAfterTheirTimeOuts) {
  Server server(Short());
  net::io_context io;
  struct Case {
    const char* name;
    std::string request;
    const char* answerEnd;
  };
  const Case kCases[] = {
      {"idle after an answer", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "\r\n\r\nok"},
      {"a body that never ends", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc",
       ""},
  };
  // The second case sends 3 of the 100 bytes it announces, so the body time-out is what ends it.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tcp::socket socket = Connect(io, server.Port());
    Send(socket, c.request);
    const auto [data, took] = ReadToClose(socket);
    EXPECT_TRUE(data.ends_with(c.answerEnd)) << data;
    // The lower bound lies 50 ms under the time-out because the clock starts only after the
    // request was sent.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
  }
}

TEST(Serve, GivesUpOnAClientThatDoesNotTakeItsAnswer) {
  Server server(Short());
  net::io_context io;
  tcp::socket socket = Connect(io, server.Port());
  Send(socket, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  // Reading nothing for 1 s outlasts the write time-out of 300 ms once the socket buffers are
  // full. What is read afterwards is what had been buffered, less than the full 64 MiB.
  std::this_thread::sleep_for(1s);
  const auto [data, took] = ReadToClose(socket);
  EXPECT_LT(data.size(), std::size_t{64 << 20});
}

TEST(Serve, NeverTimesAConnectionTakenOver) {
  Server server(Short());
  net::io_context io;
  tcp::socket socket = Connect(io, server.Port());
  Send(socket, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ReadToClose(socket).first, "held");
}

TEST(Serve, MakesRoomAtTheCapByClosingTheLongestIdleAndRefusesWhenNoneIsIdle) {
  ServerSettings settings = Short();
  // Long enough that the idle time-out cannot be what closes the first connection within the 1 s
  // checked below.
  settings.idleTimeout = 10s;
  settings.connectionDescriptors = 2;
  // Left at zero, the share would be max(1, 2 / 4) = 1, too small for the two connections this
  // test keeps open.
  settings.descriptorsPerDevice = 2;
  Server server(settings);
  net::io_context io;
  // Reads once instead of to the close, so the connection stays open and goes idle after its
  // answer.
  const auto ask = [&](tcp::socket& socket, std::string_view target = "/") {
    Send(socket, "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    char answer[256];
    return std::string(answer, socket.read_some(net::buffer(answer)));
  };
  tcp::socket first = Connect(io, server.Port());
  EXPECT_TRUE(ask(first).ends_with("ok"));
  // Sets the two idle times clearly apart, so that the first connection is the one idle longest.
  std::this_thread::sleep_for(20ms);
  tcp::socket second = Connect(io, server.Port());
  EXPECT_TRUE(ask(second).ends_with("ok"));

  // Both are kept alive and idle: the one idle longer makes room.
  tcp::socket third = Connect(io, server.Port());
  EXPECT_TRUE(ask(third).ends_with("ok"));
  const auto [reclaimed, took] = ReadToClose(first);
  // Nothing is left to read, since ask() already took the first connection's answer.
  EXPECT_EQ(reclaimed, "");
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(ask(second).ends_with("ok"));

  // Taken over, neither of the two is idle: a newcomer is closed at once.
  Send(second, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  Send(third, "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  // Gives the server time to hand over both connections, yet stays well inside the 600 ms for
  // which they are held.
  std::this_thread::sleep_for(100ms);
  tcp::socket fourth = Connect(io, server.Port());
  const auto [refused, refusedIn] = ReadToClose(fourth);
  EXPECT_EQ(refused, "");
  EXPECT_LT(refusedIn, 500ms);
  // The refusal must leave the connections already held untouched.
  EXPECT_EQ(ReadToClose(second).first, "held");
}

}  // namespace
}  // namespace nuvra::server
