#include "companion/server/json.h"

#include <boost/json/serialize.hpp>

namespace nuvra::server {

std::string EncodeJSON(const boost::json::value& value) {
  // The characters to escape never occur outside strings in serialized JSON,
  // so replacing them in the whole text escapes exactly the ones inside texts.
  const std::string plain = boost::json::serialize(value);
  std::string out;
  out.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < plain.size() && plain[i + 1] == '\x80' &&
               (plain[i + 2] == '\xA8' || plain[i + 2] == '\xA9')) {
      out += plain[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void writeJSON(Response& response, const boost::json::value& value) {
  response.result(http::status::ok);
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.body() = EncodeJSON(value) + "\n";
  response.prepare_payload();
}

Response ErrorResponse(http::status status, std::string_view message, unsigned version) {
  Response response(status, version);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = std::string(message) + "\n";
  response.prepare_payload();
  return response;
}

}  // namespace nuvra::server
