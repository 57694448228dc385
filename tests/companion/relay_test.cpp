// The relay as users meet it: the built nuvra-live on loopback, relaying to a
// stand-in for OBS's WebSocket server.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <random>

#include "tests/companion/relay_testing.h"

namespace nuvra::server::testing {
namespace {

using namespace net::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Reads until the text holds `marker`, then returns everything read so far.
net::awaitable<std::string> ReadUntil(tcp::socket& socket, std::string_view marker) {
  // The read may take in bytes beyond the marker. They stay in the returned text, and a later read
  // on the socket does not see them again. If the connection ends before the marker comes, the
  // co_await throws and no partial text is returned.
  std::string text;
  co_await net::async_read_until(socket, net::dynamic_buffer(text), marker, net::use_awaitable);
  co_return text;
}

// Comes back only when the peer ends its sending half or the connection breaks. An empty result
// means nothing arrived before that.
net::awaitable<std::string> ReadToEnd(tcp::socket& socket) {
  std::string text;
  // The end shows as an error; what counts is what arrived before it.
  co_await net::async_read(socket, net::dynamic_buffer(text), net::as_tuple(net::use_awaitable));
  co_return text;
}

// Sends one raw HTTP request to the companion and returns its whole answer.
std::string RawExchange(const Companion& companion, const std::string& request,
                        Clock::duration limit = 5s) {
  // Filled by reference, as the coroutine itself returns nothing. ReadToEnd waits for the
  // companion to end the connection, so this suits requests after whose answer it closes; on a
  // connection kept open it would run into the limit.
  std::string answer;
  RunWithin(limit, [&]() -> net::awaitable<void> {
    tcp::socket socket(co_await net::this_coro::executor);
    co_await socket.async_connect({kLoopback, companion.Port()}, net::use_awaitable);
    co_await net::async_write(socket, net::buffer(request), net::use_awaitable);
    answer = co_await ReadToEnd(socket);
  });
  return answer;
}

// The request ends with the blank line that closes the headers, so callers can append raw bytes to
// it, or cut the last CRLF off to add a header.
std::string UpgradeRequest(const Companion& companion, std::string_view upgrade = "websocket") {
  return "GET /obs HTTP/1.1\r\nHost: " + companion.Host() + "\r\nUpgrade: " + std::string(upgrade) +
         "\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

TEST(Relay, RefusesPlainRequestsAndAnswers502WithoutOBS) {
  Companion companion(FreePort());
  const std::string plain =
      RawExchange(companion, "GET /obs HTTP/1.1\r\nHost: " + companion.Host() +
                                 "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(plain.starts_with("HTTP/1.1 400")) << plain;
  EXPECT_TRUE(plain.ends_with("\r\n\r\nWebSocket only\n")) << plain;

  // A frame right behind the handshake must not be taken for a second request.
  const std::string unreachable = RawExchange(companion, UpgradeRequest(companion) +
                                                             "\x81\x85"
                                                             "abcd\x09\x04\x0f\x08\x0e");
  EXPECT_TRUE(unreachable.starts_with("HTTP/1.1 502")) << unreachable;
  // The answer is read up to the end of the connection, so a second answer, given to the frame's
  // bytes, would stand after this body and fail the check.
  EXPECT_TRUE(unreachable.ends_with("\r\n\r\nOBS is not running or its WebSocket server is off\n"))
      << unreachable;
}

TEST(Relay, RefusesAnUpgradeThatCarriesABody) {
  net::io_context io;
  // Listens but is not accepted from until the end: the system completes connections into its
  // queue by itself, so a request relayed by mistake would leave one waiting there.
  tcp::acceptor obs(io, {kLoopback, 0});
  Companion companion(obs.local_endpoint().port());
  const std::string handshake = UpgradeRequest(companion);
  // Drops the final CRLF, the empty line that ends the headers, so that each variant below can add
  // one more header and then its own blank line.
  const std::string head = handshake.substr(0, handshake.size() - 2);
  // The middle variant carries no body bytes at all: a Content-Length header is enough for the
  // refusal, even when it says 0.
  const std::string kBodies[] = {
      head + "Content-Length: 5\r\n\r\nhello",
      head + "Content-Length: 0\r\n\r\n",
      head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
  };
  for (const std::string& request : kBodies) {
    SCOPED_TRACE(request);
    const std::string answer = RawExchange(companion, request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n400 Bad Request\n")) << answer;
  }
  // None of them reached OBS.
  obs.non_blocking(true);
  boost::system::error_code error;
  // In non-blocking mode accept succeeds if a connection is waiting and gives would_block if the
  // queue is empty, so the error is the proof that OBS was not dialled.
  tcp::socket reached = obs.accept(error);
  EXPECT_EQ(error, net::error::would_block);
}

TEST(Relay, Answers502WhenOBSDoesNotAcceptWithinFiveSeconds) {
  // A listener whose accept queue is full lets new connections hang unanswered,
  // as an OBS that has stopped responding would.
  net::io_context io;
  // Opened, bound and put to listening in separate steps because the constructor that takes an
  // endpoint would listen with the default, long queue.
  tcp::acceptor obs(io, tcp::v4());
  obs.bind({kLoopback, 0});
  obs.listen(0);
  tcp::socket queued(io);
  // Linux still holds one finished connection with a backlog of 0. This one is not accepted, so it
  // keeps that place taken and the companion's dial finds the queue full.
  queued.connect(obs.local_endpoint());
  Companion companion(obs.local_endpoint().port());

  const auto started = Clock::now();
  const std::string answer = RawExchange(companion, UpgradeRequest(companion), 10s);
  // A refused dial would also give a 502, but at once. The lower bound shows that the answer came
  // from waiting, with a second of slack under the five; the 10 s limit above bounds it from the
  // other side.
  EXPECT_GE(Clock::now() - started, 4s) << "the dial did not wait";
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 502")) << answer;
}

// A raw stand-in for OBS shows exactly what the relay forwards and in what order.
TEST(Relay, ForwardsRewrittenHandshakeWithEarlyBytesFirstThenCopiesBothWays) {
  net::io_context io;
  tcp::acceptor obs(io, {kLoopback, 0});
  Companion companion(obs.local_endpoint().port());
  const std::string obsHost = "127.0.0.1:" + std::to_string(obs.local_endpoint().port());

  // The acceptor belongs to `io`, and its async_accept completes only while `io` runs, so this
  // RunWithin is given that context.
  RunWithin(io, 10s, [&]() -> net::awaitable<void> {
    tcp::socket caller(co_await net::this_coro::executor);
    co_await caller.async_connect({kLoopback, companion.Port()}, net::use_awaitable);
    // The target with its query, the Host and the Origin are what the relay must rewrite or drop.
    // The other headers must arrive as sent, down to the capitals in "WebSocket" and the unknown
    // X-Extra.
    const std::string handshake =
        "GET /obs?password=x&y=1 HTTP/1.1\r\nHost: " + companion.Host() + "\r\nOrigin: http://" +
        companion.Host() +
        "\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: obswebsocket.json\r\nX-Extra: kept as sent\r\n\r\n";
    // One write, so the early bytes sit in the server's buffer behind the headers.
    co_await net::async_write(caller, net::buffer(handshake + "EARLY"), net::use_awaitable);

    tcp::socket fromRelay = co_await obs.async_accept(net::use_awaitable);
    std::string seen = co_await ReadUntil(fromRelay, "EARLY");
    EXPECT_TRUE(seen.starts_with("GET / HTTP/1.1\r\n")) << seen;
    EXPECT_NE(seen.find("\r\nHost: " + obsHost + "\r\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(companion.Host()), std::string::npos)
        << "caller's Host or Origin: " << seen;
    EXPECT_EQ(seen.find("Origin"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("password"), std::string::npos) << seen;
    for (const char* kept :
         {"\r\nUpgrade: WebSocket\r\n", "\r\nConnection: Upgrade\r\n",
          "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n",
          "\r\nSec-WebSocket-Version: 13\r\n", "\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n",
          "\r\nX-Extra: kept as sent\r\n"}) {
      EXPECT_NE(seen.find(kept), std::string::npos) << kept << " missing from " << seen;
    }
    EXPECT_TRUE(seen.ends_with("\r\n\r\nEARLY")) << seen;

    // OBS has not answered the handshake yet, so this also shows that the relay passes the
    // caller's bytes on without waiting for a 101.
    co_await net::async_write(caller, net::buffer(std::string("LATER")), net::use_awaitable);
    EXPECT_EQ(co_await ReadUntil(fromRelay, "LATER"), "LATER");

    // A bare 101 without the headers a WebSocket client checks: the caller must get it byte for
    // byte, so the relay may neither complete it nor turn it down.
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\n\r\nHELLO";
    co_await net::async_write(fromRelay, net::buffer(answer), net::use_awaitable);
    EXPECT_EQ(co_await ReadUntil(caller, "HELLO"), answer);

    // OBS going away ends the caller's connection.
    fromRelay.close();
    EXPECT_EQ(co_await ReadToEnd(caller), "");
  });
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes in every run. The cast
// keeps the low 8 bits of each number, so the bytes range over all values, zero, CR and LF among
// them.
std::string Payload(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

using WebSocket = websocket::stream<tcp::socket>;

// The companion lets one address keep only 16 relays that have not logged in
// to OBS, and the echo server logs no one in; so the callers take turns
// among 100 loopback addresses, as that many devices would.
net::ip::address_v4 NextCallerAddress() {
  static std::atomic<unsigned> next = 0;
  return net::ip::address_v4(0x7F000002u + next++ % 100);
}

// Returns once the WebSocket handshake has been answered through the relay. The stream is held by
// pointer so that its address stays the same when the pointer moves into a vector, since
// coroutines keep references to it.
net::awaitable<std::unique_ptr<WebSocket>> OpenRelayed(const Companion& companion) {
  auto ws = std::make_unique<WebSocket>(co_await net::this_coro::executor);
  ws->next_layer().open(tcp::v4());
  // Must come after open and before the connect, which would otherwise pick the source address
  // itself. Port 0 lets the system choose the port.
  ws->next_layer().bind({NextCallerAddress(), 0});
  co_await ws->next_layer().async_connect({kLoopback, companion.Port()}, net::use_awaitable);
  co_await ws->async_handshake(companion.Host(), "/obs", net::use_awaitable);
  // Text messages must be valid UTF-8, which random bytes are not. The 0 below lifts Beast's limit
  // on a message's size.
  ws->binary(true);
  ws->read_message_max(0);
  co_return ws;
}

// Cuts the payload into messages of at most `message` bytes, the last one taking the rest: 1 MiB
// at 64 KiB makes 16. `message` must not be 0, or the loop would not advance.
net::awaitable<void> SendAll(WebSocket& ws, const std::string& payload, std::size_t message) {
  for (std::size_t at = 0; at < payload.size(); at += message) {
    co_await ws.async_write(
        net::buffer(payload.data() + at, std::min(message, payload.size() - at)),
        net::use_awaitable);
  }
}

net::awaitable<std::string> ReceiveBytes(WebSocket& ws, std::size_t size) {
  std::string received;
  while (received.size() < size) {
    // A new buffer starts at the string's present length, so each message is appended to those
    // before it. Whole messages are read, so the result can be longer than `size`; message
    // boundaries are not kept.
    auto buffer = net::dynamic_buffer(received);
    co_await ws.async_read(buffer, net::use_awaitable);
  }
  co_return received;
}

net::awaitable<bool> EchoesExactly(const Companion& companion, unsigned seed) {
  constexpr std::size_t kSize = 1 << 20;
  const std::string payload = Payload(kSize, seed);
  auto ws = co_await OpenRelayed(companion);
  // Sends and receives at the same time. Sending the whole 1 MiB before reading any echo could
  // fill the buffers on the way, with both ends then stuck in a write. If one half fails, the
  // other is cancelled.
  const std::string received =
      co_await (SendAll(*ws, payload, 64 * 1024) && ReceiveBytes(*ws, kSize));
  co_await ws->async_close(websocket::close_code::normal, net::use_awaitable);
  co_return received == payload;
}

void ExpectEventually(const std::function<bool()>& condition, Clock::duration limit,
                      const std::string& what) {
  // The condition is tested once more for the verdict, so it has to stay true once reached. The
  // wait blocks its thread, so call this outside the coroutines, whose sockets may need that
  // thread.
  const auto deadline = Clock::now() + limit;
  while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(condition()) << what;
}

TEST(Relay, CarriesManyConcurrentConnectionsByteExactAndReleasesTheirDescriptors) {
  constexpr int kConnections = 200;
  EchoServer echo;
  Companion companion(echo.Port());
  // The first relayed connection sets up what the relay keeps for all later
  // ones; the count starts after it.
  RunWithin(10s,
            [&]() -> net::awaitable<void> { EXPECT_TRUE(co_await EchoesExactly(companion, 0)); });
  ExpectEventually([&] { return echo.Sessions() == 0; }, 1s, "first connection closed");
  const int descriptorsBefore = companion.OpenDescriptors();
  const std::string descriptorsBeforeText = companion.DescribeDescriptors();

  int exact = 0;
  RunWithin(50s, [&]() -> net::awaitable<void> {
    auto executor = co_await net::this_coro::executor;
    std::vector<std::future<bool>> results;
    for (int i = 0; i < kConnections; ++i) {
      // Seeds differ from one connection to the next, so bytes delivered to the wrong caller show
      // up as a mismatch.
      results.push_back(net::co_spawn(executor, EchoesExactly(companion, i), net::use_future));
    }
    net::steady_timer poll(executor);
    for (auto& result : results) {
      // Blocking on the future could stop the very thread the connections run on. Polling with a
      // zero wait and sleeping on a timer gives them their turns. get() then rethrows whatever a
      // connection threw.
      while (result.wait_for(0s) != std::future_status::ready) {
        poll.expires_after(5ms);
        co_await poll.async_wait(net::use_awaitable);
      }
      exact += result.get();
    }
  });
  EXPECT_EQ(exact, kConnections);
  ExpectEventually([&] { return companion.OpenDescriptors() == descriptorsBefore; }, 2s,
                   "descriptors back to " + std::to_string(descriptorsBefore) + "\nbefore:\n" +
                       descriptorsBeforeText + "after:\n" + companion.DescribeDescriptors());
  EXPECT_EQ(echo.Sessions(), 0);
}

TEST(Relay, ClosesEveryCallerWithinASecondWhenOBSDies) {
  constexpr int kConnections = 20;
  EchoServer echo;
  Companion companion(echo.Port());

  std::vector<Clock::time_point> closedAt;
  Clock::time_point killedAt;
  RunWithin(20s, [&]() -> net::awaitable<void> {
    auto executor = co_await net::this_coro::executor;
    std::vector<std::unique_ptr<WebSocket>> callers;
    for (int i = 0; i < kConnections; ++i) callers.push_back(co_await OpenRelayed(companion));
    // Keep every connection busy both ways until it breaks.
    const std::string chunk = Payload(16 * 1024, 7);
    std::vector<std::future<void>> loops;
    int echoing = 0;
    for (auto& caller : callers) {
      WebSocket& ws = *caller;
      // Writing and reading run as two coroutines, since Beast allows one of each at a time on a
      // stream. Errors come back as values because a broken connection is the expected end here.
      net::co_spawn(
          executor,
          [&ws, &chunk]() -> net::awaitable<void> {
            for (;;) {
              auto [error, written] =
                  co_await ws.async_write(net::buffer(chunk), net::as_tuple(net::use_awaitable));
              if (error) co_return;
            }
          },
          net::detached);
      loops.push_back(net::co_spawn(
          executor,
          [&ws, &closedAt, &echoing]() -> net::awaitable<void> {
            beast::flat_buffer buffer;
            bool counted = false;
            for (;;) {
              auto [error, size] =
                  co_await ws.async_read(buffer, net::as_tuple(net::use_awaitable));
              if (error) break;
              // Counts a caller once, at its first echo, so 20 means that every caller has data
              // flowing and not that one had 20 echoes.
              if (!counted) ++echoing, counted = true;
              buffer.consume(size);
            }
            closedAt.push_back(Clock::now());
          },
          net::use_future));
    }
    net::steady_timer poll(executor);
    while (echoing < kConnections) {
      poll.expires_after(5ms);
      co_await poll.async_wait(net::use_awaitable);
    }
    // Taken before the kill, so the time Kill itself needs counts towards the second allowed.
    killedAt = Clock::now();
    echo.Kill();
    // The readers hold references to the callers and to `echoing`, which live in this coroutine,
    // so it must not end before they do.
    for (auto& loop : loops) {
      while (loop.wait_for(0s) != std::future_status::ready) {
        poll.expires_after(5ms);
        co_await poll.async_wait(net::use_awaitable);
      }
    }
  });
  // Without this check, a missing entry would go unnoticed, as the loop below looks only at the
  // times that were recorded.
  ASSERT_EQ(closedAt.size(), static_cast<std::size_t>(kConnections));
  for (const auto& at : closedAt) EXPECT_LT(at - killedAt, 1s);
}

TEST(Relay, ClosesOBSSideWhenCallerVanishes) {
  constexpr int kConnections = 20;
  EchoServer echo;
  Companion companion(echo.Port());
  RunWithin(10s, [&]() -> net::awaitable<void> {
    std::vector<std::unique_ptr<WebSocket>> callers;
    for (int i = 0; i < kConnections; ++i) callers.push_back(co_await OpenRelayed(companion));
    // Shows that the sessions existed; otherwise the final wait for zero could pass with nothing
    // ever relayed.
    EXPECT_EQ(echo.Sessions(), kConnections);
    // Gone without a closing handshake, as a phone that walks out of Wi-Fi range and is put away.
    for (auto& caller : callers) caller->next_layer().close();
  });
  ExpectEventually([&] { return echo.Sessions() == 0; }, 1s, "OBS side of every relay closed");
}

TEST(Relay, PassesAHalfCloseOnAndDeliversWhatTheOtherSideSendsAfterIt) {
  net::io_context io;
  tcp::acceptor obs(io, {kLoopback, 0});
  Companion companion(obs.local_endpoint().port());
  const std::string payload = Payload(100000, 11);

  RunWithin(io, 10s, [&]() -> net::awaitable<void> {
    // The caller sends everything and shuts its sending half at once.
    tcp::socket caller(co_await net::this_coro::executor);
    co_await caller.async_connect({kLoopback, companion.Port()}, net::use_awaitable);
    co_await net::async_write(caller, net::buffer(UpgradeRequest(companion) + payload),
                              net::use_awaitable);
    // Ends the sending half only; the receiving half stays open for the answer read below, which a
    // close would lose.
    caller.shutdown(tcp::socket::shutdown_send);

    // OBS sees all of it and then the end, and answers only after that.
    tcp::socket fromRelay = co_await obs.async_accept(net::use_awaitable);
    // Finishes only if the relay passes the caller's end on; if it did not, this read would hang
    // until the limit.
    const std::string seen = co_await ReadToEnd(fromRelay);
    EXPECT_TRUE(seen.ends_with("\r\n\r\n" + payload)) << seen.size();
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\n\r\n" + Payload(50000, 12);
    co_await net::async_write(fromRelay, net::buffer(answer), net::use_awaitable);
    fromRelay.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(co_await ReadToEnd(caller), answer);

    // The other way round: OBS finishes first, and the caller may still send.
    tcp::socket second(co_await net::this_coro::executor);
    co_await second.async_connect({kLoopback, companion.Port()}, net::use_awaitable);
    co_await net::async_write(second, net::buffer(UpgradeRequest(companion)), net::use_awaitable);
    tcp::socket secondOBS = co_await obs.async_accept(net::use_awaitable);
    // Takes the forwarded handshake off the socket, so that the last read on it returns nothing
    // but what the caller sends after OBS's end.
    co_await ReadUntil(secondOBS, "\r\n\r\n");
    co_await net::async_write(secondOBS, net::buffer(std::string("BYE")), net::use_awaitable);
    secondOBS.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(co_await ReadToEnd(second), "BYE");
    co_await net::async_write(second, net::buffer(std::string("LAST WORDS")), net::use_awaitable);
    second.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(co_await ReadToEnd(secondOBS), "LAST WORDS");
  });
}

TEST(Relay, KeepsIdleRelayedConnectionsOpenPastTheHeaderTimeOut) {
  EchoServer echo;
  Companion companion(echo.Port());
  RunWithin(20s, [&]() -> net::awaitable<void> {
    auto ws = co_await OpenRelayed(companion);
    // Nothing reads or writes on the WebSocket during these 11 s, so the relay sees a silent
    // connection. Had it been cut meanwhile, the write or read below would throw.
    net::steady_timer idle(co_await net::this_coro::executor, 11s);
    co_await idle.async_wait(net::use_awaitable);
    const std::string ping = "still there?";
    co_await ws->async_write(net::buffer(ping), net::use_awaitable);
    EXPECT_EQ(co_await ReceiveBytes(*ws, ping.size()), ping);
  });
}

}  // namespace
}  // namespace nuvra::server::testing
