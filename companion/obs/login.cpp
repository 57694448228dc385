/*
 * Finds out which logins a running OBS accepts by trying them side by side on one io_context, run
 * by the calling thread. OBSAcceptsEach spawns a LogIn for each login; it awaits Identify, stores
 * the outcome in its own slot of a shared vector and stops the loop once Decided says that later
 * answers cannot matter. Identify reads OBS's Hello, answers with the text IdentifyFor builds and
 * takes OBS's reaction as the verdict. OBSAcceptsPassword is the same with a single login.
 */
#include "companion/obs/login.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "companion/base/base64.h"
#include "companion/base/sha256.h"
#include "companion/obs/dial.h"

namespace nuvra {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
// Hands errors back as values instead of throwing them, so that Identify can turn each into a
// Result.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// obs-websocket closes a connection whose Identify carries a wrong
// authentication string with this code.
constexpr std::uint16_t kAuthenticationFailed = 4009;

std::optional<std::string> StringAt(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// The password is taken by value because the coroutine still needs it after it has been suspended.
net::awaitable<Result<bool>> Identify(int port, std::string password) {
  OBSSocket ws(co_await net::this_coro::executor);
  if (const boost::system::error_code dialError = co_await DialOBS(ws, port))
    co_return Error::FromCode(dialError);

  beast::flat_buffer buffer;
  auto [helloError, helloSize] = co_await ws.async_read(buffer, kTuple);
  if (helloError) co_return Error::FromCode(helloError);
  // With 0 OBS sends no events, so the next message is its answer to the Identify.
  const std::optional<std::string> identify =
      IdentifyFor(beast::buffers_to_string(buffer.data()), password, 0);
  if (!identify) co_return Error("OBS's WebSocket server sent no Hello");
  // async_read appends to the buffer, so the Hello has to go before the next read.
  buffer.clear();
  ws.text(true);
  auto [identifyError, sent] = co_await ws.async_write(net::buffer(*identify), kTuple);
  if (identifyError) co_return Error::FromCode(identifyError);

  auto [answerError, answerSize] = co_await ws.async_read(buffer, kTuple);
  // OBS reports a wrong password by closing with 4009, not by a message. Any other close says
  // nothing about the password and is therefore an error, not a refusal.
  if (answerError == websocket::error::closed)
    co_return ws.reason().code != kAuthenticationFailed
        ? Result<bool>(Error("OBS closed the login"))
        : Result<bool>(false);
  if (answerError) co_return Error::FromCode(answerError);
  // The outcome of the close is ignored, as the login has been accepted by then.
  co_await ws.async_close(websocket::close_code::normal, kTuple);
  co_return true;
}

using Outcomes = std::vector<std::optional<Result<bool>>>;

// Known once every login before the first accepted one has its answer: a
// later one could only lose to it.
bool Decided(const Outcomes& outcomes) {
  // An error counts as an answer too. Refused, accepted, open is decided, since the second wins
  // whatever the third says; open, accepted is not, since the first could still win. When all have
  // answered and none was accepted, it is decided as well.
  for (const std::optional<Result<bool>>& outcome : outcomes) {
    if (!outcome) return false;
    if (*outcome && **outcome) return true;
  }
  return true;
}

// `outcomes` and `io` are references held across suspension, so both must outlive the coroutine,
// and the vector must not be resized meanwhile.
net::awaitable<void> LogIn(OBSLogin login, Outcomes& outcomes, std::size_t index,
                           net::io_context& io) {
  outcomes[index] = co_await Identify(login.port, std::move(login.password));
  if (Decided(outcomes)) io.stop();
}

}  // namespace

std::optional<std::string> IdentifyFor(std::string_view helloText, const std::string& password,
                                       std::uint32_t eventSubscriptions) {
  boost::system::error_code error;
  const json::value hello = json::parse(helloText, error);
  if (error || !hello.is_object()) return std::nullopt;
  const json::value* op = hello.as_object().if_contains("op");
  const json::value* d = hello.as_object().if_contains("d");
  if (!op || !op->is_int64() || op->get_int64() != 0 || !d || !d->is_object()) return std::nullopt;
  json::object data{{"rpcVersion", 1}, {"eventSubscriptions", eventSubscriptions}};
  // Without this member OBS asks for no password, and the Identify goes out without one, whatever
  // password was given.
  if (const json::value* auth = d->as_object().if_contains("authentication")) {
    if (!auth->is_object()) return std::nullopt;
    const std::optional<std::string> salt = StringAt(auth->as_object(), "salt");
    const std::optional<std::string> challenge = StringAt(auth->as_object(), "challenge");
    if (!salt || !challenge) return std::nullopt;
    data["authentication"] = OBSAuthentication(password, *salt, *challenge);
  }
  return json::serialize(json::object{{"op", 1}, {"d", std::move(data)}});
}

std::string OBSAuthentication(std::string_view password, std::string_view salt,
                              std::string_view challenge) {
  const std::string secret = Base64Encode(Sha256(std::string(password) + std::string(salt)));
  return Base64Encode(Sha256(secret + std::string(challenge)));
}

std::vector<Result<bool>> OBSAcceptsEach(const std::vector<OBSLogin>& logins,
                                         std::chrono::steady_clock::duration timeout) {
  // Sized before any login starts and declared outside the block, so the slots stay in place until
  // the loop and its coroutines are gone.
  Outcomes outcomes(logins.size());
  {
    // Ending the loop unfinished drops the logins and their connections with it.
    net::io_context io;
    for (std::size_t i = 0; i < logins.size(); ++i) {
      net::co_spawn(io, LogIn(logins[i], outcomes, i, io), net::detached);
    }
    // Returns when the time is up, when a LogIn stops the loop, or when every login has ended.
    io.run_for(timeout);
  }
  std::vector<Result<bool>> results;
  for (std::optional<Result<bool>>& outcome : outcomes) {
    // An empty slot belongs to a login that ran out of time or was dropped because an earlier one
    // was accepted; both get this error.
    results.push_back(outcome ? std::move(*outcome)
                              : Result<bool>(Error("OBS did not answer the login in time")));
  }
  return results;
}

Result<bool> OBSAcceptsPassword(int port, const std::string& password,
                                std::chrono::steady_clock::duration timeout) {
  return std::move(OBSAcceptsEach({{port, password}}, timeout).front());
}

}  // namespace nuvra
