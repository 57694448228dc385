// What preparing and controlling OBS asks of this computer: its OBS
// locations, whether OBS runs, starting programs, the log and the end of the
// process. Tests stand in for each of them.
//
//   OBSHost host = SystemOBSHost(LogLine);
//   if (std::string obs = host.env.FindOBS(); !obs.empty() && !host.isOBSRunning())
//     Result<void> started = host.start(host.env.LaunchCommand(obs));
#pragma once

#include <functional>
#include <string_view>

#include "companion/base/result.h"
#include "companion/obsconfig/command.h"
#include "companion/obsconfig/env.h"

namespace nuvra {

struct OBSHost {
  obsconfig::Env env;
  std::function<bool()> isOBSRunning;
  // Starts a program without waiting for it; the watch hears when it ends.
  std::function<Result<void>(const obsconfig::Command&, obsconfig::EndWatch ended)> start;
  std::function<void(std::string_view line)> log;
  // Ends the process with the status; never returns on a real computer.
  std::function<void(int status)> exit;
};

// The real computer: its Env, pgrep or tasklist, the log it is given (the
// companion's), and an exit that drops every connection with the process.
OBSHost SystemOBSHost(std::function<void(std::string_view line)> log);

}  // namespace nuvra
