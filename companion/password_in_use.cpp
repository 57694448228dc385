#include "companion/password_in_use.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "companion/obsconfig/websocket_config.h"

namespace nuvra {
namespace {

struct Candidates {
  std::string fromConfig;
  std::string fromIni;
  bool operator==(const Candidates&) const = default;
};

struct Chooser {
  PasswordSources sources;
  std::mutex mutex;
  // The last disagreement OBS settled, and how.
  std::optional<Candidates> settled;  // guarded by mutex
  std::string choice;                 // guarded by mutex

  std::optional<Candidates> Read() const {
    Result<obsconfig::WebSocketConfig> config = obsconfig::readOnly(sources.configPath, 0);
    if (!config || sources.iniPath.empty()) return std::nullopt;
    Result<std::optional<std::string>> ini = obsconfig::ReadLegacyPassword(sources.iniPath);
    if (!ini || !*ini) return std::nullopt;
    return Candidates{config->ServerPassword, **ini};
  }

  std::string Choose() {
    const std::optional<Candidates> candidates = Read();
    if (!candidates) return sources.startPassword;
    if (candidates->fromConfig == candidates->fromIni) return candidates->fromConfig;
    // One login at a time: requests that arrive meanwhile wait for its answer.
    std::lock_guard lock(mutex);
    if (settled == candidates) return choice;
    bool answered = true;
    for (const std::string* password : {&candidates->fromConfig, &candidates->fromIni}) {
      Result<bool> accepted = sources.login(sources.obsPort, *password);
      if (accepted && *accepted) return Settle(*candidates, *password);
      if (!accepted) answered = false;
    }
    // OBS refused both: asking again would only be refused again.
    if (answered) return Settle(*candidates, candidates->fromConfig);
    return candidates->fromConfig;
  }

  std::string Settle(const Candidates& candidates, const std::string& password) {
    settled = candidates;
    choice = password;
    return password;
  }
};

}  // namespace

std::function<std::string()> PasswordInUse(PasswordSources sources) {
  auto chooser = std::make_shared<Chooser>();
  chooser->sources = std::move(sources);
  return [chooser] { return chooser->Choose(); };
}

}  // namespace nuvra
