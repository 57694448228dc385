/*
 * Tests the two pure helpers of the picture code, the data address decoder and the reader of the
 * current scene's name, on tables of inputs that need no OBS. The cases share no state, so rows
 * can be added or moved freely.
 */
#include "companion/obs_pictures.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace nuvra {
namespace {

// In the first row "/9j/" stands for 63, 61, 35 and 63, whose 24 bits are the bytes FF D8 FF;
// "4A==" adds E0. High bytes like these show that no byte is lost or changed as text.
TEST(DecodeDataURL, GivesTheBytesOfOBSsScreenshots) {
  struct Case {
    const char* url;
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
    // Compares optionals, so the row with nothing after the comma must give an empty string and
    // not nullopt.
    EXPECT_EQ(DecodeDataURL(c.url), c.bytes);
  }
}

// Null and empty names count as absent, and the row where both fields differ pins which one is
// read first.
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
    // The parsed value lasts to the end of this statement, long enough because the result owns its
    // string.
    EXPECT_EQ(CurrentSceneOf(boost::json::parse(c.answer).as_object(), "currentProgramSceneName"),
              c.scene);
  }
}

}  // namespace
}  // namespace nuvra
