/*
 * Turns a JSON value into markup-escaped text and fills a response with it.
 */
#include "companion/server/json.h"

#include <boost/json/serialize.hpp>

#include "companion/base/json_escape.h"

namespace nuvra::server {

std::string EncodeJSON(const boost::json::value& value) {
  return EscapeMarkupInJSON(boost::json::serialize(value));
}

void writeJSON(Response& response, const boost::json::value& value) {
  response.result(http::status::ok);
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.body() = EncodeJSON(value) + "\n";
  // Sets Content-Length from the body, so it must come after the body is filled.
  response.prepare_payload();
}

}  // namespace nuvra::server
