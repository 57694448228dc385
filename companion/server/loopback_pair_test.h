// Two connected TCP sockets on loopback in one io_context, for tests of
// what a server side reads and writes, without a server around it.
//
//   LoopbackPair pair;
//   net::write(pair.client, net::buffer("GET / HTTP/1.1\r\n..."));
//   std::string got = pair.Run(DrainBody(pair.server, ...));  // runs the coroutine to its end
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <string>

namespace nuvra::server {

struct LoopbackPair {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client{io};
  boost::beast::tcp_stream server{io};

  LoopbackPair() {
    using boost::asio::ip::tcp;
    tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    server.socket() = acceptor.accept();
  }

  // Runs the coroutine on the pair's io_context until it ends; its result.
  template <class T>
  T Run(boost::asio::awaitable<T> work) {
    auto result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    io.run();
    return result.get();
  }

  // Everything the client receives until the server side closes.
  std::string ClientReadsToClose() {
    std::string data;
    boost::system::error_code error;
    char chunk[64 * 1024];
    while (!error) data.append(chunk, client.read_some(boost::asio::buffer(chunk), error));
    return data;
  }
};

}  // namespace nuvra::server
