#include "companion/server/routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <memory>

#include "companion/server/api.h"
#include "companion/server/relay.h"
#include "companion/server/shared_status.h"
#include "companion/server/static_files.h"
#include "companion/server/thumbnail_route.h"
#include "companion/server/url_path.h"
#include "companion/server/web_tree.h"

namespace nuvra::server {
namespace {

namespace net = boost::asio;

Options WithSharedStatus(Options options) {
  options.Status = SharedForASecond(std::move(options.Status));
  return options;
}

struct State {
  explicit State(const Options& options)
      : options(WithSharedStatus(options)), ownNames(ThisComputerNames()) {}
  const Options options;
  const std::vector<std::string> ownNames;
  // The API calls status and action functions that may run commands; they
  // wait here instead of holding up a thread that serves connections.
  net::thread_pool blocking{4};
};

Response Redirect307(const Request& request, const std::string& path, std::string_view query) {
  Response response(http::status::temporary_redirect, request.version());
  std::string location = EscapePath(path);
  if (!query.empty()) location += "?" + std::string(query);
  response.set(http::field::location, location);
  response.prepare_payload();
  return response;
}

// Ends the connection too: frames a caller sent right behind a refused
// WebSocket handshake would be read as its next request.
Response NotAllowed(const Incoming& in) {
  Response refusal = ErrorResponse(http::status::forbidden, "Not allowed", in.request.version());
  refusal.set(http::field::connection, "close");
  return refusal;
}

// Outside the coroutine, so its frame does not hold the file answer twice.
Reply ServeFile(const State& state, const Incoming& in, std::string_view path,
                std::string_view query) {
  FileReply file = ServeStatic(*state.options.Web, in.request, path, query);
  if (auto* streamed = std::get_if<StreamedResponse>(&file)) return std::move(*streamed);
  return std::move(std::get<Response>(file));
}

// Runs an API handler on the blocking pool.
template <class... Args>
net::awaitable<Reply> RunBlocking(std::shared_ptr<State> state,
                                  Response (*handler)(const Options&, const Incoming&,
                                                      const Args&...),
                                  const Incoming& in, const Args&... args) {
  Response response = co_await net::co_spawn(
      state->blocking,
      [&]() -> net::awaitable<Response> { co_return handler(state->options, in, args...); },
      net::use_awaitable);
  co_return response;
}

net::awaitable<OBSTarget> OBSNow(const State& state) {
  if (state.options.currentOBS) {
    const OBSLogin now = co_await state.options.currentOBS();
    co_return OBSTarget{"127.0.0.1:" + std::to_string(now.port), now.password};
  }
  co_return OBSTarget{state.options.OBSAddr, state.options.OBSPassword};
}

// g++ 12 takes the coroutine frame's own operator delete for a mismatch
// with the operator new it inlined here (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
net::awaitable<Reply> Dispatch(std::shared_ptr<State> state, const Incoming& in) {
  const std::optional<Target> target = SplitTarget(in.request.target());
  if (!target) {
    co_return ErrorResponse(http::status::bad_request, "400 Bad Request", in.request.version());
  }
  const std::string cleaned = CleanRequestPath(target->path);
  if (cleaned != target->path) co_return Redirect307(in.request, cleaned, target->query);
  const std::string& path = target->path;
  // A page of another site may still make the browser send requests here,
  // such as an <img> whose loading tells whether a scene exists. Browsers
  // say so; tools that send no Sec-Fetch-Site are served.
  if (path.starts_with("/api/") &&
      boost::beast::iequals(in.request["Sec-Fetch-Site"], "cross-site")) {
    co_return NotAllowed(in);
  }
  // What these two give (OBS's pictures, OBS itself) must not reach a page
  // whose name was rebound to this computer, whoever the caller is.
  if ((path == "/api/thumbnail" || path == "/obs") && !HostIsThisComputer(in, state->ownNames)) {
    co_return NotAllowed(in);
  }
  if (path == "/api/action") co_return Redirect307(in.request, "/api/action/", target->query);
  // The password is settled before a blocking thread is taken: it may wait
  // for a login at OBS. Only local callers are handed one, and "/api/info"
  // only in a phone link, which needs a LAN address.
  if (path == "/api/connection" || path == "/api/info") {
    const bool handsOutPassword =
        IsLoopback(in) && (path == "/api/connection" || !state->options.LANAddrs().empty());
    OBSTarget obs;
    if (handsOutPassword) obs = co_await OBSNow(*state);
    if (path == "/api/connection") co_return HandleConnection(state->options, in, obs);
    co_return co_await RunBlocking(state, HandleInfo, in, obs.password);
  }
  if (path.starts_with(kActionPrefix)) {
    co_return co_await RunBlocking(state, HandleAction, in, *target);
  }
  if (path == "/api/thumbnail") {
    co_return co_await HandleThumbnail(state->options.thumbnails, in, target->query);
  }
  if (path == "/obs") {
    // Browsers let any page open a WebSocket anywhere; only the companion's
    // own pages may take a place among the relays waiting for OBS.
    if (!OriginIsOwn(in, state->options.Port)) {
      co_return NotAllowed(in);
    }
    OBSTarget obs = co_await OBSNow(*state);
    co_return co_await wsProxy(std::move(obs.addr), in);
  }
  co_return ServeFile(*state, in, path, target->query);
}
#pragma GCC diagnostic pop

}  // namespace

Route Handler(const Options& options) {
  auto state = std::make_shared<State>(options);
  return [state](const Incoming& in) { return Dispatch(state, in); };
}

}  // namespace nuvra::server
