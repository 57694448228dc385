/*
 * Checks the URL path functions with tables of inputs and expected results, covering splitting,
 * cleaning and escaping. The cases need no set-up and do not depend on each other.
 */
#include "companion/server/url_path.h"

#include <gtest/gtest.h>

namespace nuvra::server {
namespace {

TEST(SplitTarget, DecodesThePathAndKeepsTheQueryAsSent) {
  struct Case {
    std::string_view target;
    std::string_view path;
    std::string_view query;
  };
  // The row with a zero byte gives its length, 4, because a plain literal would end at that byte.
  const Case kCases[] = {
      {"/", "/", ""},
      {"/panel/?theme=playful", "/panel/", "theme=playful"},
      {"/a%20b/%C3%BC", "/a b/\xC3\xBC", ""},
      {"/a+b", "/a+b", ""},
      {"/x?q=%2F&r", "/x", "q=%2F&r"},
      {"/%2e%2E/secret", "/../secret", ""},
      {"/a%2Fb", "/a/b", ""},
      {"/a%00b", std::string_view("/a\0b", 4), ""},
      {"http://127.0.0.1:8088/panel/x.js?v=1", "/panel/x.js", "v=1"},
      {"HTTP://host", "/", ""},
      {"http://host?q", "/", "q"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    const std::optional<Target> got = SplitTarget(c.target);
    // Ends the test on an empty result, before the lines below dereference it.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->query, c.query);
  }
  // Each is refused for one of two reasons: a cut-off or non-hex escape, or a target that neither
  // starts with a slash nor has an http or https scheme.
  for (std::string_view bad : {"", "*", "panel/", "/%", "/%4", "/%zz", "/a%2", "ftp://h/x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SplitTarget(bad));
  }
}

TEST(CleanRequestPath, ResolvesDotsAndDoubledSlashesWithinTheRoot) {
  struct Case {
    std::string_view path;
    std::string_view cleaned;
  };
  // In "/a/../../b" the first ".." removes "a", the second finds nothing left to remove, and "b"
  // lands at the root.
  const Case kCases[] = {
      {"/", "/"},
      {"", "/"},
      {"/panel/", "/panel/"},
      {"/panel", "/panel"},
      {"/panel//js/app.js", "/panel/js/app.js"},
      {"//panel", "/panel"},
      {"/panel/./js/", "/panel/js/"},
      {"/panel/js/..", "/panel"},
      {"/panel/js/../", "/panel/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/../../b", "/b"},
      {"/...", "/..."},
      {"/..a/b..", "/..a/b.."},
      {"/a\\..\\b", "/a\\..\\b"},  // a backslash is an ordinary byte in a URL path
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CleanRequestPath(c.path), c.cleaned);
  }
  // The plain form drops the final slash that CleanRequestPath puts back.
  EXPECT_EQ(CleanPath("/panel/"), "/panel");
}

TEST(EscapePath, EscapesWhatCannotStandInAPath) {
  EXPECT_EQ(EscapePath("/a b/\xC3\xBC"), "/a%20b/%C3%BC");
  EXPECT_EQ(EscapePath("/x?y#z%"), "/x%3Fy%23z%25");
  // The explicit length 5 carries the zero byte through: slash, zero, carriage return, line feed,
  // backslash.
  EXPECT_EQ(EscapePath(std::string_view("/\0\r\n\\", 5)), "/%00%0D%0A%5C");
  EXPECT_EQ(EscapePath("/keep-._~!$&'()*+,;=:@/"), "/keep-._~!$&'()*+,;=:@/");
}

}  // namespace
}  // namespace nuvra::server
