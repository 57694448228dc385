#include "companion/actions.h"

#include <chrono>
#include <thread>

#include "companion/base/version.h"

namespace nuvra {

server::Action LaunchRoutine(OBSHost host) {
  return [host = std::move(host)]() -> Result<void> {
    const std::string path = host.env.FindOBS();
    if (path.empty()) return Error(std::string(kNotInstalledMessage));
    if (host.isOBSRunning()) return {};
    return host.start(host.env.LaunchCommand(path));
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
