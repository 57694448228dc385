// The companion's JSON form: compact, with "<", ">", "&", U+2028 and U+2029
// escaped inside texts, so an answer can never be read as markup or script.
// Build records as boost::json::object in declaration order and maps with
// their keys sorted; a list never filled is boost::json::value(nullptr).
#pragma once

#include <boost/json/value.hpp>
#include <string>

#include "companion/server/http.h"

namespace nuvra::server {

std::string EncodeJSON(const boost::json::value& value);

// Status 200, "application/json", "no-store", the value and a line feed.
void writeJSON(Response& response, const boost::json::value& value);

}  // namespace nuvra::server
