/*
 * Builds the shared plain-text error answer; prepare_payload comes after the body is set, since it
 * derives Content-Length from the body.
 */
#include "companion/server/http.h"

namespace nuvra::server {

Response ErrorResponse(http::status status, std::string_view message, unsigned version) {
  Response response(status, version);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = std::string(message) + "\n";
  response.prepare_payload();
  return response;
}

}  // namespace nuvra::server
