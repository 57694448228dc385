// TCP keep-alive for the relay's sockets. A far side that vanished without a
// FIN (a laptop lid closed, a phone off the Wi-Fi, a cable pulled) leaves a
// connection that looks open for ever; nothing in a relayed WebSocket tells
// the relay otherwise, since it only copies bytes.
//
//   KeepAlive(caller);  // probed after 15 s of silence, dropped after 30 s
//
// A live peer's kernel answers the probes however long the link stays idle,
// so a live idle peer keeps its link. A live peer that stops reading while
// there are bytes for it is dropped too, 30 s after its receive window
// closed: the kernel's probes of a closed window are held to the same
// deadline, so a client that never reads cannot make the relay hold OBS's
// messages for it without end.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <chrono>
#include <cstddef>

#if !defined(_WIN32)
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace nuvra::server {

// The first probe goes out after kKeepAliveIdle without a byte from the peer,
// then one every kKeepAliveInterval; after kKeepAliveProbes unanswered ones
// the link is dropped: 30 s after the peer fell silent.
inline constexpr std::chrono::seconds kKeepAliveIdle{15};
inline constexpr std::chrono::seconds kKeepAliveInterval{5};
inline constexpr int kKeepAliveProbes = 3;
inline constexpr std::chrono::milliseconds kKeepAliveDeadline =
    kKeepAliveIdle + kKeepAliveProbes * kKeepAliveInterval;

// One integer option at the TCP level, in the form Asio's set_option takes.
template <int Name>
class TcpOption {
 public:
  explicit TcpOption(int value) : value_(value) {}
  template <class Protocol>
  int level(const Protocol&) const { return IPPROTO_TCP; }
  template <class Protocol>
  int name(const Protocol&) const { return Name; }
  template <class Protocol>
  const void* data(const Protocol&) const { return &value_; }
  template <class Protocol>
  std::size_t size(const Protocol&) const { return sizeof(value_); }

 private:
  int value_;
};

// Best effort: a platform without one of the options keeps its own timings.
inline void KeepAlive(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
#if defined(TCP_KEEPIDLE)
  socket.set_option(TcpOption<TCP_KEEPIDLE>(kKeepAliveIdle.count()), ignored);
#elif defined(TCP_KEEPALIVE)  // macOS names the idle time so
  socket.set_option(TcpOption<TCP_KEEPALIVE>(kKeepAliveIdle.count()), ignored);
#endif
#if defined(TCP_KEEPINTVL)
  socket.set_option(TcpOption<TCP_KEEPINTVL>(kKeepAliveInterval.count()), ignored);
#endif
#if defined(TCP_KEEPCNT)
  socket.set_option(TcpOption<TCP_KEEPCNT>(kKeepAliveProbes), ignored);
#endif
#if defined(TCP_USER_TIMEOUT)
  // Keep-alive probes only an idle link. While OBS is sending (level meters
  // many times a second), bytes to a vanished caller wait unacknowledged and
  // the kernel would retransmit them for a quarter of an hour; this gives up
  // on them as soon as keep-alive would have.
  socket.set_option(TcpOption<TCP_USER_TIMEOUT>(static_cast<int>(kKeepAliveDeadline.count())), ignored);
#endif
}

}  // namespace nuvra::server
