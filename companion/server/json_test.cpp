/*
 * Pins the exact JSON text, and the status, headers and body of the JSON and plain-text error
 * answers.
 */
#include "companion/server/json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace nuvra::server {
namespace {

TEST(EncodeJSON, EscapesMarkupAndLineSeparatorsInsideTexts) {
  boost::json::object record;
  // The last six bytes are U+2028 and U+2029 in UTF-8. "b" is added before "a", so the expected
  // text also shows that insertion order is kept, not sorted.
  record["b"] = "<a href=\"x\">&</a>\xE2\x80\xA8\xE2\x80\xA9";
  record["a"] = nullptr;
  EXPECT_EQ(EncodeJSON(record),
            R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\u2028\u2029","a":null})");
}

TEST(writeJSON, SetsHeadersAndEndsWithLineFeed) {
  Response response;
  writeJSON(response, boost::json::object{{"ok", true}});
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response[http::field::content_type], "application/json");
  EXPECT_EQ(response[http::field::cache_control], "no-store");
  EXPECT_EQ(response.body(), "{\"ok\":true}\n");
}

TEST(ErrorResponse, IsPlainTextWithLineFeed) {
  Response response = ErrorResponse(http::status::forbidden, "Not allowed");
  EXPECT_EQ(response.result_int(), 403);
  EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8");
  // Keeps a browser from guessing another content type for the message.
  EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(response.body(), "Not allowed\n");
}

}  // namespace
}  // namespace nuvra::server
