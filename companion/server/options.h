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
  std::string version;
  bool obsFound = false;
  std::string obsPath;
  bool obsRunning = false;
  bool restartOBS = false;
  std::string configPath;
  std::string platform;
  std::string phoneURL;                               // left out of the JSON when empty
  std::optional<std::vector<std::string>> panelURLs;  // null in the JSON while never filled
};

using Action = std::function<Result<void>()>;

struct Options {
  std::shared_ptr<const WebTree> web;
  // Where the relay reaches OBS, and the password the API hands out for it.
  OBSLogin obs;
  // Asked at each request instead of obs when set: the settings the running
  // OBS uses may change while the companion runs. It may wait for OBS,
  // suspended, without holding a thread.
  std::function<boost::asio::awaitable<OBSLogin>()> currentOBS;
  int port = 0;  // the companion's own HTTP port
  std::function<std::vector<std::string>()> lanAddrs;
  std::function<server::Status()> status;  // may be empty
  std::map<std::string, Action> actions;
  // The shared screenshot cache behind "/api/thumbnail"; may be absent, and
  // the route then has no picture to give.
  std::shared_ptr<ThumbnailService> thumbnails;
};

}  // namespace nuvra::server
