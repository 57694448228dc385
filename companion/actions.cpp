#include "companion/actions.h"

#include <chrono>
#include <thread>

#include "companion/base/format.h"
#include "companion/base/version.h"

namespace nuvra {

namespace {

constexpr auto kEarlyExitWindow = std::chrono::seconds(10);

// An OBS that ends within its first seconds (no display, a crash) would pass
// for started; the log says otherwise, and the status, which asks the system
// afresh, shows it as not running.
obsconfig::EndWatch EarlyExitWatch(const OBSHost& host) {
  // macOS's "open" ends as soon as it has handed OBS over to the system.
  const bool launcherEnds = host.env.GOOS == "darwin";
  const auto startedAt = std::chrono::steady_clock::now();
  return [log = host.log, launcherEnds, startedAt](int exitStatus) {
    if (std::chrono::steady_clock::now() - startedAt > kEarlyExitWindow) return;
    if (launcherEnds && exitStatus == 0) return;
    log(exitStatus < 0
            ? std::string("OBS was ended by a signal right after it was started")
            : Sprintf("OBS exited right after it was started, with exit status %d", exitStatus));
  };
}

}  // namespace

server::Action LaunchRoutine(OBSHost host) {
  return [host = std::move(host)]() -> Result<void> {
    const std::string path = host.env.FindOBS();
    if (path.empty()) return Error(std::string(kNotInstalledMessage));
    if (host.isOBSRunning()) return {};
    return host.start(host.env.LaunchCommand(path), EarlyExitWatch(host));
  };
}

server::Action QuitRoutine(OBSHost host) {
  return [exit = std::move(host.exit)]() -> Result<void> {
    std::thread([exit] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      exit(0);
    }).detach();
    return {};
  };
}

std::function<server::Status()> StatusProvider(OBSHost host, bool restartOBS,
                                               std::string configPath) {
  return [host = std::move(host), restartOBS, configPath = std::move(configPath)] {
    server::Status status;
    status.Version = std::string(kVersion);
    status.OBSPath = host.env.FindOBS();
    status.OBSFound = !status.OBSPath.empty();
    status.OBSRunning = status.OBSFound && host.isOBSRunning();
    status.RestartOBS = restartOBS;
    status.ConfigPath = configPath;
    status.Platform = host.env.GOOS;
    return status;
  };
}

}  // namespace nuvra
