/*
 * Joins an OBS session to a thumbnail service and runs both on one private thread. Scene events
 * and the answers read after each login flow from the session into the service; screenshot
 * requests flow back through Ask. The two need each other, so the session's hooks own the service
 * while the service reaches the session through a shared slot holding a weak pointer, which avoids
 * an ownership cycle. Start fills that slot before the thread runs, and the destructor joins the
 * thread before anything it uses is destroyed.
 */
#include "companion/obs_pictures.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <thread>

#include "companion/obs_session.h"

namespace nuvra {
namespace {

namespace net = boost::asio;
namespace json = boost::json;
using server::ShotOutcome;

// Scenes (program, preview, renames, removals) and Ui (studio mode).
constexpr std::uint32_t kScenesAndUiEvents = (1u << 2) | (1u << 10);
// obs-websocket's status for a source it does not know.
constexpr int kResourceNotFound = 600;

// Gives 0 to 63, or -1 for any other character. Padding counts as other, so DecodeDataURL looks
// for '=' before it asks here.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string TextAt(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

using SessionRef = std::shared_ptr<std::weak_ptr<ObsSession>>;

// When the session is gone, done runs at once with status 0, inside the caller, so callers need
// only one path for failures.
void Ask(const SessionRef& session, std::string requestType, json::object data,
         std::function<void(ObsAnswer)> done) {
  if (auto s = session->lock()) return s->Call(std::move(requestType), std::move(data), done);
  done(ObsAnswer{});
}

server::TakeShot Screenshots(SessionRef session) {
  return [session](const server::Shot& shot, std::function<void(ShotOutcome)> done) {
    json::object request{{"sourceName", shot.source},
                         {"imageFormat", "jpg"},
                         {"imageWidth", shot.width},
                         {"imageCompressionQuality", shot.quality}};
    Ask(session, "GetSourceScreenshot", std::move(request), [done](ObsAnswer answer) {
      // The second field is true only when OBS says it does not know the source; a dropped link or
      // a time-out, with status 0, leaves it false.
      if (!answer.ok()) return done(ShotOutcome{std::nullopt, answer.status == kResourceNotFound});
      done(ShotOutcome{DecodeDataURL(TextAt(answer.data, "imageData")), false});
    });
  };
}

void LoadPreview(const SessionRef& session, std::shared_ptr<server::ThumbnailService> service) {
  Ask(session, "GetCurrentPreviewScene", {}, [service](ObsAnswer answer) {
    if (!answer.ok()) return service->PreviewIs(std::nullopt);
    service->PreviewIs(TextAt(answer.data, "currentPreviewSceneName"));
  });
}

// After each login: what program and preview show now.
void LoadScenes(const SessionRef& session, std::shared_ptr<server::ThumbnailService> service) {
  Ask(session, "GetCurrentProgramScene", {}, [service](ObsAnswer answer) {
    // A failed answer leaves the program scene as the service last heard it, whereas a failed
    // studio mode answer below clears the preview.
    if (answer.ok()) service->ProgramIs(TextAt(answer.data, "currentProgramSceneName"));
  });
  Ask(session, "GetStudioModeEnabled", {}, [session, service](ObsAnswer answer) {
    // A failed request may carry no data, so the field is looked up before it is read; a missing
    // one counts as studio mode off.
    const json::value* on = answer.data.if_contains("studioModeEnabled");
    if (answer.ok() && on && on->is_bool() && on->get_bool()) return LoadPreview(session, service);
    service->PreviewIs(std::nullopt);
  });
}

void FollowEvent(const SessionRef& session,
                 const std::shared_ptr<server::ThumbnailService>& service, const std::string& type,
                 const json::object& data) {
  if (type == "CurrentProgramSceneChanged") {
    service->ProgramIs(TextAt(data, "sceneName"));
  } else if (type == "CurrentPreviewSceneChanged") {
    service->PreviewIs(TextAt(data, "sceneName"));
  } else if (type == "StudioModeStateChanged") {
    const json::value* on = data.if_contains("studioModeEnabled");
    // The event tells only that studio mode went on, not which scene the preview shows, so that is
    // asked for.
    if (on && on->is_bool() && on->get_bool()) return LoadPreview(session, service);
    service->PreviewIs(std::nullopt);
  } else if (type == "SceneNameChanged") {
    service->SceneRenamed(TextAt(data, "oldSceneName"), TextAt(data, "sceneName"));
  } else if (type == "SceneRemoved" || type == "SceneCreated") {
    service->ForgetScene(TextAt(data, "sceneName"));
  }
}

}  // namespace

std::optional<std::string> DecodeDataURL(std::string_view url) {
  const std::size_t comma = url.find(',');
  // The ";base64" mark must stand right before the first comma; an address with raw data is
  // refused.
  if (!url.starts_with("data:") || comma == std::string_view::npos ||
      !url.substr(0, comma).ends_with(";base64")) {
    return std::nullopt;
  }
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : url.substr(comma + 1)) {
    // Padding ends the data, and whatever follows it is not looked at.
    if (c == '=') break;
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    // Each letter adds six bits, and a byte leaves as soon as eight are held. For "YQ==", Y is 24
    // and Q is 16: bits is 24 * 64 + 16 = 1552 with 12 held, and 1552 >> 4 is 97, the letter "a".
    // The four bits left over are dropped. At most 12 bits are unread at a time, so those shifted
    // out at the top are long used.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return out;
}

struct ObsPictures::Running {
  // Declared first and so destroyed last: the session and the service work on its executor.
  net::io_context io{1};
  // Keeps run() from returning while nothing is queued, which would end the thread.
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
  std::shared_ptr<ObsSession> session;
  std::shared_ptr<server::ThumbnailService> service;
  std::thread thread;
};

std::unique_ptr<ObsPictures> ObsPictures::Start(int obsPort,
                                                std::function<std::string()> password) {
  auto running = std::make_unique<Running>();
  // Made empty, because the service needs a way to the session before the session exists.
  auto session = std::make_shared<std::weak_ptr<ObsSession>>();
  auto service = server::ThumbnailService::Start(running->io.get_executor(), Screenshots(session));
  ObsSessionHooks hooks;
  hooks.identified = [session, service]() { LoadScenes(session, service); };
  hooks.event = [session, service](const std::string& type, const json::object& data) {
    FollowEvent(session, service, type, data);
  };
  hooks.disconnected = [service]() { service->Disconnected(); };
  running->session = ObsSession::Start(
      running->io.get_executor(),
      {.port = obsPort, .password = std::move(password), .eventSubscriptions = kScenesAndUiEvents},
      std::move(hooks));
  *session = running->session;
  running->service = service;
  // Started last, so no handler runs before the slot and the fields of Running are filled.
  running->thread = std::thread([io = &running->io]() { io->run(); });
  return std::unique_ptr<ObsPictures>(new ObsPictures(std::move(running)));
}

ObsPictures::ObsPictures(std::unique_ptr<Running> running) : running_(std::move(running)) {}

ObsPictures::~ObsPictures() {
  running_->service->Stop();
  running_->session->Stop();
  running_->work.reset();
  running_->io.stop();
  // The thread uses io until run() returns, and destroying a std::thread that was not joined ends
  // the process.
  running_->thread.join();
}

std::shared_ptr<server::ThumbnailService> ObsPictures::Service() const { return running_->service; }

}  // namespace nuvra
