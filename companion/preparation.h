// Getting OBS ready before the companion serves: its WebSocket server
// switched on with a password while OBS is closed (only read while it is
// open), OBS started if it is installed and closed, and the status and
// actions the web server exposes.
//
//   Result<Prepared> prepared = Prepare(SystemOBSHost(LogLine), {.obsPort = 4455});
//   // prepared->obsPort and obsPassword are what the relay and the API hand on.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "companion/command_line.h"
#include "companion/obs/host.h"
#include "companion/server/options.h"

namespace nuvra {

struct Prepared {
  int obsPort = 0;  // zero when the settings in use hold none
  std::string obsPassword;
  // OBS was open with its server off or without a password: only a restart
  // of OBS and the companion can switch it on.
  bool restartObs = false;
  std::function<server::Status()> status;
  std::map<std::string, server::Action> actions;  // "launch-obs" and "quit"
};

struct PrepareOptions {
  int obsPort = 4455;  // OBS's WebSocket port when its settings hold none
  bool noOBS = false;  // prepare the settings but do not start OBS
};

// Fails only when OBS's settings folder cannot be found; every other problem
// is logged through the host and the preparation goes on.
Result<Prepared> Prepare(const OBSHost& host, const PrepareOptions& options);

// Prepare on this computer with the options obs-port and no-obs. Ends the
// process with a fatal log line when OBS's settings folder cannot be found.
Prepared PrepareOBS(const CommandLine& options);

}  // namespace nuvra
