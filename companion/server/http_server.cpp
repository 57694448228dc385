/*
 * Runs the server from start to stop. Serve puts the handler, the settings and the connection
 * table into one shared state, starts the accepting coroutine on the caller's io_context and gives
 * each extra worker a context and thread of its own. It blocks until accepting ends, whose
 * completion handler records the reason and stops all contexts, then joins the threads.
 */
#include "companion/server/http_server.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "companion/server/http_session.h"
#include "companion/server/listener.h"

namespace nuvra::server {

namespace net = boost::asio;

Result<void> Serve(net::io_context& io, tcp::acceptor& listener, Route handler,
                   ServerSettings settings) {
  // Read before settings is moved into the state below; zero counts as one thread.
  const unsigned threads = std::max(1u, settings.threads);
  auto state = std::make_shared<ServerState>();
  state->handler = std::move(handler);
  state->settings = std::move(settings);
  // The first worker is the caller's io_context, which also runs the
  // listener and whatever else the caller put on it.
  std::vector<std::unique_ptr<net::io_context>> extra;
  std::vector<net::io_context*> workers{&io};
  for (unsigned i = 1; i < threads; ++i) {
    extra.push_back(std::make_unique<net::io_context>(1));
    workers.push_back(extra.back().get());
    // Making a timer sets up the context's reactor and its descriptors now,
    // so the process holds as many descriptors before its first connection
    // as after its last.
    net::steady_timer warmUp(*extra.back());
  }
  // Without a guard, an extra context with no connection yet would run out of work and its thread
  // would end.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
  for (const auto& context : extra) keepRunning.push_back(net::make_work_guard(*context));
  const std::size_t cap = state->settings.connectionDescriptors
                              ? state->settings.connectionDescriptors
                              : DescriptorCap();
  // Must be in place before the acceptor starts. A cap of 100 gives each device 25 and reserves 25
  // for loopback; a cap of 3 gives 1 and 0.
  state->connections = std::make_unique<ConnectionTable>(ConnectionLimits{
      .descriptors = cap,
      .perDevice = state->settings.descriptorsPerDevice ? state->settings.descriptorsPerDevice
                                                        : std::max<std::size_t>(1, cap / 4),
      .loopbackReserve = cap / 4,
      .newConnections = state->settings.newConnections,
  });

  std::optional<Error> stopped;
  net::co_spawn(io, AcceptConnections(listener, workers, std::shared_ptr<const ServerState>(state)),
                [&](std::exception_ptr failure, Error error) {
                  stopped =
                      failure ? Error("http: the server stopped unexpectedly") : std::move(error);
                  for (net::io_context* context : workers) context->stop();
                });
  std::vector<std::thread> running;
  for (const auto& context : extra) running.emplace_back([&context = *context] { context.run(); });
  io.run();
  // Needed when io stopped for another reason than the handler above: the guarded contexts would
  // run on and the joins would never return.
  for (net::io_context* context : workers) context->stop();
  for (std::thread& thread : running) thread.join();
  if (!stopped) return Error("http: the server stopped unexpectedly");
  return *stopped;
}

}  // namespace nuvra::server
