#include "companion/browser.h"

#include <vector>

#include "companion/log.h"
#include "companion/obsconfig/command.h"
#include "companion/obsconfig/env.h"

namespace nuvra {
namespace {

struct Opener {
  std::string program;
  std::vector<std::string> leadingArgs;
};

Opener PlatformOpener() {
#if defined(__APPLE__)
  return {"open", {}};
#elif defined(_WIN32)
  // rundll32 hands the address to the shell without a command interpreter
  // reading it, so characters such as "&" stay part of the address.
  return {"rundll32", {"url.dll,FileProtocolHandler"}};
#else
  return {"xdg-open", {}};
#endif
}

// Starts the opener without waiting; the command layer reaps it when it
// ends. Its own words (a desktop without a browser prints several lines) go
// to the log file, not to the user's terminal, and a failure gets one line of
// ours with the address.
Result<void> StartDetached(const Opener& opener, const std::string& address) {
  Result<std::string> program = obsconfig::SystemEnv().LookPath(opener.program);
  if (!program) return program.error();
  std::vector<std::string> args = opener.leadingArgs;
  args.push_back(address);
  return obsconfig::Start(
      {.program = *program, .args = std::move(args)},
      [name = opener.program, address](int exitStatus) {
        if (exitStatus != 0) {
          Log("open the panel yourself at %s (%s exited with status %d)", address, name,
              exitStatus);
        }
      },
      [name = opener.program](std::string_view line) { LogToFile(Sprintf("%s: %s", name, line)); });
}

}  // namespace

void openBrowser(const std::string& address) {
  Result<void> started = StartDetached(PlatformOpener(), address);
  if (!started) Log("open the panel yourself at %s (%v)", address, started.error());
}

}  // namespace nuvra
