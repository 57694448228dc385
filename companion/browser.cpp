#include "companion/browser.h"

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>
#include <memory>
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

// Starts the opener without waiting for it. Its own words (a desktop
// without a browser prints several lines) go to the log file, not to the
// user's terminal, and a failure gets one line of ours with the address. A
// separate thread reads them and collects the exit, so that no finished
// opener lingers as a zombie process.
Result<void> StartDetached(const Opener& opener, const std::string& address) {
  const auto program = bp::search_path(opener.program);
  if (program.empty()) {
    return Errorf("exec: \"%s\": executable file not found in $PATH", opener.program);
  }
  std::vector<std::string> args = opener.leadingArgs;
  args.push_back(address);
  auto output = std::make_unique<bp::ipstream>();
  std::error_code error;
  bp::child child(program, bp::args(args), bp::std_in < bp::null,
                  (bp::std_out & bp::std_err) > *output, error);
  if (error) return Errorf("exec: \"%s\": %v", opener.program, error);
  std::thread([child = std::move(child), output = std::move(output), opener, address]() mutable {
    // The browser it starts may keep writing here for as long as it runs.
    for (std::string line; std::getline(*output, line);) {
      LogToFile(Sprintf("%s: %s", opener.program, line));
    }
    std::error_code ignored;
    child.wait(ignored);
    if (!ignored && child.exit_code() != 0) {
      Log("open the panel yourself at %s (%s exited with status %d)", address, opener.program,
          child.exit_code());
    }
  }).detach();
  return {};
}

}  // namespace

void openBrowser(const std::string& address) {
  Result<void> started = StartDetached(PlatformOpener(), address);
  if (!started) Log("open the panel yourself at %s (%v)", address, started.error());
}

}  // namespace nuvra
