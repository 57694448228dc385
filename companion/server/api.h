// The companion API: connection details, the status record and named actions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "companion/server/http.h"
#include "companion/server/options.h"
#include "companion/server/url_path.h"

namespace nuvra::server {

// True when the caller is on this computer.
bool IsLoopback(const Incoming& in);
// True when the request carries no foreign "Origin".
bool sameOrigin(const Incoming& in);
// True when "Host" names this computer in a way no DNS rebinding can fake:
// an IP literal, "localhost", or one of `ownNames` (letter case ignored),
// each with or without a port.
//
//   HostIsThisComputer(in /* Host: 192.168.1.20:8088 */, names)     -> true
//   HostIsThisComputer(in /* Host: studio.local */, {"studio", "studio.local"}) -> true
//   HostIsThisComputer(in /* Host: rebind.evil.example */, names)   -> false
bool HostIsThisComputer(const Incoming& in, const std::vector<std::string>& ownNames);
// This computer's own names: its host name, and that name under ".local".
std::vector<std::string> ThisComputerNames();
// True when a WebSocket handshake comes from no web page ("Origin" absent),
// from a page at the very address it connects to (`sameOrigin`), or, on
// this computer, from a page at a loopback name and the companion's `port`
// (the panel opened at localhost connects to 127.0.0.1).
bool OriginIsOwn(const Incoming& in, int port);
// "http://<address>:<port>/panel/mobile.html#host=…&password=…&path=%2Fobs&port=…"
std::string PhoneURL(const std::string& address, int port, const std::string& password);

// The paths of the named actions begin with this; the rest is the name.
inline constexpr std::string_view kActionPrefix = "/api/action/";

// Where the relay reaches OBS now, and the password the API hands out.
struct OBSTarget {
  std::string addr;  // "127.0.0.1:<OBS WebSocket port>"
  std::string password;
};

// The relay's record for this computer's pages, with the password to hand
// out now and OBS's own WebSocket port (`obsPort`, 0 when unknown), which a
// page fills into its form for a direct connection:
//
//   {"host":"127.0.0.1","obsPort":4455,"password":"…","path":"/obs","port":8088}
Response HandleConnection(const Options& options, const Incoming& in, const OBSTarget& obs);
Response HandleInfo(const Options& options, const Incoming& in, const std::string& obsPassword);
// `target` is the request's target as the router split it.
Response HandleAction(const Options& options, const Incoming& in, const Target& target);

}  // namespace nuvra::server
