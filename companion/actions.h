// The routines behind the panel's Open OBS and Quit buttons, and the status
// record behind "/api/info".
//
//   std::map<std::string, server::Action> actions = {
//       {"launch-obs", LaunchRoutine(host)}, {"quit", QuitRoutine(host)}};
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "companion/obs/host.h"
#include "companion/server/options.h"

namespace nuvra {

inline constexpr std::string_view kNotInstalledMessage =
    "OBS Studio is not installed. Download it from obsproject.com";

// Starts OBS unless it already runs. Fails with kNotInstalledMessage when OBS
// is not installed, or with the platform's error when it cannot be started.
// An OBS that ends within 10 s of its start is logged with its exit status.
server::Action LaunchRoutine(OBSHost host);

// Succeeds at once and ends the process with status 0 300 ms later, so the
// answer to the request still goes out.
server::Action QuitRoutine(OBSHost host);

// Asks the computer afresh on every call whether OBS is installed and runs;
// the restart flag and the settings path stay as given.
std::function<server::Status()> StatusProvider(OBSHost host, bool restartOBS,
                                               std::string configPath);

}  // namespace nuvra
