/*
 * Checks that a root cause stays reachable through layers of wrapping, and that a Result gives out
 * only the side it holds. The failure cases matter as much as the successes, since callers rely on
 * a wrong read throwing.
 */
#include "companion/base/result.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace nuvra {
namespace {

TEST(Error, IsFindsAConditionThroughEveryWrappedCause) {
  const Error root = Error::FromErrno(ENOENT);
  const Error middle = Error::Wrap("open /x/config.json: ", root);
  const Error top = Error::Wrap("settings are unreadable (", middle, ")");
  EXPECT_EQ(top.message(), "settings are unreadable (open /x/config.json: " + root.message() + ")");
  ASSERT_NE(top.cause(), nullptr);
  EXPECT_EQ(top.cause()->message(), middle.message());
  // Only root carries a code, so Is has to walk two causes down from top.
  EXPECT_TRUE(top.Is(std::errc::no_such_file_or_directory));
  // This overload compares category as well as number; it matches because FromErrno and
  // make_error_code both use the generic category.
  EXPECT_TRUE(top.Is(std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_FALSE(top.Is(std::errc::permission_denied));
  // The wrappers themselves carry no code of their own.
  EXPECT_FALSE(top.code());
  EXPECT_FALSE(Error("plain").Is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(Error("plain").cause(), nullptr);
}

TEST(Result, GivesTheValueOrTheError) {
  Result<std::string> value = std::string("ready");
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(static_cast<bool>(value));
  EXPECT_EQ(value.value(), "ready");
  EXPECT_EQ(*value, "ready");
  EXPECT_EQ(value->size(), 5u);
  value->append("!");
  // The rvalue overload of value() moves the text out, so the Result is not read again.
  EXPECT_EQ(std::move(value).value(), "ready!");

  const Result<std::string> failed = Error("denied");
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(static_cast<bool>(failed));
  EXPECT_EQ(failed.error().message(), "denied");

  Result<void> done;
  EXPECT_TRUE(done.ok());
  // Result<void> keeps a plain Error beside its flag instead of a variant, so this read gives an
  // empty message and does not throw.
  EXPECT_EQ(done.error().message(), "");
  const Result<void> refused = Error("refused");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "refused");
}

TEST(Result, ReadingTheWrongSideThrows) {
  const Result<int> failed = Error("denied");
  EXPECT_THROW((void)failed.value(), std::bad_variant_access);
  EXPECT_THROW((void)*failed, std::bad_variant_access);
  const Result<int> value = 7;
  EXPECT_THROW((void)value.error(), std::bad_variant_access);
}

}  // namespace
}  // namespace nuvra
