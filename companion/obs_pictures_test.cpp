#include "companion/obs_pictures.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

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
    EXPECT_EQ(DecodeDataURL(c.url), c.bytes);
  }
}

}  // namespace
}  // namespace nuvra
