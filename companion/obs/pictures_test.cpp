/*
 * Tests the parts of the picture code that work without an OBS link, on JSON and event names
 * written out here. The first two tests are tables of unrelated cases, so their rows may move
 * freely. The last two feed one object, a SceneIds or a ChangeHold, step by step, and each check
 * rests on the state that earlier steps left, so their order matters. SceneIds is looked at only
 * through the requests ScreenshotRequest builds from it.
 */
#include "companion/obs/pictures.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <vector>

namespace nuvra {
namespace {

// The rows cover each length of the last Base64 group: YQ== gives one byte, YWI= two and YWJj
// three. In YWI= the letters stand for 24, 22 and 8, which makes 18 bits: 16 of them are "ab" and
// the last two are dropped.
TEST(DecodeDataURL, GivesTheBytesOfOBSsScreenshots) {
  struct Case {
    const char* url;
    // An empty string means a valid address that holds no bytes; nullopt means the text is
    // refused. The comparison tells the two apart.
    std::optional<std::string> bytes;
  };
  const Case kCases[] = {
      // As OBS 29 writes them: its own "jpg" type name.
      {"data:image/jpg;base64,/9j/4A==", std::string("\xFF\xD8\xFF\xE0")},
      {"data:image/png;base64,iVBORw0KGgo=", std::string("\x89PNG\r\n\x1A\n")},
      {"data:image/jpg;base64,YQ==", std::string("a")},
      {"data:image/jpg;base64,YWI=", std::string("ab")},
      {"data:image/jpg;base64,YWJj", std::string("abc")},
      {"data:image/jpg;base64,", std::string()},
      {"data:image/jpg;base64,YW*j", std::nullopt},
      {"data:image/jpg,raw", std::nullopt},
      {"image/jpg;base64,YWJj", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(DecodeDataURL(c.url), c.bytes);
  }
}

TEST(CurrentSceneOf, ReadsTheNewFieldFirstAndTheDeprecatedOneOnOlderOBS) {
  struct Case {
    const char* why;
    const char* answer;
    std::optional<std::string> scene;
  };
  const Case kCases[] = {
      {"obs-websocket 5.4 and later send both",
       R"({"sceneName":"Camera","sceneUuid":"5c1e","currentProgramSceneName":"Camera"})", "Camera"},
      {"the new field wins where they disagree",
       R"({"sceneName":"New","currentProgramSceneName":"Old"})", "New"},
      {"OBS 29 (obs-websocket 5.1) sends only the old one",
       R"({"currentProgramSceneName":"Camera"})", "Camera"},
      {"a null new field falls back", R"({"sceneName":null,"currentProgramSceneName":"Camera"})",
       "Camera"},
      {"5.7 may name no scene at all",
       R"({"sceneName":null,"sceneUuid":null,"currentProgramSceneName":null})", std::nullopt},
      {"an empty name is no scene", R"({"sceneName":""})", std::nullopt},
      {"the preview's old field is not the programme's", R"({"currentPreviewSceneName":"Camera"})",
       std::nullopt},
      {"nothing at all", "{}", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    // Every row is read with the program's key, so the row that has only the preview's field must
    // give nothing.
    EXPECT_EQ(CurrentSceneOf(boost::json::parse(c.answer).as_object(), "currentProgramSceneName"),
              c.scene);
  }
}

// Returns the object by value, because the parsed value it comes from is gone when the statement
// ends.
boost::json::object Parsed(const char* text) { return boost::json::parse(text).as_object(); }

// Where the scene would be asked for: by UUID, or by name (as for OBS 29).
std::string TargetOf(const boost::json::object& request) {
  if (const auto* uuid = request.if_contains("sourceUuid")) {
    // A request names its scene one way only. ASSERT would not compile here, as it returns from
    // the function without a result.
    EXPECT_FALSE(request.contains("sourceName"));
    return "uuid " + std::string(uuid->as_string());
  }
  return "name " + std::string(request.at("sourceName").as_string());
}

TEST(ScreenshotRequest, AsksForAScenesPictureByTheUUIDOBSGaveIt) {
  SceneIds ids;
  const server::Shot logo{.key = {}, .source = "Logo", .width = 320, .quality = 40};
  const server::Shot intro{.key = {}, .source = "Intro", .width = 320, .quality = 40};
  EXPECT_EQ(TargetOf(ScreenshotRequest(logo, ids)), "name Logo");

  // OBS 29 gives no UUIDs: every scene stays asked for by name.
  ids.Take(Parsed(R"({"scenes": [{"sceneName": "Logo", "sceneIndex": 0}]})"));
  // A list without UUIDs must leave no entry: an empty one stored for Logo would show here as a
  // "uuid" target.
  EXPECT_EQ(TargetOf(ScreenshotRequest(logo, ids)), "name Logo");

  ids.Take(Parsed(R"({"scenes": [{"sceneName": "Logo", "sceneUuid": "u-1"}]})"));
  const boost::json::object request = ScreenshotRequest(logo, ids);
  EXPECT_EQ(TargetOf(request), "uuid u-1");
  EXPECT_EQ(request.at("imageWidth").as_int64(), 320);
  EXPECT_EQ(request.at("imageFormat").as_string(), "jpg");

  const server::Shot title{.key = {}, .source = "Title", .width = 320, .quality = 40};
  ids.Follow("SceneCreated", Parsed(R"({"sceneName": "Intro", "sceneUuid": "u-2"})"));
  EXPECT_EQ(TargetOf(ScreenshotRequest(intro, ids)), "uuid u-2");
  // A renamed scene keeps its UUID under its new name only.
  ids.Follow("SceneNameChanged",
             Parsed(R"({"oldSceneName": "Logo", "sceneName": "Title", "sceneUuid": "u-1"})"));
  EXPECT_EQ(TargetOf(ScreenshotRequest(logo, ids)), "name Logo");
  EXPECT_EQ(TargetOf(ScreenshotRequest(title, ids)), "uuid u-1");
  ids.Follow("SceneRemoved", Parsed(R"({"sceneName": "Intro", "sceneUuid": "u-2"})"));
  EXPECT_EQ(TargetOf(ScreenshotRequest(intro, ids)), "name Intro");
  // Other events leave the record as it is.
  ids.Follow("CurrentProgramSceneChanged", Parsed(R"({"sceneName": "Title", "sceneUuid": "x"})"));
  // The event carries the UUID "x" for Title, so a Follow that took the UUID of any event would
  // fail here.
  EXPECT_EQ(TargetOf(ScreenshotRequest(title, ids)), "uuid u-1");
}

TEST(ChangeHold, HoldsFromEachChangingToItsChangedAndReadsScenesAfterACollectionChange) {
  using After = ChangeHold::After;
  struct Step {
    const char* event;
    After after;
    bool holding;
  };
  // The last four rows overlap two changes. The profile's end leaves Holding() true because the
  // collection change still runs, so one flag shared by both would fail.
  const std::vector<Step> steps = {
      {"CurrentProgramSceneChanged", After::kNothing, false},
      {"CurrentSceneCollectionChanging", After::kNothing, true},
      // OBS sends scene events while it swaps collections; they end nothing.
      {"SceneRemoved", After::kNothing, true},
      {"CurrentSceneCollectionChanged", After::kReadScenes, false},
      {"CurrentProfileChanging", After::kNothing, true},
      {"CurrentSceneCollectionChanging", After::kNothing, true},
      {"CurrentProfileChanged", After::kNothing, true},
      {"CurrentSceneCollectionChanged", After::kReadScenes, false},
  };
  ChangeHold hold;
  for (const Step& step : steps) {
    EXPECT_EQ(hold.Follow(step.event), step.after) << step.event;
    EXPECT_EQ(hold.Holding(), step.holding) << step.event;
  }
  // Leaves the profile change open, so that only Clear can end it.
  hold.Follow("CurrentProfileChanging");
  hold.Clear();
  EXPECT_FALSE(hold.Holding()) << "a new link starts with no change running";
}

}  // namespace
}  // namespace nuvra
