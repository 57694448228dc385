#include "companion/server/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <string>

namespace nuvra::server {
namespace {

namespace net = boost::asio;

TEST(Listen, TakesIPv4AndIPv6CallersOnOnePortThatNoOtherListenerGets) {
  net::io_context io;
  Result<tcp::acceptor> listener = Listen(io, 0);
  ASSERT_TRUE(listener) << listener.error().message();
  const unsigned short port = listener->local_endpoint().port();
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    tcp::socket caller(io);
    boost::system::error_code error;
    caller.connect({net::ip::make_address(address), port}, error);
    // A system without IPv6 has no ::1 to call from.
    if (error && std::string(address) == "::1") continue;
    ASSERT_FALSE(error) << error.message();
    tcp::socket accepted = listener->accept();
    EXPECT_EQ(accepted.remote_endpoint().port(), caller.local_endpoint().port());
  }
  const Result<tcp::acceptor> second = Listen(io, port);
  ASSERT_FALSE(second);
  EXPECT_TRUE(
      second.error().message().starts_with("listen tcp :" + std::to_string(port) + ": bind: "))
      << second.error().message();
}

}  // namespace
}  // namespace nuvra::server
