#include "companion/browser.h"

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/search_path.hpp>
#include <thread>
#include <vector>

#include "companion/base/format.h"
#include "companion/log.h"

namespace nuvra {
namespace {

namespace bp = boost::process;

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

// Starts the command without waiting; a separate thread collects its exit
// so that no finished opener lingers as a zombie process.
Result<void> StartDetached(const Opener& opener, const std::string& address) {
  const auto program = bp::search_path(opener.program);
  if (program.empty()) {
    return Errorf("exec: \"%s\": executable file not found in $PATH", opener.program);
  }
  std::vector<std::string> args = opener.leadingArgs;
  args.push_back(address);
  std::error_code error;
  bp::child child(program, bp::args(args), error);
  if (error) return Errorf("exec: \"%s\": %v", opener.program, error);
  std::thread([child = std::move(child)]() mutable {
    std::error_code ignored;
    child.wait(ignored);
  }).detach();
  return {};
}

}  // namespace

void openBrowser(const std::string& address) {
  Result<void> started = StartDetached(PlatformOpener(), address);
  if (!started) Log("open the panel yourself at %s (%v)", address, started.error());
}

}  // namespace nuvra
