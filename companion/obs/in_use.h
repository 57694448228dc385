// Where the relay reaches OBS and which password the API hands out, asked
// afresh at each request. OBS 28 and 29 keep their WebSocket settings in
// global.ini, newer versions in config.json, and each changes only its own
// file when the user picks a new password or port in OBS. When the two files
// disagree, a login of the companion's own tells which one the running OBS
// accepts; its outcome holds until the files change.
//
//   OBSInUse inUse({.configPath = config, .iniPath = ini, .defaultPort = 4455,
//                   .start = {prepared.obsPort, prepared.obsPassword},
//                   .login = login, .log = LogLine});
//   OBSLogin now = co_await inUse.Current();  // on any executor
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "companion/base/result.h"
#include "companion/obs/login.h"

namespace nuvra {

struct OBSSettingsFiles {
  std::string configPath;  // obs-websocket's config.json
  std::string iniPath;     // OBS's global.ini; may be empty
  int defaultPort = 0;     // for a file that names no port
  // The settings in use from start-up, for when neither file holds any.
  OBSLogin start;
  // For each login in order: true when OBS accepts it, false when it refuses
  // it, an error when OBS gave no answer. Called on a thread of its own,
  // one call at a time; it must end within a short time of its own.
  std::function<std::vector<Result<bool>>(const std::vector<OBSLogin>&)> login;
  std::function<void(std::string_view line)> log;
  // An OBS that did not answer is asked again after this long, so that a
  // frozen OBS costs a wait once, not at every request.
  std::chrono::steady_clock::duration askAgainAfter = std::chrono::seconds(5);
};

class OBSInUse {
 public:
  explicit OBSInUse(OBSSettingsFiles files);

  // When both files name the same port and password (or only one file
  // names any), that one; when they differ, the first of config.json's and
  // global.ini's that OBS accepts. When OBS refuses both, config.json's;
  // when it could not be asked, the first it did not refuse, and the log
  // says so. Callers that come while a login runs wait for that one login,
  // suspended, so no thread waits with them. Safe to call from any thread.
  boost::asio::awaitable<OBSLogin> Current() const;

 private:
  struct Chooser;
  std::shared_ptr<Chooser> chooser_;
};

}  // namespace nuvra
