// The companion's run from start to end: options, log, port, OBS, banner,
// browser, serving.
#pragma once

#include <string>
#include <vector>

namespace nuvra {

// Returns the exit status for the options' own exits (version, help, bad
// options, port busy); otherwise serves until a fatal error or the quit
// action ends the process.
int RunCompanion(const std::vector<std::string>& args);

// The console banner for the panel address, the LAN addresses and the port.
std::string Banner(const std::string& panelAddress, const std::vector<std::string>& lanAddrs,
                   int port);

}  // namespace nuvra
