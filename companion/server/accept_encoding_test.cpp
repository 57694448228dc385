#include "companion/server/accept_encoding.h"

#include <gtest/gtest.h>

namespace nuvra::server {
namespace {

TEST(AcceptsGzip, HonoursNamesWeightsAndWildcards) {
  struct Case {
    std::string_view header;
    bool gzip;
  };
  constexpr Case kCases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"gzip, deflate, br, zstd", true},  // what Chromium sends
      {"deflate, br", false},
      {"gzipped", false},
      {"identity", false},
      // Weights: zero refuses, in any spelling; three decimals at most, never above 1.
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;Q=0", false},
      {"gzip;q=0.001", true},
      {"gzip;q=1.000", true},
      {" gzip ; q = 0.5 ", true},
      {"gzip;q=1.5", false},
      {"gzip;q=2", false},
      {"gzip;q=0.1234", false},
      {"gzip;q=", false},
      {"gzip;q=high", false},
      {"gzip;level=9", true},  // parameters other than q weigh nothing
      // "*" stands for every coding not named.
      {"*", true},
      {"*;q=0", false},
      {"*;q=0, gzip", true},
      {"*, gzip;q=0", false},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      // The plain bytes win where the header weighs them higher.
      {"gzip;q=0.5, identity", false},
      {"gzip;q=0.5, *", false},
      {"gzip, identity;q=0.5", true},
      {"gzip;q=0.5, identity;q=0.5", true},
      {"gzip;q=0.5", true},
      {"identity;q=0, gzip", true},
      // Malformed pieces are skipped, not fatal.
      {",,gzip,,", true},
      {";q=1, gzip", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(AcceptsGzip(c.header), c.gzip);
  }
}

}  // namespace
}  // namespace nuvra::server
