// Getting OBS ready before the companion serves: its WebSocket server's
// settings, OBS started if it is closed, and the status and actions the web
// server exposes.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "companion/command_line.h"
#include "companion/server/options.h"

namespace nuvra {

struct Prepared {
  int obsPort = 0;  // zero when the settings in use hold none
  std::string obsPassword;
  std::function<server::Status()> status;
  std::map<std::string, server::Action> actions;  // "launch-obs" and "quit"
};

// Reads the options obs-port and no-obs. Ends the process with a fatal log
// line when OBS's settings folder cannot be found.
Prepared PrepareOBS(const CommandLine& options);

}  // namespace nuvra
