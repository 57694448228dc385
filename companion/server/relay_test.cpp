// The relay's login deadline, with a short setting, through the real server
// on loopback in this process and a raw stand-in for OBS that sends exactly
// the frames each case needs.
#include "companion/server/relay.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "companion/server/http_server.h"

namespace nuvra::server {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLoginLimit = 400ms;

// The server, relaying "/obs" to `obsPort` with the short login deadline.
class RelayServer {
 public:
  explicit RelayServer(unsigned short obsPort) : listener_(std::move(Listen(io_, 0).value())) {
    port_ = listener_.local_endpoint().port();
    const std::string target = "127.0.0.1:" + std::to_string(obsPort);
    thread_ = std::thread([this, target] {
      ServerSettings settings;
      settings.threads = 1;
      [[maybe_unused]] Result<void> ended = Serve(
          io_, listener_, [target](const Incoming& in) { return wsProxy(target, in, kLoginLimit); },
          settings);
    });
  }
  ~RelayServer() {
    net::post(io_, [this] { listener_.close(); });
    thread_.join();
  }
  unsigned short Port() const { return port_; }

 private:
  net::io_context io_;
  tcp::acceptor listener_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// An unmasked frame, as OBS sends them; `opcode` 1 is text, 10 a pong.
std::string Frame(unsigned opcode, std::string_view payload) {
  std::string frame = {static_cast<char>(0x80 | opcode), static_cast<char>(payload.size())};
  return frame + std::string(payload);
}

// A masked frame, as callers send them (the mask is zero, so the payload reads as sent).
std::string CallerFrame(unsigned opcode, std::string_view payload) {
  std::string frame = {static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
  return frame + std::string(4, '\0') + std::string(payload);
}

const std::string kHello = Frame(1, R"({"op":0,"d":{"rpcVersion":1}})");
const std::string kIdentified = Frame(1, R"({"op":2,"d":{"negotiatedRpcVersion":1}})");

TEST(Relay, ClosesARelayOnWhichOBSHasNotLetTheCallerInByTheDeadline) {
  struct Case {
    const char* name;
    std::string fromOBS;     // after the upgrade answer
    std::string fromCaller;  // after the handshake
    bool staysOpen;
  };
  const Case kCases[] = {
      {"both silent", "", "", false},
      {"OBS greets, the caller never identifies", kHello, "", false},
      {"pings and pongs pass, no login", kHello + Frame(10, ""), CallerFrame(9, ""), false},
      {"the caller identifies, OBS never answers", kHello,
       CallerFrame(1, R"({"op":1,"d":{"rpcVersion":1}})"), false},
      {"OBS lets the caller in", kHello + kIdentified,
       CallerFrame(1, R"({"op":1,"d":{"rpcVersion":1}})"), true},
  };
  net::io_context io;
  tcp::acceptor obs(io, {net::ip::make_address("127.0.0.1"), 0});
  RelayServer server(obs.local_endpoint().port());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tcp::socket caller(io);
    caller.connect({net::ip::make_address("127.0.0.1"), server.Port()});
    net::write(caller, net::buffer("GET /obs HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                   "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
                                   c.fromCaller));
    tcp::socket fromRelay = obs.accept();
    const auto upgraded = Clock::now();
    std::string handshake;
    net::read_until(fromRelay, net::dynamic_buffer(handshake), "\r\n\r\n");
    net::write(
        fromRelay,
        net::buffer("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + c.fromOBS));

    // What the caller gets until the relay closes, or for well past the deadline.
    caller.non_blocking(true);
    std::string received;
    boost::system::error_code error;
    while (Clock::now() - upgraded < kLoginLimit + 800ms) {
      char chunk[4096];
      const std::size_t n = caller.read_some(net::buffer(chunk), error);
      if (error == net::error::would_block) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (error) break;
      received.append(chunk, n);
    }
    const auto closedAfter = Clock::now() - upgraded;
    EXPECT_TRUE(received.ends_with(c.fromOBS)) << received;
    if (c.staysOpen) {
      EXPECT_EQ(error, net::error::would_block) << error.message();
      // And it still relays.
      net::write(fromRelay, net::buffer(Frame(1, "still here")));
      caller.non_blocking(false);
      std::string more(Frame(1, "still here").size(), '\0');
      net::read(caller, net::buffer(more));
      EXPECT_EQ(more, Frame(1, "still here"));
    } else {
      EXPECT_EQ(error, net::error::eof) << error.message();
      EXPECT_GE(closedAfter, kLoginLimit - 50ms);
      EXPECT_LT(closedAfter, kLoginLimit + 500ms);
      // OBS's side is closed too.
      std::string rest;
      net::read(fromRelay, net::dynamic_buffer(rest), error);
      EXPECT_TRUE(error == net::error::eof || error == net::error::connection_reset)
          << error.message();
    }
  }
}

}  // namespace
}  // namespace nuvra::server
