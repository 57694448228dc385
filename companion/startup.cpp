#include "companion/startup.h"

#ifdef _WIN32
#include <windows.h>

#include <bit>
#else
#include <sched.h>
#include <sys/resource.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "companion/base/version.h"
#include "companion/browser.h"
#include "companion/command_line.h"
#include "companion/log.h"
#include "companion/obs/in_use.h"
#include "companion/obs/login.h"
#include "companion/obs/pictures.h"
#include "companion/obsconfig/env.h"
#include "companion/preparation.h"
#include "companion/running_copy.h"
#include "companion/server/http_server.h"
#include "companion/server/lan.h"
#include "companion/server/options.h"
#include "companion/server/routes.h"
#include "companion/server/web_tree.h"

namespace nuvra {
namespace {

namespace net = boost::asio;

// Every open connection needs a descriptor; the soft limit is often far
// below what the system allows.
void RaiseDescriptorLimit() {
#ifndef _WIN32  // Windows sockets are handles, with no such limit
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

// The CPUs this process may run on, which a CPU set (taskset, a container)
// can make far fewer than the machine has; more threads than that only
// take turns on the same cores.
unsigned UsableCPUs() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(process));
  }
#else
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return std::thread::hardware_concurrency();
}

// Whether listening failed because another socket holds the port, rather
// than for want of a right to it (a port below 1024) or of a network.
bool IsPortTaken(const Error& error) {
#ifdef _WIN32
  // Windows refuses a port held exclusively, or reserved for another
  // program, as an access error.
  if (error.Is(std::errc::permission_denied)) return true;
#endif
  return error.Is(std::errc::address_in_use);
}

// Short: callers wait for it, and a frozen OBS must not hold up the panel.
constexpr auto kLoginTimeout = std::chrono::seconds(2);

// Above the login wait a running copy's "/api/info" may spend at OBS
// (kLoginTimeout), and only spent in full on a server that never answers.
constexpr auto kRunningCopyTimeout = std::chrono::seconds(5);

// OBS's settings files may change while the companion runs: the user picks
// a new password or port in OBS.
std::shared_ptr<const OBSInUse> WatchOBSSettings(const CommandLine& options,
                                                 const Prepared& prepared) {
  const obsconfig::Env env = obsconfig::SystemEnv();
  Result<std::string> config = env.WebSocketConfigPath();
  Result<std::string> ini = env.GlobalIniPath();
  return std::make_shared<const OBSInUse>(OBSSettingsFiles{
      .configPath = config ? *config : std::string(),
      .iniPath = ini ? *ini : std::string(),
      .defaultPort = options.obsPort,
      .start = {prepared.obsPort, prepared.obsPassword},
      .login =
          [](const std::vector<OBSLogin>& logins) { return OBSAcceptsEach(logins, kLoginTimeout); },
      .log = LogLine,
  });
}

std::function<net::awaitable<OBSLogin>()> CurrentOBS(std::shared_ptr<const OBSInUse> inUse) {
  return [inUse = std::move(inUse)]() -> net::awaitable<OBSLogin> {
    co_return co_await inUse->Current();
  };
}

// The port and password in use for a caller on a thread of its own (the
// pictures' session), which waits there for a login at OBS when one is running.
std::function<OBSLogin()> WaitingLogin(std::shared_ptr<const OBSInUse> inUse) {
  return [inUse = std::move(inUse)] {
    net::io_context io;
    OBSLogin login;
    net::co_spawn(
        io, [&]() -> net::awaitable<void> { login = co_await inUse->Current(); }, net::detached);
    io.run();
    return login;
  };
}

server::Options ServerOptions(const CommandLine& options, int port, Prepared prepared,
                              std::shared_ptr<const OBSInUse> inUse) {
  server::Options out;
  out.Web = options.web.empty() ? server::BuiltInWebTree() : server::FolderWebTree(options.web);
  out.OBSAddr = Sprintf("127.0.0.1:%d", prepared.obsPort);
  out.OBSPassword = std::move(prepared.obsPassword);
  out.currentOBS = CurrentOBS(std::move(inUse));
  out.Port = port;
  out.LANAddrs = server::LANAddrs;
  out.Status = std::move(prepared.status);
  out.Actions = std::move(prepared.actions);
  return out;
}

// What must hold before anything is written: a home folder that exists,
// since the log, OBS's settings and OBS itself live under it (as root, a
// made-up HOME would otherwise be created), and a --web folder that exists.
std::optional<std::string> StartupProblem(const CommandLine& options) {
  const Result<std::string> home = obsconfig::SystemEnv().HomeDir();
  if (!home) return home.error().message();
  std::error_code error;
  if (!std::filesystem::is_directory(*home, error)) {
    return Sprintf("Your home folder %s does not exist: set HOME to a folder that does.", *home);
  }
  if (!options.web.empty() && !std::filesystem::is_directory(options.web, error)) {
    return Sprintf("--web %s: there is no such folder.", options.web);
  }
  return std::nullopt;
}

int Serve(const CommandLine& options) {
  setupLog();
  net::io_context io;
  Result<server::tcp::acceptor> listener = server::Listen(io, options.port);
  if (!listener) {
    if (!IsPortTaken(listener.error())) FatalLine(listener.error().message());
    if (!NuvraLiveAnswers(options.port, kRunningCopyTimeout)) {
      Fatal("Port %d is used by another program. Start Nuvra Live with --port and another number.",
            options.port);
    }
    Log("port %d busy, assuming Nuvra Live is already running: %v", options.port, listener.error());
    if (!options.noBrowser) openBrowser(Sprintf("http://127.0.0.1:%d/panel/", options.port));
    return 0;
  }
  // With port 0 the system chose one; every address handed out names that one.
  const int port = listener->local_endpoint().port();
  StartRunLog(port);
  const std::string panelAddress = Sprintf("http://127.0.0.1:%d/panel/", port);

  Prepared prepared = PrepareOBS(options);
  if (prepared.obsPort == 0) prepared.obsPort = options.obsPort;

  std::shared_ptr<const OBSInUse> inUse = WatchOBSSettings(options, prepared);
  // One OBS session and one set of pictures for every page that shows them,
  // at the OBS the relay reaches.
  const std::unique_ptr<OBSPictures> pictures = OBSPictures::Start(WaitingLogin(inUse));
  server::Options serverOptions =
      ServerOptions(options, port, std::move(prepared), std::move(inUse));
  serverOptions.thumbnails = pictures->Service();
  server::Route handler = server::Handler(serverOptions);
  server::ServerSettings settings;
  settings.threads = std::max(2u, UsableCPUs());
  settings.logError = [](const std::string& message) { LogLine(message); };

  std::cout << Banner(panelAddress, server::LANAddrs(), port) << std::flush;

  net::steady_timer browserDelay(io, std::chrono::milliseconds(700));
  if (!options.noBrowser) {
    browserDelay.async_wait([panelAddress](const boost::system::error_code& error) {
      if (!error) openBrowser(panelAddress);
    });
  }

  Result<void> served = server::Serve(io, *listener, std::move(handler), std::move(settings));
  FatalLine(served.error().message());
}

}  // namespace

std::string Banner(const std::string& panelAddress, const std::vector<std::string>& lanAddrs,
                   int port) {
  std::string text = Sprintf("Nuvra Live %s is running.\n", kVersion);
  text += Sprintf("  Control panel: %s\n", panelAddress);
  for (const std::string& address : lanAddrs) {
    text += Sprintf("  On your Wi-Fi:  http://%s:%d/panel/\n", address, port);
  }
  text += "  Keep this running while you work. Use Quit in the panel's Settings to stop.\n";
  return text;
}

int RunCompanion(const std::vector<std::string>& args) {
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    std::cerr << UsageText();
    return 0;
  }
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    std::cerr << error->message << "\n" << UsageText();
    return 2;
  }
  const CommandLine& options = std::get<CommandLine>(parsed);
  if (options.version) {
    std::cout << kProductName << " " << kVersion << "\n";
    return 0;
  }
#ifndef _WIN32  // Windows reports a vanished peer as a write error anyway
  // A peer that disappears mid-write must end only that connection.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  if (const std::optional<std::string> problem = StartupProblem(options)) {
    std::cerr << *problem << "\n";
    return 1;
  }
  RaiseDescriptorLimit();
  return Serve(options);
}

}  // namespace nuvra
