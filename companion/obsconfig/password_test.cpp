#include "companion/obsconfig/password.h"

#include <gtest/gtest.h>

#include <map>

namespace nuvra::obsconfig {
namespace {

TEST(NewPassword, UsesOnlyTheUnmistakableAlphabet) {
  EXPECT_EQ(kPasswordAlphabet.size(), 54u);
  for (char confusable : std::string_view("ilo ILO01")) {
    EXPECT_EQ(kPasswordAlphabet.find(confusable), std::string_view::npos) << confusable;
  }
  for (int i = 0; i < 100; ++i) {
    Result<std::string> password = NewPassword(16);
    ASSERT_TRUE(password);
    ASSERT_EQ(password->size(), 16u);
    EXPECT_EQ(password->find_first_not_of(kPasswordAlphabet), std::string::npos) << *password;
  }
  EXPECT_EQ(*NewPassword(0), "");
  EXPECT_EQ(NewPassword(1000)->size(), 1000u);
}

TEST(NewPassword, EveryByteValueCountsTheSameForEachCharacter) {
  // Every byte value once per round: an unbiased draw turns each round into
  // every character exactly four times (256 = 4 * 54 + 40 left over).
  uint8_t next = 0;
  RandomSource everyByte = [&](std::span<uint8_t> buffer) -> Result<void> {
    for (uint8_t& byte : buffer) byte = next++;
    return {};
  };
  Result<std::string> password = NewPasswordFrom(everyByte, 54 * 4 * 10);
  ASSERT_TRUE(password);
  std::map<char, int> counts;
  for (char c : *password) ++counts[c];
  ASSERT_EQ(counts.size(), 54u);
  for (const auto& [c, count] : counts) EXPECT_EQ(count, 40) << c;
}

TEST(NewPassword, SystemSourceIsUniform) {
  // Chi-square over 54 characters (53 degrees of freedom). A fair source
  // exceeds 117.4 once in a million runs; taking bytes modulo 54 would score
  // around 900 with this many draws.
  constexpr size_t kDraws = 54 * 2000;
  Result<std::string> password = NewPassword(kDraws);
  ASSERT_TRUE(password);
  std::map<char, double> counts;
  for (char c : *password) ++counts[c];
  const double expected = kDraws / 54.0;
  double chiSquare = 0;
  for (char c : kPasswordAlphabet)
    chiSquare += (counts[c] - expected) * (counts[c] - expected) / expected;
  EXPECT_LT(chiSquare, 117.4);
}

TEST(NewPassword, ReportsAFailingSource) {
  RandomSource broken = [](std::span<uint8_t>) -> Result<void> { return Error("no entropy"); };
  Result<std::string> password = NewPasswordFrom(broken, 16);
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().message(), "no entropy");
}

}  // namespace
}  // namespace nuvra::obsconfig
