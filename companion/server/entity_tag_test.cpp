#include "companion/server/entity_tag.h"

#include <gtest/gtest.h>

namespace nuvra::server {
namespace {

TEST(TagListMatches, ComparesListsWeaklyOrStrongly) {
  constexpr std::string_view kTag = "\"abc\"";
  struct Case {
    std::string_view list;
    std::string_view tag;
    bool weak;    // the answer under weak comparison (If-None-Match)
    bool strong;  // and under strong comparison (If-Match, If-Range)
  };
  constexpr Case kCases[] = {
      {"\"abc\"", kTag, true, true},
      {"W/\"abc\"", kTag, true, false},
      {"\"abd\"", kTag, false, false},
      {"\"ABC\"", kTag, false, false},
      {"\"x\", \"abc\"", kTag, true, true},
      {"\"x\",W/\"abc\"", kTag, true, false},
      {" \t\"x\" ,\t \"abc\" ", kTag, true, true},
      {"\"x\", \"y\"", kTag, false, false},
      {"*", kTag, true, true},
      {"\"x\", *", kTag, true, true},
      // A file without a tag matches only "*".
      {"*", "", true, true},
      {"\"\"", "", false, false},
      {"\"abc\"", "", false, false},
      // Malformed entries match nothing but do not hide the ones after them.
      {"abc", kTag, false, false},
      {"\"abc", kTag, false, false},
      {"w/\"abc\"", kTag, false, false},
      {"abc, \"abc\"", kTag, true, true},
      {"\"a\"junk, \"abc\"", kTag, true, true},
      {"", kTag, false, false},
      {",,,", kTag, false, false},
      // A comma may sit inside a quoted tag.
      {"\"a,b\"", "\"a,b\"", true, true},
      {"\"a,\"abc\"\"", kTag, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.list) + " against " + std::string(c.tag));
    EXPECT_EQ(TagListMatches(c.list, c.tag, TagComparison::Weak), c.weak);
    EXPECT_EQ(TagListMatches(c.list, c.tag, TagComparison::Strong), c.strong);
  }
}

}  // namespace
}  // namespace nuvra::server
