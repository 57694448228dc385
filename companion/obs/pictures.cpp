/*
 * Supplies a ThumbnailService with screenshots from OBS and tells it which scenes exist and which
 * are on program and preview. Start puts the service and the link to OBS on one io_context, run by
 * one thread; the service then has the link opened or closed as pictures are wanted or not. After
 * each login LoadScenes asks OBS for the current state, and events keep it up to date from there.
 * The scene ids and the hold are shared by the event hooks and the screenshots without a lock,
 * which works only because both run on that thread.
 */
#include "companion/obs/pictures.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "companion/base/base64.h"
#include "companion/obs/session.h"

namespace nuvra {
namespace {

namespace net = boost::asio;
namespace json = boost::json;
using server::ShotOutcome;

// Config (collection and profile changes), Scenes (program, preview,
// renames, removals) and Ui (studio mode).
constexpr std::uint32_t kPictureEvents = (1u << 1) | (1u << 2) | (1u << 10);
// obs-websocket's status for a source it does not know.
constexpr int kResourceNotFound = 600;
// obs-websocket's "not ready": OBS did nothing, as it is still starting (OBS
// 30 says so for a moment after its Hello) or loading a scene collection.
constexpr int kNotReady = 207;
constexpr std::chrono::milliseconds kFirstNotReadyWait{100};
constexpr std::chrono::milliseconds kLongestNotReadyWait{1000};
constexpr std::chrono::milliseconds kNotReadyPatience{5000};

// A missing key and a value that is no string both give an empty string, so callers cannot tell
// these from an empty text.
std::string TextAt(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

using SessionRef = std::shared_ptr<std::weak_ptr<OBSSession>>;

// The session is looked up at the moment of asking, so a retry or screenshot from earlier goes to
// the present link, and none of them keeps an old session alive. Without a session `done` still
// gets a default answer, so the caller is not left waiting.
void Ask(const SessionRef& session, std::string requestType, json::object data,
         std::function<void(OBSAnswer)> done) {
  if (auto s = session->lock()) return s->Call(std::move(requestType), std::move(data), done);
  done(OBSAnswer{});
}

// Ask, sent again while OBS answers "not ready", sooner first, for up to 5 s:
// what program and preview show is asked once per login, and a programme
// left unknown would keep the program picture away until the next change.
void AskWhenReady(const SessionRef& session, const net::any_io_executor& executor,
                  std::string requestType, json::object data, std::function<void(OBSAnswer)> done,
                  std::chrono::milliseconds wait = kFirstNotReadyWait,
                  std::chrono::milliseconds waited = {}) {
  // The request is copied, not moved, into Ask, because the handler needs it again for another
  // try.
  Ask(session, requestType, data, [=, done = std::move(done)](OBSAnswer answer) mutable {
    // Once the patience is used up, the "not ready" answer goes to `done` like any other.
    if (answer.status != kNotReady || waited >= kNotReadyPatience) {
      return done(std::move(answer));
    }
    // The waits are 100, 200, 400 and 800 ms, then 1000 three times and a last one cut to 500,
    // which adds up to 5000 ms and at most nine requests.
    const auto step = std::min(wait, kNotReadyPatience - waited);
    auto timer = std::make_shared<net::steady_timer>(executor, step);
    // The handler holds its timer, which would cancel the wait if it went first.
    timer->async_wait(
        [=, timer = timer, done = std::move(done)](boost::system::error_code) mutable {
          AskWhenReady(session, executor, std::move(requestType), std::move(data), std::move(done),
                       std::min(2 * wait, kLongestNotReadyWait), waited + step);
        });
  });
}

// Runs on the pictures' own thread, as the events that keep `ids` and
// `hold` do.
server::TakeShot Screenshots(SessionRef session, std::shared_ptr<const SceneIds> ids,
                             std::shared_ptr<const ChangeHold> hold) {
  return [session, ids, hold](const server::Shot& shot, std::function<void(ShotOutcome)> done) {
    // While the hold lasts OBS is not asked at all. The outcome's second field stays false here,
    // as it is true only when OBS says that it does not know the source.
    if (hold->Holding()) return done(ShotOutcome{std::nullopt, false});
    Ask(session, "GetSourceScreenshot", ScreenshotRequest(shot, *ids), [done](OBSAnswer answer) {
      if (!answer.ok()) return done(ShotOutcome{std::nullopt, answer.status == kResourceNotFound});
      // An answer without image data gives an empty text, which DecodeDataURL turns into no
      // picture.
      done(ShotOutcome{DecodeDataURL(TextAt(answer.data, "imageData")), false});
    });
  };
}

// Called only when OBS has just said that studio mode is on. An answer that fails leaves no
// preview rather than the former one.
void LoadPreview(const SessionRef& session, const net::any_io_executor& executor,
                 std::shared_ptr<server::ThumbnailService> service) {
  AskWhenReady(session, executor, "GetCurrentPreviewScene", {}, [service](OBSAnswer answer) {
    if (!answer.ok()) return service->PreviewIs(std::nullopt);
    service->PreviewIs(CurrentSceneOf(answer.data, "currentPreviewSceneName"));
  });
}

// The names of GetSceneList's scenes; nothing when the answer lists none.
std::optional<std::vector<std::string>> SceneNamesOf(const json::object& answer) {
  const json::value* scenes = answer.if_contains("scenes");
  if (!scenes || !scenes->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const json::value& scene : scenes->get_array()) {
    if (scene.is_object()) names.push_back(TextAt(scene.get_object(), "sceneName"));
  }
  return names;
}

// After each login: OBS's scenes, and what program and preview show now.
void LoadScenes(const SessionRef& session, const net::any_io_executor& executor,
                std::shared_ptr<server::ThumbnailService> service, std::shared_ptr<SceneIds> ids) {
  // Ids from an earlier login or collection must not be used for the new scenes. Until the list
  // arrives, ScreenshotRequest finds no id and asks by name.
  ids->Clear();
  AskWhenReady(session, executor, "GetSceneList", {}, [service, ids](OBSAnswer answer) {
    if (!answer.ok()) return;
    ids->Take(answer.data);
    // An answer without a scene array leaves the service's scenes as they were; an empty array is
    // passed on as no scenes.
    if (auto names = SceneNamesOf(answer.data)) service->ScenesAre(std::move(*names));
  });
  AskWhenReady(session, executor, "GetCurrentProgramScene", {}, [service](OBSAnswer answer) {
    if (!answer.ok()) return;
    // A programme OBS does not name stays unknown until its next change.
    if (auto program = CurrentSceneOf(answer.data, "currentProgramSceneName")) {
      service->ProgramIs(std::move(*program));
    }
  });
  // The preview is asked for only after OBS confirms studio mode. A failed or unclear answer
  // counts as studio mode being off.
  AskWhenReady(session, executor, "GetStudioModeEnabled", {},
               [session, executor, service](OBSAnswer answer) {
                 const json::value* on = answer.data.if_contains("studioModeEnabled");
                 if (answer.ok() && on && on->is_bool() && on->get_bool()) {
                   return LoadPreview(session, executor, service);
                 }
                 service->PreviewIs(std::nullopt);
               });
}

void FollowEvent(const SessionRef& session, const net::any_io_executor& executor,
                 const std::shared_ptr<server::ThumbnailService>& service, const std::string& type,
                 const json::object& data) {
  if (type == "CurrentProgramSceneChanged") {
    service->ProgramIs(TextAt(data, "sceneName"));
  } else if (type == "CurrentPreviewSceneChanged") {
    service->PreviewIs(TextAt(data, "sceneName"));
  } else if (type == "StudioModeStateChanged") {
    const json::value* on = data.if_contains("studioModeEnabled");
    // Switching studio mode on does not tell which scene is in preview, so that takes a request of
    // its own.
    if (on && on->is_bool() && on->get_bool()) return LoadPreview(session, executor, service);
    service->PreviewIs(std::nullopt);
  } else if (type == "SceneNameChanged") {
    service->SceneRenamed(TextAt(data, "oldSceneName"), TextAt(data, "sceneName"));
  } else if (type == "SceneCreated") {
    // Groups come as scenes in these events, but not in the scene list.
    const json::value* group = data.if_contains("isGroup");
    if (!(group && group->is_bool() && group->get_bool())) {
      service->SceneCreated(TextAt(data, "sceneName"));
    }
  } else if (type == "SceneRemoved") {
    service->SceneRemoved(TextAt(data, "sceneName"));
  }
}

}  // namespace

// The two kinds of change have separate flags, so the end of a profile change does not clear a
// collection change still under way. Only a finished collection change asks for the scenes to be
// read again, since only it replaces them.
ChangeHold::After ChangeHold::Follow(std::string_view eventType) {
  if (eventType == "CurrentSceneCollectionChanging") {
    collectionChanging_ = true;
  } else if (eventType == "CurrentSceneCollectionChanged") {
    collectionChanging_ = false;
    return After::kReadScenes;
  } else if (eventType == "CurrentProfileChanging") {
    profileChanging_ = true;
  } else if (eventType == "CurrentProfileChanged") {
    profileChanging_ = false;
  }
  return After::kNothing;
}

void SceneIds::Take(const json::object& sceneList) {
  // The list replaces what was known, even when it turns out to be malformed. A scene without a
  // uuid gets no entry, and its pictures are asked for by name.
  ids_.clear();
  const json::value* scenes = sceneList.if_contains("scenes");
  if (!scenes || !scenes->is_array()) return;
  for (const json::value& scene : scenes->get_array()) {
    if (!scene.is_object()) continue;
    std::string uuid = TextAt(scene.get_object(), "sceneUuid");
    if (!uuid.empty()) ids_[TextAt(scene.get_object(), "sceneName")] = std::move(uuid);
  }
}

void SceneIds::Follow(std::string_view eventType, const json::object& data) {
  if (eventType == "SceneRemoved") {
    ids_.erase(TextAt(data, "sceneName"));
    return;
  }
  // A rename drops the old name here and goes on to store the uuid under the new one: after "A"
  // becomes "B", only "B" leads to it.
  if (eventType == "SceneNameChanged") ids_.erase(TextAt(data, "oldSceneName"));
  if (eventType != "SceneCreated" && eventType != "SceneNameChanged") return;
  std::string uuid = TextAt(data, "sceneUuid");
  if (!uuid.empty()) ids_[TextAt(data, "sceneName")] = std::move(uuid);
}

// The pointer leads into the map and holds only until that entry is erased, so callers should copy
// the id at once, as ScreenshotRequest does.
const std::string* SceneIds::Find(const std::string& name) const {
  const auto found = ids_.find(name);
  return found == ids_.end() ? nullptr : &found->second;
}

json::object ScreenshotRequest(const server::Shot& shot, const SceneIds& ids) {
  json::object request{{"imageFormat", "jpg"},
                       {"imageWidth", shot.width},
                       {"imageCompressionQuality", shot.quality}};
  // Exactly one of the two keys is sent: the uuid when it is known, otherwise the name.
  if (const std::string* uuid = ids.Find(shot.source)) {
    request["sourceUuid"] = *uuid;
  } else {
    request["sourceName"] = shot.source;
  }
  return request;
}

std::optional<std::string> DecodeDataURL(std::string_view url) {
  // In "data:image/jpg;base64,AAAA" the comma is at 21, the part before it ends in ";base64", and
  // the text from 22 on is decoded to three bytes. The check for a missing comma comes before
  // substr uses the position.
  const std::size_t comma = url.find(',');
  if (!url.starts_with("data:") || comma == std::string_view::npos ||
      !url.substr(0, comma).ends_with(";base64")) {
    return std::nullopt;
  }
  return Base64Decode(url.substr(comma + 1));
}

std::optional<std::string> CurrentSceneOf(const json::object& answer,
                                          std::string_view deprecatedKey) {
  // The current key goes first. An empty text is passed over like a missing one, so "sceneName":
  // "" beside a deprecated key holding "Main" gives "Main".
  for (const std::string_view key : {std::string_view("sceneName"), deprecatedKey}) {
    const json::value* value = answer.if_contains(key);
    if (value && value->is_string() && !value->get_string().empty()) {
      return std::string(value->get_string());
    }
  }
  return std::nullopt;
}

// All that the pictures' thread works with, kept on the heap because hooks and callbacks hold its
// address. `io` is declared first and so destroyed last, after the session and service that run on
// it. `thread` must be joined before this is destroyed, or the program terminates.
struct OBSPictures::Running {
  net::io_context io{1};
  // Keeps run() from returning while no link is open and nothing is queued.
  net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
  OBSSessionSettings settings;
  std::shared_ptr<server::ThumbnailService> service;
  // The link to OBS, open only while pages want pictures; each link's hooks
  // act only while it is the newest, so a link still closing cannot undo
  // what the next one learned.
  std::shared_ptr<OBSSession> session;
  // Exists before any session does, as Screenshots gets it at start; OpenLink points it at each
  // new session.
  SessionRef sessionRef = std::make_shared<std::weak_ptr<OBSSession>>();
  std::shared_ptr<SceneIds> sceneIds = std::make_shared<SceneIds>();
  std::shared_ptr<ChangeHold> hold = std::make_shared<ChangeHold>();
  int generation = 0;
  std::thread thread;

  void OpenLink() {
    // The first link gets 1, closing it makes the count 2 and the next link gets 3, so a late hook
    // of the first compares 1 with 3 and does nothing.
    const int mine = ++generation;
    auto newest = [this, mine]() { return generation == mine; };
    OBSSessionHooks hooks;
    hooks.identified = [this, newest]() {
      if (!newest()) return;
      // The end of a change that began in an earlier session may never have been seen, and a hold
      // left over from it would keep pictures away.
      hold->Clear();
      service->SessionChanged();
      LoadScenes(sessionRef, io.get_executor(), service, sceneIds);
    };
    hooks.event = [this, newest](const std::string& type, const json::object& data) {
      if (!newest()) return;
      if (hold->Follow(type) == ChangeHold::After::kReadScenes) {
        // Another collection: other scenes, other pictures.
        service->SessionChanged();
        // Returns before the two steps below, because LoadScenes clears the ids and reads
        // everything anew.
        return LoadScenes(sessionRef, io.get_executor(), service, sceneIds);
      }
      // The ids are updated before the service hears of the event, so a picture it requests in
      // response already finds the new scene's id.
      sceneIds->Follow(type, data);
      FollowEvent(sessionRef, io.get_executor(), service, type, data);
    };
    hooks.disconnected = [this, newest]() {
      if (newest()) service->SessionChanged();
    };
    session = OBSSession::Start(io.get_executor(), settings, std::move(hooks));
    *sessionRef = session;
  }

  void CloseLink() {
    // Raised before Stop, so the closing link's own hooks already count as outdated. For that
    // reason the service is told below and not through `disconnected`.
    ++generation;
    if (session) session->Stop();
    session.reset();
    service->SessionChanged();
  }
};

std::unique_ptr<OBSPictures> OBSPictures::Start(std::function<OBSLogin()> login) {
  auto running = std::make_unique<Running>();
  running->settings = {.login = std::move(login), .eventSubscriptions = kPictureEvents};
  // The callback below keeps this plain pointer. Moving the unique_ptr does not change the
  // address, and the destructor joins the thread before the object goes.
  Running* link = running.get();
  running->service = server::ThumbnailService::Start(
      running->io.get_executor(), Screenshots(running->sessionRef, running->sceneIds, running->hold),
      [link](bool wanted) { wanted ? link->OpenLink() : link->CloseLink(); });
  // Started last, so that the service and settings are in place before any handler can run on the
  // other thread.
  running->thread = std::thread([io = &running->io]() { io->run(); });
  return std::unique_ptr<OBSPictures>(new OBSPictures(std::move(running)));
}

OBSPictures::OBSPictures(std::unique_ptr<Running> running) : running_(std::move(running)) {}

// stop() makes run() return without working off what is still queued, and join() waits for the
// handler in progress. Only then may the members be destroyed, since handlers use them without a
// lock.
OBSPictures::~OBSPictures() {
  running_->work.reset();
  running_->io.stop();
  running_->thread.join();
}

std::shared_ptr<server::ThumbnailService> OBSPictures::Service() const { return running_->service; }

}  // namespace nuvra
