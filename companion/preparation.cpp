#include "companion/preparation.h"

#include "companion/actions.h"
#include "companion/log.h"
#include "companion/obsconfig/files.h"
#include "companion/obsconfig/websocket_config.h"

namespace nuvra {
namespace {

using obsconfig::WebSocketConfig;

bool Serves(const WebSocketConfig& config) {
  return config.ServerEnabled && !config.ServerPassword.empty();
}

// While OBS runs it owns its settings, and it reads them only when it
// starts, so writing them now would change nothing but the file. OBS 29 and
// older serve by global.ini, newer versions by config.json: either may be
// the one that switches the server on.
WebSocketConfig ReadInUse(const OBSHost& host, const std::string& configPath, int obsPort,
                          bool& restartObs) {
  WebSocketConfig inUse;
  if (Result<WebSocketConfig> read = obsconfig::readOnly(configPath, obsPort)) inUse = *read;
  if (Result<std::string> ini = host.env.GlobalIniPath(); ini && !Serves(inUse)) {
    Result<std::optional<WebSocketConfig>> legacy = obsconfig::ReadLegacyWebSocket(*ini, obsPort);
    if (legacy && *legacy && Serves(**legacy)) inUse = **legacy;
  }
  if (!Serves(inUse)) {
    host.log("OBS is open but its WebSocket server is off; close OBS and open Nuvra Live again");
    restartObs = true;
  }
  return inUse;
}

// What became of the settings found in global.ini, in words for the log:
// the user's other remote tools keep working only with the same port and
// password, so the log says whether they were kept, and why not. Never the
// password itself.
std::string TakenOver(const obsconfig::EnsureResult& ensured) {
  const WebSocketConfig& found = ensured.asFound;
  const WebSocketConfig& now = ensured.Config;
  const bool portKept = found.ServerPort != 0;
  const bool passwordKept = found.ServerPassword == now.ServerPassword;
  std::string done;
  const auto add = [&done](std::string_view what) {
    if (!done.empty()) done += "; ";
    done += what;
  };
  if (portKept && passwordKept) {
    add(Sprintf("kept its port %d and password", now.ServerPort));
  } else {
    add(portKept ? Sprintf("kept its port %d", now.ServerPort)
                 : Sprintf("set port %d, as it named none", now.ServerPort));
    add(passwordKept                   ? "kept its password"
        : found.ServerPassword.empty() ? "set a new password, as it had none"
                                       : "set a new password, as its own was shorter than 8 bytes");
  }
  if (!found.ServerEnabled) add("switched the server on, as it was off");
  if (!found.AuthRequired) add("switched the password check on, as it was off");
  return Sprintf("took the OBS WebSocket settings from %s: %s; wrote them into %s too",
                 ensured.takenFrom, done, ensured.Path);
}

WebSocketConfig EnsureInUse(const OBSHost& host, const std::string& configPath, int obsPort) {
  // OBS 29 and older read their server settings from global.ini instead.
  const Result<std::string> ini = host.env.GlobalIniPath();
  Result<obsconfig::EnsureResult> ensured =
      obsconfig::EnsureWebSocket(configPath, obsPort, ini ? *ini : std::string());
  if (!ensured) {
    host.log(Sprintf("could not update OBS WebSocket settings: %v", ensured.error()));
    return {};
  }
  if (!ensured->takenFrom.empty()) {
    host.log(TakenOver(*ensured));
  } else if (ensured->Changed) {
    host.log(Sprintf("turned on OBS WebSocket server in %s", ensured->Path));
  }
  if (ini) {
    if (Result<void> legacy = obsconfig::EnsureLegacyWebSocket(*ini, ensured->Config); !legacy) {
      host.log(Sprintf("could not update %s: %v", *ini, legacy.error()));
    }
  }
  return ensured->Config;
}

}  // namespace

Result<Prepared> Prepare(const OBSHost& host, const PrepareOptions& options) {
  Result<std::string> configPath = host.env.WebSocketConfigPath();
  if (!configPath) return configPath.error();
  // A write cut short by a crash leaves its temporary file, password and all.
  obsconfig::RemoveStaleTempFiles(*configPath);
  if (Result<std::string> ini = host.env.GlobalIniPath()) obsconfig::RemoveStaleTempFiles(*ini);
  const std::string obsPath = host.env.FindOBS();
  const bool running = !obsPath.empty() && host.isOBSRunning();

  Prepared prepared;
  const WebSocketConfig inUse =
      running ? ReadInUse(host, *configPath, options.obsPort, prepared.restartObs)
              : EnsureInUse(host, *configPath, options.obsPort);
  prepared.obsPort = inUse.ServerPort;
  prepared.obsPassword = inUse.ServerPassword;
  prepared.status = StatusProvider(host, prepared.restartObs, *configPath);
  prepared.actions = {{"launch-obs", LaunchRoutine(host)}, {"quit", QuitRoutine(host)}};

  if (!obsPath.empty() && !running && !options.noOBS) {
    if (Result<void> launched = prepared.actions.at("launch-obs")(); !launched) {
      host.log(Sprintf("could not start OBS: %v", launched.error()));
    } else {
      host.log(Sprintf("started OBS from %s", obsPath));
    }
  }
  return prepared;
}

Prepared PrepareOBS(const CommandLine& options) {
  Result<Prepared> prepared =
      Prepare(SystemOBSHost(LogLine), {.obsPort = options.obsPort, .noOBS = options.noOBS});
  if (!prepared) Fatal("cannot find OBS settings folder: %v", prepared.error());
  return std::move(*prepared);
}

}  // namespace nuvra
