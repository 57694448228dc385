/*
 * Pins the start-up banner's exact text, so a change of wording, spacing or kVersion has to be
 * repeated in the literals here.
 */
#include "companion/startup.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(Banner, ListsEveryLANAddressInOrderWithThePort) {
  EXPECT_EQ(Banner("http://127.0.0.1:8088/panel/", {"192.168.1.20", "10.0.0.5"}, 8088),
            "Nuvra Live 1.0.0 is running.\n"
            "  Control panel: http://127.0.0.1:8088/panel/\n"
            "  On your Wi-Fi:  http://192.168.1.20:8088/panel/\n"
            "  On your Wi-Fi:  http://10.0.0.5:8088/panel/\n"
            "  Keep this running while you work. Use Quit in the panel's Settings to stop.\n");
}

// With an empty address list, Banner's loop adds nothing and the closing line follows the panel
// line directly.
TEST(Banner, HasNoWiFiLineWithoutALANAddress) {
  EXPECT_EQ(Banner("http://127.0.0.1:9000/panel/", {}, 9000),
            "Nuvra Live 1.0.0 is running.\n"
            "  Control panel: http://127.0.0.1:9000/panel/\n"
            "  Keep this running while you work. Use Quit in the panel's Settings to stop.\n");
}

}  // namespace
}  // namespace nuvra
