/*
 * Checks both directions of the conversion against one table, then the two ways the decoder can
 * end early.
 */
#include "companion/base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvra {
namespace {

// The span points into the text's own storage, so the text must outlive it.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // RFC 4648's test vectors: no padding, two "=" and one.
  constexpr Case kCases[] = {{"", ""},
                             {"f", "Zg=="},
                             {"fo", "Zm8="},
                             {"foo", "Zm9v"},
                             {"foob", "Zm9vYg=="},
                             {"fooba", "Zm9vYmE="},
                             {"foobar", "Zm9vYmFy"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Base64Encode(Bytes(c.bytes)), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes);
  }
}

// Padding ends decoding with success, so "ignored" is not looked at. A line break or "-" before
// any "=" fails the whole text, even though "foo" was already decoded in the first of these.
TEST(Base64, DecodingStopsAtPaddingAndRefusesOtherCharacters) {
  EXPECT_EQ(Base64Decode("Zm8=ignored"), "fo");
  EXPECT_EQ(Base64Decode("Zm9v\n"), std::nullopt);
  EXPECT_EQ(Base64Decode("Zm-v"), std::nullopt);  // the URL alphabet's 62
}

}  // namespace
}  // namespace nuvra
