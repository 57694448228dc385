#include "companion/server/listener.h"

#ifndef _WIN32
#include <dirent.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <limits>
#include <string>

#include "companion/base/private_handle.h"

namespace nuvra::server {

namespace net = boost::asio;
using boost::system::error_code;
using net::as_tuple;
using net::use_awaitable;

namespace {

#ifndef _WIN32
constexpr std::size_t kDescriptorReserve = 32;

std::size_t OpenDescriptors() {
  DIR* dir = ::opendir("/dev/fd");
  if (!dir) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the listing's own
}
#endif

bool IsTemporary(const error_code& error) {
  return error == net::error::connection_aborted || error == net::error::no_descriptors ||
         error == net::error::no_buffer_space || error == net::error::no_memory ||
         error == std::errc::too_many_files_open_in_system || error == net::error::interrupted;
}

// Closes a connection to make room for another, on the connection's thread.
std::function<void()> Reclaimer(net::any_io_executor executor,
                                std::shared_ptr<ReclaimTarget> target) {
  return [executor, target] {
    net::post(executor, [target] {
      if (target->stream) target->stream->close();
    });
  };
}

}  // namespace

#ifdef _WIN32
std::size_t DescriptorCap() { return std::numeric_limits<std::size_t>::max(); }
#else
std::size_t DescriptorCap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  const std::size_t used = OpenDescriptors() + kDescriptorReserve;
  return limit.rlim_cur > used + 1 ? limit.rlim_cur - used : 1;
}
#endif

Result<tcp::acceptor> Listen(net::io_context& io, int port) {
  const auto fail = [port](std::string_view step, const error_code& error) {
    return Error(
        "listen tcp :" + std::to_string(port) + ": " + std::string(step) + ": " + error.message(),
        error);
  };
  tcp::acceptor acceptor(io);
  error_code error;
  tcp::endpoint endpoint(tcp::v6(), static_cast<unsigned short>(port));
  acceptor.open(tcp::v6(), error);
  if (!error) acceptor.set_option(net::ip::v6_only(false), error);
  if (error) {
    // Without IPv6 the IPv4 wildcard is every local address there is.
    error_code closeError;
    acceptor.close(closeError);
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    acceptor.open(tcp::v4(), error);
    if (error) return fail("socket", error);
  }
  KeepFromChildren(acceptor.native_handle());
#ifdef _WIN32
  // There SO_REUSEADDR would let any later program, a second copy included,
  // bind the port beside this one and take its connections. A server holds
  // its port exclusively, and Windows binds past connections of an earlier
  // run left in TIME_WAIT unasked.
  using PortUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#else
  // Lets a restart bind while the last run's connections wait out TIME_WAIT.
  using PortUse = tcp::acceptor::reuse_address;
#endif
  acceptor.set_option(PortUse(true), error);
  acceptor.bind(endpoint, error);
  if (error) return fail("bind", error);
  acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) return fail("listen", error);
  return acceptor;
}

net::awaitable<Error> AcceptConnections(tcp::acceptor& listener,
                                        std::vector<net::io_context*> workers,
                                        std::shared_ptr<const ServerState> state) {
  auto& io = static_cast<net::io_context&>(listener.get_executor().context());
  std::chrono::milliseconds pause(5);
  for (std::size_t next = 0;; next = (next + 1) % workers.size()) {
    auto [error, socket] = co_await listener.async_accept(*workers[next], as_tuple(use_awaitable));
    if (error && IsTemporary(error)) {
      Report(*state, "http: accept error: " + error.message() + "; retrying");
      net::steady_timer timer(io, pause);
      co_await timer.async_wait(as_tuple(use_awaitable));
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
      continue;
    }
    if (error) co_return Error("accept tcp: " + error.message(), error);
    pause = std::chrono::milliseconds(5);
    KeepFromChildren(socket.native_handle());
    error_code ignored;
    const tcp::endpoint peer = socket.remote_endpoint(ignored);
    if (ignored) {
      socket.close(ignored);
      continue;
    }
    auto executor = socket.get_executor();
    auto reclaim = std::make_shared<ReclaimTarget>();
    std::shared_ptr<ConnectionSlot> slot =
        state->connections->Admit(peer.address(), Reclaimer(executor, reclaim));
    // With no room to be made, a newcomer is closed at once, which gives its
    // descriptor back, and those already connected are served on.
    if (!slot) {
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    net::co_spawn(
        executor,
        ServeConnection(std::move(socket), peer, state, std::move(slot), std::move(reclaim)),
        [state](std::exception_ptr failure) {
          if (!failure) return;
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            Report(*state, std::string("http: connection failed: ") + e.what());
          }
        });
  }
}

}  // namespace nuvra::server
