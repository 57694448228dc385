// The screenshot cache fed by the companion's own OBS session: OBS's scene
// events tell the cache what program and preview show and which scenes went
// away, and the cache's screenshots are GetSourceScreenshot requests. The
// session is open only while pages want pictures, from the first ask until
// 10 s after the last. Both run on one thread of their own, so the HTTP
// threads only ever wait on it.
//
//   std::unique_ptr<OBSPictures> pictures = OBSPictures::Start(login);  // port and password in use
//   options.thumbnails = pictures->Service();
#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "companion/obs/login.h"
#include "companion/server/thumbnail_service.h"

namespace nuvra {

// The bytes of a Base64 data address, such as OBS's
// "data:image/jpg;base64,/9j/…"; nothing when the text is not one.
std::optional<std::string> DecodeDataURL(std::string_view url);

// The scene an answer of GetCurrentProgramScene or GetCurrentPreviewScene
// names. obs-websocket 5 deprecated the "currentProgramSceneName" and
// "currentPreviewSceneName" fields for "sceneName", which only older
// versions lack; nothing when OBS names no scene, as 5.7 may.
//
//   CurrentSceneOf(answer, "currentProgramSceneName")   // "Camera"
std::optional<std::string> CurrentSceneOf(const boost::json::object& answer,
                                          std::string_view deprecatedKey);

// The UUIDs OBS gave its scenes (obs-websocket 5.4 and later), by name, as
// GetSceneList and the scene events tell them. OBS 32 lets a scene share its
// name with an input, and a screenshot asked for by that name may then show
// the input; asked for by the scene's UUID it is the scene's.
//
//   SceneIds ids;
//   ids.Take(sceneListAnswer);                  // after each login
//   ids.Follow("SceneNameChanged", eventData);  // for each scene event
//   ScreenshotRequest(shot, ids);               // {"sourceUuid": "…", …}
class SceneIds {
 public:
  void Take(const boost::json::object& sceneList);
  void Follow(std::string_view eventType, const boost::json::object& data);
  void Clear() { ids_.clear(); }
  // Null where OBS gave none, as OBS 29 does not.
  const std::string* Find(const std::string& name) const;

 private:
  std::unordered_map<std::string, std::string> ids_;
};

// Whether OBS is changing its scene collection or its profile, as its Config
// events tell. obs-websocket warns that requests sent during a collection
// change may crash OBS, so no screenshot is asked while either change runs;
// the end of a collection change means other scenes, read once more.
//
//   ChangeHold hold;
//   hold.Follow("CurrentSceneCollectionChanging");  // kNothing; hold.Holding() is true
//   hold.Follow("CurrentSceneCollectionChanged");   // kReadScenes; Holding() false again
class ChangeHold {
 public:
  enum class After { kNothing, kReadScenes };
  After Follow(std::string_view eventType);
  bool Holding() const { return collectionChanging_ || profileChanging_; }
  // A change the link did not live to see the end of is over for the next one.
  void Clear() { collectionChanging_ = profileChanging_ = false; }

 private:
  bool collectionChanging_ = false;
  bool profileChanging_ = false;
};

// The GetSourceScreenshot request for a shot: by the scene's UUID where OBS
// gave one, by its name otherwise.
boost::json::object ScreenshotRequest(const server::Shot& shot, const SceneIds& ids);

class OBSPictures {
 public:
  static std::unique_ptr<OBSPictures> Start(std::function<OBSLogin()> login);
  ~OBSPictures();

  std::shared_ptr<server::ThumbnailService> Service() const;

  struct Running;

 private:
  explicit OBSPictures(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

}  // namespace nuvra
