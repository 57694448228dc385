#include "companion/base/version.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <iterator>
#include <string>

namespace nuvra {
namespace {

// The web tooling has a version of its own in package.json; the two must not drift.
TEST(Version, MatchesPackageJson) {
  std::ifstream file(std::string(NUVRA_SOURCE_DIR) + "/package.json");
  ASSERT_TRUE(file) << "package.json is missing";
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  const boost::json::value package = boost::json::parse(text);
  EXPECT_EQ(package.at("version").as_string(), kVersion);
}

}  // namespace
}  // namespace nuvra
