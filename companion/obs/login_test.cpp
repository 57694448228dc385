/*
 * Checks the authentication string against fixed results, and the login against local ports where
 * no OBS answers: one that refuses connections and one that connects but stays silent. No running
 * OBS is needed.
 */
#include "companion/obs/login.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace nuvra {
namespace {

TEST(OBSAuthentication, MatchesTheProtocolsWorkedExample) {
  struct Case {
    const char* name;
    std::string password, salt, challenge;
    const char* want;
  };
  const Case kCases[] = {
      {"obs-websocket's documentation", "supersecretpassword",
       "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=",
       "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=",
       "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4="},
      {"empty password", "", "s", "c", "kmWqL2VOy1jFX48iPuoCS7TcdII3Z6400P/XJ0jfRZB="},
      // Longer than one SHA-256 block.
      {"long password", std::string(200, 'x'), "salt", "challenge",
       "n25RkVorIzr+zLCco7dIg/WFP7k9xqEd0qf3Qkoe6Zg="},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OBSAuthentication(c.password, c.salt, c.challenge), c.want);
  }
}

TEST(OBSAcceptsPassword, FailsWithoutAnOBSToAsk) {
  int port = 0;
  {
    // Port 0 lets the system pick a free one. The acceptor closes at the end of the block, so
    // nothing listens there and a connection is refused.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor free(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = free.local_endpoint().port();
  }
  EXPECT_FALSE(OBSAcceptsPassword(port, "secret", std::chrono::seconds(2)));

  // A listener that never answers is given up on in time.
  boost::asio::io_context io;
  // The system completes connections to a listening socket even if nobody accepts them, so the
  // dial succeeds and the wait for the Hello runs into the timeout.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto started = std::chrono::steady_clock::now();
  Result<bool> accepted =
      OBSAcceptsPassword(silent.local_endpoint().port(), "secret", std::chrono::milliseconds(300));
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().message(), "OBS did not answer the login in time");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  // Tried side by side, each keeps its own outcome.
  const std::vector<Result<bool>> each = OBSAcceptsEach(
      {{silent.local_endpoint().port(), "a"}, {port, "b"}}, std::chrono::milliseconds(300));
  // A refused connection does not end the attempt early, as the first login is still open; its own
  // error must survive beside the other's timeout.
  ASSERT_EQ(each.size(), 2u);
  ASSERT_FALSE(each[0]);
  EXPECT_EQ(each[0].error().message(), "OBS did not answer the login in time");
  ASSERT_FALSE(each[1]);
  EXPECT_TRUE(each[1].error().Is(std::errc::connection_refused)) << each[1].error().message();
}

}  // namespace
}  // namespace nuvra
