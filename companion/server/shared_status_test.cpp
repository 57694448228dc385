/*
 * Runs the wrapped provider on a clock the test moves by hand, so the one-second limit is checked
 * at its exact edge.
 */
#include "companion/server/shared_status.h"

#include <gtest/gtest.h>

namespace nuvra::server {
namespace {

using namespace std::chrono_literals;

TEST(SharedForASecond, LooksOnceASecondHoweverManyAsk) {
  int looks = 0;
  auto clock = std::chrono::steady_clock::time_point{};
  auto status = SharedForASecond(
      [&] {
        ++looks;
        Status record;
        // Odd looks report true and even ones false, so the record itself shows which look it came
        // from.
        record.OBSRunning = looks % 2 == 1;
        return record;
      },
      [&] { return clock; });
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(status().OBSRunning);
  clock += 999ms;
  EXPECT_TRUE(status().OBSRunning);
  EXPECT_EQ(looks, 1);
  clock += 1ms;
  EXPECT_FALSE(status().OBSRunning);
  EXPECT_EQ(looks, 2);
  EXPECT_FALSE(SharedForASecond({}));
}

}  // namespace
}  // namespace nuvra::server
