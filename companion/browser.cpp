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

// Starts the opener without waiting; the command layer reaps it when it ends.
Result<void> StartDetached(const Opener& opener, const std::string& address) {
  Result<std::string> program = obsconfig::SystemEnv().LookPath(opener.program);
  if (!program) return program.error();
  std::vector<std::string> args = opener.leadingArgs;
  args.push_back(address);
  return obsconfig::Start({.Program = *program, .Args = std::move(args)});
}

}  // namespace

void openBrowser(const std::string& address) {
  Result<void> started = StartDetached(PlatformOpener(), address);
  if (!started) Log("open the panel yourself at %s (%v)", address, started.error());
}

}  // namespace nuvra
