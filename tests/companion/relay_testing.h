// Real things for the relay's tests: the built nuvra-live as a child process,
// a WebSocket echo server standing in for OBS, and a deadline runner.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs relay tests against a live child process instead of mocks. A test usually starts an
// EchoServer, passes its port to a Companion, and drives client coroutines against the companion's
// port through RunWithin. The Companion constructor returns once the child accepts connections, so
// tests need no wait of their own. The echo server runs its io_context on a private thread, so its
// coroutines progress while the test blocks. Both classes clean up in their destructors.
extern char** environ;

namespace nuvra::server::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

inline const net::ip::address kLoopback = net::ip::make_address("127.0.0.1");

// A loopback port nobody listens on right now.
inline unsigned short FreePort() {
  // Binding to port 0 makes the system pick an unused port. The acceptor closes on return, which
  // frees the number for the child to bind.
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(kLoopback, 0));
  return acceptor.local_endpoint().port();
}

// Runs the steps on io; a hang becomes a failure, not a stuck suite.
template <class Steps>
void RunWithin(net::io_context& io, std::chrono::steady_clock::duration limit, Steps steps) {
  // The future carries the coroutine's outcome, including an exception it throws. An io that has
  // already run out of work needs restart() first, or run_for returns at once and this reports a
  // timeout.
  auto done = net::co_spawn(io, std::move(steps), net::use_future);
  io.run_for(limit);
  if (done.wait_for(0s) != std::future_status::ready) {
    throw std::runtime_error("the steps did not finish in time");
  }
  // Rethrows whatever the steps threw, so a failed check inside the coroutine reaches the caller.
  done.get();
}

template <class Steps>
void RunWithin(std::chrono::steady_clock::duration limit, Steps steps) {
  net::io_context io;
  RunWithin(io, limit, std::move(steps));
}

// The built companion on a free loopback port, with its own HOME, relaying to obsPort.
class Companion {
 public:
  explicit Companion(unsigned short obsPort) : port_(FreePort()) {
    // Process id and port together keep homes apart: process 4321 with port 40001 uses
    // nuvra-relay-4321-40001.
    home_ = std::filesystem::temp_directory_path() /
            ("nuvra-relay-" + std::to_string(::getpid()) + "-" + std::to_string(port_));
    std::filesystem::create_directories(home_);
    Spawn(obsPort);
    WaitUntilServing();
  }
  ~Companion() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  unsigned short Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  int OpenDescriptors() const {
    const auto folder = "/proc/" + std::to_string(pid_) + "/fd";
    return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder),
                                          std::filesystem::directory_iterator()));
  }

  // What each open descriptor refers to, for failure messages.
  std::string DescribeDescriptors() const {
    // A descriptor may close between the listing and read_symlink. The error_code overload then
    // yields an empty target instead of throwing.
    std::string text;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      std::error_code error;
      text += entry.path().filename().string() + " -> " +
              std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    }
    return text;
  }

  std::string Output() const {
    std::ifstream file(home_ / "output.txt");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

 private:
  void Spawn(unsigned short obsPort) {
    const char* buildDir = std::getenv("NUVRA_BUILD_DIR");
    const std::string program = std::string(buildDir ? buildDir : ".") + "/nuvra-live";
    const std::string portText = std::to_string(port_);
    const std::string obsPortText = std::to_string(obsPort);
    std::vector<std::string> args = {program,  "--no-browser", "--no-obs", "--port",
                                     portText, "--obs-port",   obsPortText};
    std::vector<std::string> env = {"HOME=" + home_.string(),
                                    "XDG_CONFIG_HOME=" + (home_ / ".config").string()};
    // Copies the inherited environment except the two variables set above, so the child sees one
    // value for each of them.
    for (char** e = environ; *e; ++e) {
      const std::string_view entry = *e;
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=")) {
        env.emplace_back(entry);
      }
    }
    // Pointers are taken only once args and env are complete, because growing a vector moves its
    // strings and would leave earlier pointers dangling. Both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    const std::string output = (home_ / "output.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Must follow the open action: descriptor 2 becomes a copy of the new descriptor 1, so both
    // streams share one file and one offset and don't overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + program);
  }

  void WaitUntilServing() {
    net::io_context io;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      tcp::socket probe(io);
      boost::system::error_code error;
      probe.connect(tcp::endpoint(kLoopback, port_), error);
      if (!error) {
        // Wait for the companion to close the probe too, so that its descriptor
        // is gone before a test counts the companion's descriptors.
        probe.shutdown(tcp::socket::shutdown_send, error);
        char byte;
        while (!error) probe.read_some(net::buffer(&byte, 1), error);
        return;
      }
      // WNOHANG returns 0 while the child still runs, so a startup crash is reported with its
      // output right away rather than after the full 15 seconds.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("nuvra-live ended at start:\n" + Output());
      }
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("nuvra-live does not serve:\n" + Output());
  }

  // Declared before home_ and set first, since the folder name and the child's arguments are built
  // from it.
  unsigned short port_;
  std::filesystem::path home_;
  pid_t pid_ = -1;
};

// A WebSocket echo server on its own thread, standing in for OBS.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(kLoopback, 0)) {
    net::co_spawn(io_, Accept(), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    // Stopping makes run() return even with reads still pending, without which join would block.
    io_.stop();
    thread_.join();
  }

  // Ask before Kill, since local_endpoint throws once the acceptor is closed.
  unsigned short Port() const { return acceptor_.local_endpoint().port(); }
  int Sessions() const { return sessions_; }

  // Drops every connection at once with a reset, as a crashed OBS would.
  void Kill() {
    // Posted because the acceptor and sockets_ belong to io_'s thread, so Kill may return before
    // the connections drop. Closing a socket fails its pending operation, and that Echo then
    // removes itself in a later handler, not during this loop.
    net::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (tcp::socket* socket : sockets_) {
        // A linger time of zero makes close send a reset instead of the normal closing sequence.
        socket->set_option(net::socket_base::linger(true, 0), ignored);
        socket->close(ignored);
      }
    });
  }

 private:
  net::awaitable<void> Accept() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(net::as_tuple(net::use_awaitable));
      if (error) co_return;
      net::co_spawn(io_, Echo(std::move(socket)), net::detached);
    }
  }

  net::awaitable<void> Echo(tcp::socket socket) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    // The pointer leads into this coroutine's frame, so it must be erased below before ws is
    // destroyed. The session counts from the TCP accept, before the WebSocket handshake.
    sockets_.insert(&ws.next_layer());
    ++sessions_;
    // Errors come back as values. A thrown one would skip the erase and the decrement at the end.
    constexpr auto tuple = net::as_tuple(net::use_awaitable);
    auto [acceptError] = co_await ws.async_accept(tuple);
    beast::flat_buffer buffer;
    for (boost::system::error_code error = acceptError; !error;) {
      std::size_t size = 0;
      std::tie(error, size) = co_await ws.async_read(buffer, tuple);
      if (error) break;
      // Replies in the kind received, text or binary.
      ws.binary(ws.got_binary());
      std::tie(error, std::ignore) = co_await ws.async_write(buffer.data(), tuple);
      // async_read appends to the buffer. Without this, "ab" followed by "cd" would be echoed as
      // "ab" and then "abcd".
      buffer.consume(size);
    }
    sockets_.erase(&ws.next_layer());
    --sessions_;
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::set<tcp::socket*> sockets_;  // touched only on io_'s thread
  // Atomic because tests read it from their own thread while io_'s thread changes it.
  std::atomic<int> sessions_ = 0;
  std::thread thread_;
};

}  // namespace nuvra::server::testing
