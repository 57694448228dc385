/*
 * Compares digests of inputs from empty to many blocks long with known ones, written in Base64 to
 * keep the table short.
 */
#include "companion/base/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "companion/base/base64.h"

namespace nuvra {
namespace {

TEST(Sha256, MatchesTheStandardsVectors) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      // 56 bytes: the padding needs a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
      {std::string(1000, 'a'), "Qe3s5C1j6Nm/UVqbppMuHCDLyfWl0TRkWttdsblzfqM="},
  };
  for (const Case& c : kCases) {
    // The length names the failing case; 1000 bytes plus padding fill 16 blocks.
    SCOPED_TRACE(c.text.size());
    const auto digest = Sha256(c.text);
    // The 32 bytes become 44 characters ending in one "=", so a change to Base64Encode can fail
    // this test too.
    EXPECT_EQ(Base64Encode(digest), c.digest);
  }
}

}  // namespace
}  // namespace nuvra
