// The companion API: connection details, the status record and named actions.
#pragma once

#include <string>
#include <string_view>

#include "companion/server/http.h"
#include "companion/server/options.h"
#include "companion/server/url_path.h"

namespace nuvra::server {

// True when the caller is on this computer.
bool IsLoopback(const Incoming& in);
// True when the request carries no foreign "Origin".
bool sameOrigin(const Incoming& in);
// "http://<address>:<port>/panel/mobile.html#host=…&password=…&path=%2Fobs&port=…"
std::string PhoneURL(const std::string& address, int port, const std::string& password);

// The paths of the named actions begin with this; the rest is the name.
inline constexpr std::string_view kActionPrefix = "/api/action/";

// `obsPassword` is the password to hand out now.
Response HandleConnection(const Options& options, const Incoming& in,
                          const std::string& obsPassword);
Response HandleInfo(const Options& options, const Incoming& in, const std::string& obsPassword);
// `target` is the request's target as the router split it.
Response HandleAction(const Options& options, const Incoming& in, const Target& target);

}  // namespace nuvra::server
