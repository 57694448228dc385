// The web server's settings, filled once at start-up and read-only afterwards.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/base/obs_login.h"
#include "companion/base/result.h"

namespace nuvra::server {

class WebTree;
class ThumbnailService;

// The body of "/api/info"; members are written in this order.
struct Status {
  std::string Version;
  bool OBSFound = false;
  std::string OBSPath;
  bool OBSRunning = false;
  bool RestartOBS = false;
  std::string ConfigPath;
  std::string Platform;
  std::string PhoneURL;                               // left out of the JSON when empty
  std::optional<std::vector<std::string>> PanelURLs;  // null in the JSON while never filled
};

using Action = std::function<Result<void>()>;

struct Options {
  std::shared_ptr<const WebTree> Web;
  std::string OBSAddr;      // "127.0.0.1:<OBS WebSocket port>"
  std::string OBSPassword;  // possibly empty
  // Asked at each request instead of OBSAddr and OBSPassword when set: the
  // settings the running OBS uses may change while the companion runs. It
  // may wait for OBS, suspended, without holding a thread.
  std::function<boost::asio::awaitable<OBSLogin>()> currentOBS;
  int Port = 0;  // the companion's own HTTP port
  std::function<std::vector<std::string>()> LANAddrs;
  std::function<server::Status()> Status;  // may be empty
  std::map<std::string, Action> Actions;
  // The shared screenshot cache behind "/api/thumbnail"; may be absent, and
  // the route then has no picture to give.
  std::shared_ptr<ThumbnailService> thumbnails;
};

}  // namespace nuvra::server
