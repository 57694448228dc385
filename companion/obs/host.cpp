#include "companion/obs/host.h"

#include <cstdio>
#include <cstdlib>

namespace nuvra {

OBSHost SystemOBSHost(std::function<void(std::string_view line)> log) {
  obsconfig::Env env = obsconfig::SystemEnv();
  return OBSHost{
      .env = env,
      .isOBSRunning = [env] { return env.IsOBSRunning(); },
      .start =
          [](const obsconfig::Command& command, obsconfig::EndWatch ended) {
            return obsconfig::Start(command, std::move(ended));
          },
      .log = std::move(log),
      .exit =
          [](int status) {
            // Serving threads are still running: skip static destructors, which
            // they might still be using, but let buffered output out first.
            std::fflush(nullptr);
            std::_Exit(status);
          },
  };
}

}  // namespace nuvra
