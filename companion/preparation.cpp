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

WebSocketConfig EnsureInUse(const OBSHost& host, const std::string& configPath, int obsPort) {
  Result<obsconfig::EnsureResult> ensured = obsconfig::EnsureWebSocket(configPath, obsPort);
  if (!ensured) {
    host.log(Sprintf("could not update OBS WebSocket settings: %v", ensured.error()));
    return {};
  }
  if (ensured->Changed) host.log(Sprintf("turned on OBS WebSocket server in %s", ensured->Path));
  // OBS 29 and older read their server settings from global.ini instead.
  if (Result<std::string> ini = host.env.GlobalIniPath()) {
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

  if (!obsPath.empty() && !running && !options.noObs) {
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
      Prepare(SystemOBSHost(), {.obsPort = options.obsPort, .noObs = options.noObs});
  if (!prepared) Fatal("cannot find OBS settings folder: %v", prepared.error());
  return std::move(*prepared);
}

}  // namespace nuvra
