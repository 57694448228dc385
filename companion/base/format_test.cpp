/*
 * Pins down the exact texts that formatting gives, for sound and faulty formats alike, and then
 * which verb attaches a cause that Is can find.
 */
#include "companion/base/format.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(Sprintf, FillsThePlaceholdersInOrder) {
  const Error denied("permission denied");
  EXPECT_EQ(Sprintf("port %d busy, assuming Nuvra Live is already running: %v", 8088, denied),
            "port 8088 busy, assuming Nuvra Live is already running: permission denied");
  // The error code's words come from the platform's library, so this expectation depends on its
  // wording.
  EXPECT_EQ(Sprintf("open the panel yourself at %s (%v)", "http://127.0.0.1:1/panel/",
                    std::make_error_code(std::errc::no_such_file_or_directory)),
            "open the panel yourself at http://127.0.0.1:1/panel/ (No such file or directory)");
  // "%%" takes no value, so three values are enough for this format.
  EXPECT_EQ(Sprintf("%s %d %v 100%%", std::string("a"), -3, true), "a -3 true 100%");
  // A faulty format shows instead of dropping text.
  EXPECT_EQ(Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(Sprintf("only %s", "one", 2), "only one%!(EXTRA 2)");
  // A final "%" has no verb after it, so it is copied as it stands.
  EXPECT_EQ(Sprintf("trailing %"), "trailing %");
}

TEST(Errorf, KeepsTheCauseOfTheFirstW) {
  const Error cause("denied", std::make_error_code(std::errc::permission_denied));
  const Error wrapped =
      Errorf("OBS WebSocket settings are unreadable (%s): %w", "/x/config.json", cause);
  EXPECT_EQ(wrapped.message(), "OBS WebSocket settings are unreadable (/x/config.json): denied");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "denied");
  // The wrapper has no code of its own; Is gets here by walking to the cause.
  EXPECT_TRUE(wrapped.Is(std::errc::permission_denied));

  // "%v" prints the same message but attaches nothing, so the code is out of reach from the
  // result.
  const Error plain = Errorf("no cause: %v", cause);
  EXPECT_EQ(plain.message(), "no cause: denied");
  EXPECT_EQ(plain.cause(), nullptr);
  EXPECT_FALSE(plain.Is(std::errc::permission_denied));
}

}  // namespace
}  // namespace nuvra
