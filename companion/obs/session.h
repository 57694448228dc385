// The companion's own session at OBS's WebSocket server (obs-websocket 5):
// it logs in with the password in use, sends requests and matches their
// answers, hands OBS's events on, and logs in again after every drop,
// waiting 1.5 s and then 1.6 times longer after each failed attempt, at
// most 10 s, as the pages do. Everything runs on the executor it is given,
// and so do the hooks and the answers; Call and Stop may come from any thread.
//
//   auto session = OBSSession::Start(io.get_executor(), {.login = login,
//                                     .eventSubscriptions = kScenesEvents}, hooks);
//   session->Call("GetCurrentProgramScene", {}, [](OBSAnswer answer) {
//     if (answer.ok()) ...answer.data.at("sceneName")
//   });
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "companion/obs/dial.h"
#include "companion/obs/login.h"

namespace nuvra {

// OBS's answer to one request. `status` is OBS's request status code (100
// for success, 600 for a source it does not know, …), or 0 when no answer
// came: not logged in, the link dropped, or the time-out passed.
struct OBSAnswer {
  int status = 0;
  std::string comment;
  boost::json::object data;
  bool ok() const { return status == 100; }
};

struct OBSSessionSettings {
  // OBS's port at 127.0.0.1 and its password, asked before each login:
  // the user may change either in OBS while the session runs.
  std::function<OBSLogin()> login;
  std::uint32_t eventSubscriptions = 0;
  std::chrono::milliseconds requestTimeout{5000};
  std::chrono::milliseconds firstRetryWait{1500};
  std::chrono::milliseconds longestRetryWait{10000};
  // A link on which OBS answers nothing, not even a ping, for this long is dropped.
  std::chrono::milliseconds idleTimeout{10000};
};

struct OBSSessionHooks {
  std::function<void()> identified;  // after every login
  std::function<void(const std::string& eventType, const boost::json::object& eventData)> event;
  std::function<void()> disconnected;  // a logged-in link dropped
};

class OBSSession : public std::enable_shared_from_this<OBSSession> {
 public:
  static std::shared_ptr<OBSSession> Start(boost::asio::any_io_executor executor,
                                           OBSSessionSettings settings, OBSSessionHooks hooks);

  // Sends the request once logged in; `done` is called once, on the
  // session's executor, with OBS's answer or status 0.
  void Call(std::string requestType, boost::json::object requestData,
            std::function<void(OBSAnswer)> done);
  // Closes the link for good; waiting requests get status 0.
  void Stop();

  OBSSession(boost::asio::any_io_executor executor, OBSSessionSettings settings,
             OBSSessionHooks hooks);

 private:
  using Socket = OBSSocket;
  struct Pending {
    std::function<void(OBSAnswer)> done;
    std::shared_ptr<boost::asio::steady_timer> timer;
  };

  boost::asio::awaitable<void> Run(std::shared_ptr<OBSSession> keepAlive);
  // One link from dialling to its end; true when it got as far as a login.
  boost::asio::awaitable<bool> Link();
  boost::asio::awaitable<void> Write(std::shared_ptr<OBSSession> keepAlive);
  void Send(std::string text);
  void Handle(const boost::json::value& message);
  void Answer(const std::string& id, OBSAnswer answer);
  void FailAll();

  boost::asio::any_io_executor executor_;
  OBSSessionSettings settings_;
  OBSSessionHooks hooks_;
  std::shared_ptr<Socket> socket_;
  bool identified_ = false;
  bool writing_ = false;
  bool stopped_ = false;
  std::deque<std::string> outbox_;
  std::map<std::string, Pending> pending_;
  std::uint64_t nextId_ = 1;
  boost::asio::steady_timer retry_;
};

}  // namespace nuvra
