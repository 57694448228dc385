// Runs a check where permission bits apply: in a child process that, when we
// are root (as in CI), first becomes the "nobody" account.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace nuvra::obsconfig {

inline void ExpectUnprivileged(const std::function<bool()>& check) {
  EXPECT_EXIT(
      {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
          std::_Exit(2);
        }
        std::_Exit(check() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace nuvra::obsconfig
