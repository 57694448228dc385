/*
 * Feeds IsNuvraLiveInfo bodies from this program, from an older copy and from other servers,
 * without any network. The rows circle the two ways to be accepted, by name or by shape, and the
 * near misses of each.
 */
#include "companion/running_copy.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(IsNuvraLiveInfo, TakesOnlyTheCompanionsOwnRecord) {
  struct Case {
    const char* why;
    const char* body;
    bool want;
  };
  // Rejected rows differ from accepted ones in a single respect where possible: a foreign name on
  // the full shape, a number as "version", or a missing closing brace. The name inside an array or
  // a web page proves nothing, as only an object's "product" is read.
  const Case kCases[] = {
      {"named", R"({"product":"Nuvra Live","version":"1.0.0"})", true},
      {"a copy from before the product name, by the record's shape",
       R"({"version":"0.9.0","obsFound":false,"obsPath":"","obsRunning":false,)"
       R"("restartObs":false,"configPath":"","platform":"windows","panelUrls":null})",
       true},
      {"another product", R"({"product":"Other Live","version":"1.0.0"})", false},
      {"a name that is no text", R"({"product":1})", false},
      // A product name settles it: a shape never outweighs another name.
      {"another product of the same shape",
       R"({"product":"Other","version":"1","obsFound":true,"obsRunning":true,)"
       R"("restartObs":true,"platform":"linux","panelUrls":[]})",
       false},
      {"part of the shape", R"({"version":"1.0.0","obsFound":true,"platform":"linux"})", false},
      {"the shape with a wrong kind",
       R"({"version":1,"obsFound":false,"obsRunning":false,)"
       R"("restartObs":false,"platform":"linux","panelUrls":null})",
       false},
      {"some other server's JSON", R"({"status":"ok","version":"2.3"})", false},
      {"an array", R"(["Nuvra Live"])", false},
      {"a web page", "<html><title>Nuvra Live</title></html>", false},
      {"cut short", R"({"product":"Nuvra Live")", false},
      {"empty", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(IsNuvraLiveInfo(c.body), c.want);
  }
}

}  // namespace
}  // namespace nuvra
