#include "companion/obs/in_use.h"

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "companion/base/format.h"
#include "companion/obsconfig/websocket_config.h"

namespace nuvra {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// The distinct port and password pairs the files name, config.json's first.
struct Candidates {
  std::vector<OBSLogin> logins;
  std::vector<std::string_view> files;  // which file named each, for the log
};

}  // namespace

struct OBSInUse::Chooser : std::enable_shared_from_this<Chooser> {
  explicit Chooser(OBSSettingsFiles files) : files(std::move(files)) {}

  const OBSSettingsFiles files;
  std::mutex mutex;
  // The last disagreement a login settled, and how; empty when none was.
  std::vector<OBSLogin> settledFor;  // guarded by mutex
  OBSLogin settled;                  // guarded by mutex
  // The last one OBS gave no answer for, what stands in meanwhile, and when
  // to ask again.
  std::vector<OBSLogin> unansweredFor;  // guarded by mutex
  OBSLogin standIn;                     // guarded by mutex
  Clock::time_point askAgainAt;         // guarded by mutex
  bool loginRunning = false;            // guarded by mutex
  // Callers waiting for the running login to end.
  std::vector<std::function<void()>> waiting;  // guarded by mutex

  Candidates Read() const {
    Candidates found;
    const auto add = [&](const obsconfig::WebSocketConfig& config, std::string_view file) {
      // Refused at start-up, with a log line asking for another password.
      if (obsconfig::HasControlCharacter(config.ServerPassword)) return;
      OBSLogin login{config.ServerPort, config.ServerPassword};
      if (std::find(found.logins.begin(), found.logins.end(), login) != found.logins.end()) return;
      found.logins.push_back(std::move(login));
      found.files.push_back(file);
    };
    if (Result<obsconfig::WebSocketConfig> config =
            obsconfig::readOnly(files.configPath, files.defaultPort)) {
      add(*config, "config.json");
    }
    if (!files.iniPath.empty()) {
      Result<std::optional<obsconfig::WebSocketConfig>> legacy =
          obsconfig::ReadLegacyWebSocket(files.iniPath, files.defaultPort);
      if (legacy && *legacy) add(**legacy, "global.ini");
    }
    return found;
  }

  // The answer for files that disagree, or nothing when it takes a login:
  // then one is running, started here if need be, and the caller waits for
  // it. A caller that `waited` for a login takes its outcome, even one that
  // is to be asked again by now.
  std::optional<OBSLogin> Answer(const Candidates& candidates, bool waited) {
    std::lock_guard lock(mutex);
    if (settledFor == candidates.logins) return settled;
    if (loginRunning) return std::nullopt;
    if (unansweredFor == candidates.logins && (waited || Clock::now() < askAgainAt)) return standIn;
    loginRunning = true;
    std::thread([self = shared_from_this(), candidates] { self->LogIn(candidates); }).detach();
    return std::nullopt;
  }

  void LogIn(const Candidates& candidates) {
    const std::vector<Result<bool>> outcomes = files.login(candidates.logins);
    std::optional<std::size_t> accepted;
    std::optional<std::size_t> unanswered;  // the first login OBS gave no answer to
    for (std::size_t i = 0; i < outcomes.size() && !accepted; ++i) {
      if (outcomes[i] && *outcomes[i]) accepted = i;
      if (!outcomes[i] && !unanswered) unanswered = i;
    }
    std::string line;
    std::vector<std::function<void()>> woken;
    {
      std::lock_guard lock(mutex);
      if (accepted || !unanswered) {
        // OBS refusing both would only refuse both again.
        settledFor = candidates.logins;
        settled = candidates.logins[accepted.value_or(0)];
        if (!accepted) {
          line = Sprintf(
              "OBS refuses the WebSocket passwords of both config.json and global.ini; handing "
              "out config.json's");
        }
      } else {
        if (unansweredFor != candidates.logins) {
          const OBSLogin& asked = candidates.logins[*unanswered];
          line = Sprintf(
              "could not ask OBS at port %d which WebSocket password it uses (%v); handing out "
              "the port and password of %s, which OBS may refuse",
              asked.port, outcomes[*unanswered].error(), candidates.files[*unanswered]);
        }
        unansweredFor = candidates.logins;
        standIn = candidates.logins[*unanswered];
        askAgainAt = Clock::now() + files.askAgainAfter;
      }
      loginRunning = false;
      woken.swap(waiting);
    }
    if (!line.empty() && files.log) files.log(line);
    for (const std::function<void()>& wake : woken) wake();
  }

  // Completes once no login runs: at once when none does, otherwise when the
  // running one ends, on the caller's own executor. Not a coroutine itself:
  // g++ 12 mistranslates lambdas that capture inside one.
  net::awaitable<void> LoginEnded() {
    return net::async_initiate<decltype(net::use_awaitable), void()>(
        [self = shared_from_this()](auto handler) {
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          // Counted as work, so the caller's loop keeps running while it waits.
          const auto executor = net::prefer(net::get_associated_executor(*resume),
                                            net::execution::outstanding_work.tracked);
          std::function<void()> wake = [resume, executor] {
            net::post(executor, [resume] { std::move (*resume)(); });
          };
          std::unique_lock lock(self->mutex);
          if (self->loginRunning) {
            self->waiting.push_back(std::move(wake));
            return;
          }
          lock.unlock();
          wake();
        },
        net::use_awaitable);
  }
};

OBSInUse::OBSInUse(OBSSettingsFiles files)
    : chooser_(std::make_shared<Chooser>(std::move(files))) {}

net::awaitable<OBSLogin> OBSInUse::Current() const {
  const std::shared_ptr<Chooser> chooser = chooser_;
  for (bool waited = false;; waited = true) {
    const Candidates candidates = chooser->Read();
    if (candidates.logins.empty()) co_return chooser->files.start;
    if (candidates.logins.size() == 1) co_return candidates.logins.front();
    if (std::optional<OBSLogin> answer = chooser->Answer(candidates, waited)) co_return *answer;
    // The files may have changed while the login ran: look again.
    co_await chooser->LoginEnded();
  }
}

}  // namespace nuvra
