// What KeepAlive sets on a real socket, read back from the kernel.
#include "companion/server/keep_alive.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace nuvra::server {
namespace {

template <int Name>
int TcpLevel(boost::asio::ip::tcp::socket& socket) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(
      getsockopt(socket.native_handle(), IPPROTO_TCP, Name, reinterpret_cast<char*>(&value), &size),
      0);
  return value;
}

TEST(KeepAlive, ProbesAfter15SecondsAndGivesUpWithinHalfAMinute) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io, boost::asio::ip::tcp::v4());
  KeepAlive(socket);

  boost::asio::socket_base::keep_alive on;
  socket.get_option(on);
  EXPECT_TRUE(on.value());
#if defined(__linux__)
  EXPECT_EQ(TcpLevel<TCP_KEEPIDLE>(socket), 15);
  EXPECT_EQ(TcpLevel<TCP_KEEPINTVL>(socket), 5);
  EXPECT_EQ(TcpLevel<TCP_KEEPCNT>(socket), 3);
  // Bytes left unacknowledged are given up on as soon as unanswered probes are.
  EXPECT_EQ(TcpLevel<TCP_USER_TIMEOUT>(socket), 30000);
#endif
}

}  // namespace
}  // namespace nuvra::server
