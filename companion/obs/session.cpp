/*
 * Keeps one logged-in WebSocket link to OBS up until it is stopped. Run repeats Link, which dials,
 * answers Hello and then reads until the link ends, handing events to the hook and responses to
 * Answer. A request goes from Call into pending_ and through Send and outbox_ to Write; it is
 * settled by its answer, its timer or FailAll, whichever comes first. No lock guards these fields:
 * they are touched on the executor alone, which has to run one handler at a time, so a new public
 * method must post its work as Call and Stop do.
 */
#include "companion/obs/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <optional>

#include "companion/obs/dial.h"
#include "companion/obs/login.h"

namespace nuvra {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
// Makes co_await hand back the error code with the result instead of throwing, so a dropped link
// is an ordinary case for the loops below.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr auto kDialTimeout = std::chrono::seconds(5);

enum Op : std::int64_t { kHello = 0, kIdentified = 2, kEvent = 5, kRequest = 6, kResponse = 7 };

// Gives nothing for a message that is no object or has no integer "op"; that equals none of the
// codes, so Link passes over the message.
std::optional<std::int64_t> OpOf(const json::value& message) {
  const json::object* object = message.if_object();
  const json::value* op = object ? object->if_contains("op") : nullptr;
  if (!op || !op->is_int64()) return std::nullopt;
  return op->get_int64();
}

// as_object throws on anything but an object, so this may be called only once OpOf has found an op
// in the message.
const json::object* DataOf(const json::value& message) {
  const json::value* d = message.as_object().if_contains("d");
  return d ? d->if_object() : nullptr;
}

std::string TextAt(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

OBSSession::OBSSession(net::any_io_executor executor, OBSSessionSettings settings,
                       OBSSessionHooks hooks)
    : executor_(executor),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      retry_(executor) {}

std::shared_ptr<OBSSession> OBSSession::Start(net::any_io_executor executor,
                                              OBSSessionSettings settings, OBSSessionHooks hooks) {
  // Run holds a pointer of its own, so the session lives on until Stop ends Run, even when the
  // caller lets go of it.
  auto session = std::make_shared<OBSSession>(executor, std::move(settings), std::move(hooks));
  net::co_spawn(executor, session->Run(session), net::detached);
  return session;
}

net::awaitable<void> OBSSession::Run([[maybe_unused]] std::shared_ptr<OBSSession> keepAlive) {
  std::chrono::milliseconds wait = settings_.firstRetryWait;
  while (!stopped_) {
    const bool loggedIn = co_await Link();
    // A Stop during Link cancels a timer that is not waiting yet; without this check Run would
    // still sit out the whole wait.
    if (stopped_) break;
    // With the default settings a link that had logged in is followed by 1500 ms; failed attempts
    // after it give 2400, 3840, 6144 and 9830 ms, then the limit of 10000.
    wait = loggedIn ? settings_.firstRetryWait
                    : std::min(std::chrono::milliseconds(wait.count() * 8 / 5),
                               settings_.longestRetryWait);
    retry_.expires_after(wait);
    co_await retry_.async_wait(kTuple);
  }
}

net::awaitable<bool> OBSSession::Link() {
  auto socket = std::make_shared<Socket>(executor_);
  socket_ = socket;
  auto& stream = beast::get_lowest_layer(*socket);
  const OBSLogin login = settings_.login();
  stream.expires_after(kDialTimeout);
  const boost::system::error_code dialError = co_await DialOBS(*socket, login.port);
  if (dialError || stopped_) co_return false;
  // Beast's own timeouts from here: pings while quiet, and a drop when
  // nothing, not even a pong, comes back.
  stream.expires_never();
  beast::websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kDialTimeout;
  timeouts.idle_timeout = settings_.idleTimeout;
  timeouts.keep_alive_pings = true;
  socket->set_option(timeouts);
  socket->text(true);

  bool loggedIn = false;
  beast::flat_buffer buffer;
  for (;;) {
    auto [readError, size] = co_await socket->async_read(buffer, kTuple);
    if (readError || stopped_) break;
    const std::string text = beast::buffers_to_string(buffer.data());
    // async_read appends to the buffer, so it must be emptied before the next message; text is a
    // copy and stays valid.
    buffer.consume(buffer.size());
    boost::system::error_code parseError;
    const json::value message = json::parse(text, parseError);
    if (parseError) continue;
    const std::optional<std::int64_t> op = OpOf(message);
    if (op == kHello) {
      const std::optional<std::string> identify =
          IdentifyFor(text, login.password, settings_.eventSubscriptions);
      if (!identify) break;
      Send(*identify);
    } else if (op == kIdentified) {
      // loggedIn tells Run which wait comes next, while identified_ lets Call send and is cleared
      // when the link ends.
      loggedIn = identified_ = true;
      if (hooks_.identified) hooks_.identified();
    } else if (op == kEvent || op == kResponse) {
      Handle(message);
    }
  }
  // Kept for the hook, since identified_ is cleared first. Waiting requests get their status 0
  // before disconnected runs.
  const bool wasIdentified = identified_;
  identified_ = false;
  socket_.reset();
  outbox_.clear();
  FailAll();
  beast::error_code ignored;
  stream.socket().close(ignored);
  if (wasIdentified && hooks_.disconnected) hooks_.disconnected();
  co_return loggedIn;
}

void OBSSession::Handle(const json::value& message) {
  const json::object* d = DataOf(message);
  if (!d) return;
  if (OpOf(message) == kEvent) {
    static const json::object kNone;
    const json::value* data = d->if_contains("eventData");
    if (hooks_.event) {
      hooks_.event(TextAt(*d, "eventType"), data && data->is_object() ? data->get_object() : kNone);
    }
    return;
  }
  OBSAnswer answer;
  if (const json::value* status = d->if_contains("requestStatus"); status && status->is_object()) {
    if (const json::value* code = status->get_object().if_contains("code");
        code && code->is_int64())
      answer.status = static_cast<int>(code->get_int64());
    answer.comment = TextAt(status->get_object(), "comment");
  }
  if (const json::value* data = d->if_contains("responseData"); data && data->is_object())
    answer.data = data->get_object();
  Answer(TextAt(*d, "requestId"), std::move(answer));
}

void OBSSession::Answer(const std::string& id, OBSAnswer answer) {
  const auto found = pending_.find(id);
  // The request is already settled: its answer came after the time-out, or its timer's handler was
  // queued before the cancel. Erasing the entry before calling done is what keeps done to a single
  // call.
  if (found == pending_.end()) return;
  Pending pending = std::move(found->second);
  pending_.erase(found);
  pending.timer->cancel();
  pending.done(std::move(answer));
}

void OBSSession::FailAll() {
  std::map<std::string, Pending> failing;
  // Empties pending_ first, so nothing a callback does can change the map being walked.
  failing.swap(pending_);
  for (auto& [id, pending] : failing) {
    pending.timer->cancel();
    pending.done(OBSAnswer{});
  }
}

void OBSSession::Call(std::string requestType, json::object requestData,
                      std::function<void(OBSAnswer)> done) {
  net::post(executor_, [self = shared_from_this(), requestType = std::move(requestType),
                        requestData = std::move(requestData), done = std::move(done)]() mutable {
    // Such a request is refused, not kept for the next login. Because this runs posted, done is
    // never called from inside Call itself.
    if (!self->identified_) {
      done(OBSAnswer{});
      return;
    }
    const std::string id = "c" + std::to_string(self->nextId_++);
    auto timer =
        std::make_shared<net::steady_timer>(self->executor_, self->settings_.requestTimeout);
    self->pending_.emplace(id, Pending{std::move(done), timer});
    // The weak pointer keeps a waiting request from holding the session alive. A cancelled timer
    // arrives with an error and answers nothing.
    timer->async_wait([weak = std::weak_ptr(self), id](const boost::system::error_code& error) {
      auto session = weak.lock();
      if (!error && session) session->Answer(id, OBSAnswer{});
    });
    json::object d{{"requestType", requestType}, {"requestId", id}};
    if (!requestData.empty()) d["requestData"] = std::move(requestData);
    self->Send(json::serialize(json::object{{"op", kRequest}, {"d", std::move(d)}}));
  });
}

void OBSSession::Send(std::string text) {
  outbox_.push_back(std::move(text));
  if (writing_) return;
  // Set here and not in Write, so a second Send before Write has started does not spawn another
  // writer.
  writing_ = true;
  net::co_spawn(executor_, Write(shared_from_this()), net::detached);
}

// Beast allows one write at a time on a socket; the rest wait their turn here.
net::awaitable<void> OBSSession::Write([[maybe_unused]] std::shared_ptr<OBSSession> keepAlive) {
  while (!outbox_.empty()) {
    // This copy keeps the socket alive through the write even if Link lets go of it meanwhile;
    // text, too, must last until the write is done.
    std::shared_ptr<Socket> socket = socket_;
    if (!socket) break;
    const std::string text = std::move(outbox_.front());
    outbox_.pop_front();
    auto [error, sent] = co_await socket->async_write(net::buffer(text), kTuple);
    // A write that failed on a link that is gone leaves the next link's
    // messages to send; on the link in use, the reading side ends it.
    if (error && socket_ == socket) {
      outbox_.clear();
      break;
    }
  }
  writing_ = false;
}

void OBSSession::Stop() {
  net::post(executor_, [self = shared_from_this()]() {
    // Set before the socket closes: the close makes Link's read fail, and Run then sees the flag
    // and ends instead of dialling again.
    self->stopped_ = true;
    self->retry_.cancel();
    if (self->socket_) {
      beast::error_code ignored;
      beast::get_lowest_layer(*self->socket_).socket().close(ignored);
    }
    self->FailAll();
  });
}

}  // namespace nuvra
