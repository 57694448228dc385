/*
 * Judges from a request's peer address, "Host" and "Origin" whether the caller is on this computer
 * and whether a page of another site sent it, and builds the API's JSON answers accordingly. The
 * small parsers split header text into views without copying it; the exported checks combine them,
 * and the handlers consult those checks before they give out a password or a path or run an
 * action. Text that does not parse becomes false or an empty view, so a malformed header falls on
 * the refusing side. An absent Origin is different: it counts as no foreign page.
 */
#include "companion/server/api.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/json.hpp>
#include <cctype>
#include <charconv>
#include <string_view>

#include "companion/base/version.h"
#include "companion/server/json.h"

namespace nuvra::server {
namespace {

bool IsLoopbackAddress(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

bool IsDecimalPort(std::string_view port) {
  if (port.empty()) return false;
  for (char c : port) {
    // isdigit is undefined for negative values, which a plain char above 0x7F may hold, hence the
    // cast.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A browser fills "Host" with the name it resolved, so a page under a DNS name
// that rebinds to 127.0.0.1 still shows its own name here. Only names that
// cannot be rebound — loopback literals and "localhost" — mark a local caller.
bool HostNamesLoopback(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with('[')) {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    // Nothing, or a colon and digits, may follow the bracket: "[::1]x" and "[::1]:" are refused.
    if (!rest.empty() && !(rest.starts_with(':') && IsDecimalPort(rest.substr(1)))) return false;
    // For "[::1]" close is 4, so the 3 characters from index 1 give "::1".
    name = name.substr(1, close - 1);
    boost::system::error_code error;
    // The overload with an error code keeps malformed client text from throwing.
    const auto address = boost::asio::ip::make_address_v6(name, error);
    return !error && IsLoopbackAddress(address);
  }
  // The first colon is taken as the port's. An IPv6 literal without brackets fails here: in "::1"
  // the text after it, ":1", is not decimal.
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (!IsDecimalPort(name.substr(colon + 1))) return false;
    name = name.substr(0, colon);
  }
  if (boost::beast::iequals(name, "localhost")) return true;
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address_v4(name, error);
  return !error && address.is_loopback();
}

// The name in a Host value without its port, brackets kept for IPv6; empty
// when the port is not decimal or the brackets do not close.
std::string_view HostName(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest.starts_with(':') && IsDecimalPort(rest.substr(1)))) return {};
    return host.substr(0, close + 1);
  }
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (!IsDecimalPort(host.substr(colon + 1))) return {};
    return host.substr(0, colon);
  }
  return host;
}

// Expects a name as HostName returns it, port removed and brackets kept. A bare "::1" goes to the
// IPv4 parser and fails.
bool IsIPLiteral(std::string_view name) {
  boost::system::error_code error;
  if (name.starts_with('[') && name.ends_with(']')) {
    boost::asio::ip::make_address_v6(name.substr(1, name.size() - 2), error);
  } else {
    boost::asio::ip::make_address_v4(name, error);
  }
  return !error;
}

// The host part of an origin URL, port included as written; empty when the
// text has no "scheme://authority" form (such as the origin "null").
std::string_view OriginHost(std::string_view origin) {
  const std::size_t schemeEnd = origin.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return {};
  // A scheme starts with a letter; digits, '+', '-' and '.' may only follow it.
  for (std::size_t i = 0; i < schemeEnd; ++i) {
    const unsigned char c = origin[i];
    const bool schemeChar =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!schemeChar) return {};
  }
  std::string_view authority = origin.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  return authority;
}

// A space becomes '+', so a literal '+' has to be escaped as "%2B". Other bytes are escaped
// singly, which turns a two-byte UTF-8 letter into two escapes.
std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const unsigned char byte = c;
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: '/' is 0x2F, giving '2' and then 'F'.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Keys keep their insertion order, and the tests compare the text exactly. An empty phone link
// leaves its key out, whereas panelUrls is written even without addresses, as null.
boost::json::object StatusJSON(const Status& status) {
  boost::json::object record;
  // What tells a second copy on a busy port that the one there is ours.
  record["product"] = kProductName;
  record["version"] = status.Version;
  record["obsFound"] = status.OBSFound;
  record["obsPath"] = status.OBSPath;
  record["obsRunning"] = status.OBSRunning;
  record["restartObs"] = status.RestartOBS;
  record["configPath"] = status.ConfigPath;
  record["platform"] = status.Platform;
  if (!status.PhoneURL.empty()) record["phoneUrl"] = status.PhoneURL;
  if (status.PanelURLs) {
    record["panelUrls"] = boost::json::array(status.PanelURLs->begin(), status.PanelURLs->end());
  } else {
    record["panelUrls"] = nullptr;
  }
  return record;
}

Response JSONResponse(const Incoming& in, const boost::json::value& value) {
  Response response(http::status::ok, in.request.version());
  writeJSON(response, value);
  return response;
}

}  // namespace

// Both halves are needed: the peer alone would admit a page under a rebound name running in a
// local browser, and Host alone is whatever the client wrote.
bool IsLoopback(const Incoming& in) {
  return IsLoopbackAddress(in.peer.address()) && HostNamesLoopback(in.request[http::field::host]);
}

// Compares host and port byte for byte, without folding case or filling in a default port; the
// scheme is not compared.
bool sameOrigin(const Incoming& in) {
  const std::string_view origin = in.request[http::field::origin];
  if (origin.empty()) return true;
  const std::string_view host = OriginHost(origin);
  return !host.empty() && host == in.request[http::field::host];
}

// The peer plays no part: this asks under which name the server was addressed, not from where.
bool HostIsThisComputer(const Incoming& in, const std::vector<std::string>& ownNames) {
  const std::string_view name = HostName(in.request[http::field::host]);
  if (name.empty()) return false;
  if (IsIPLiteral(name) || boost::beast::iequals(name, "localhost")) return true;
  for (const std::string& own : ownNames) {
    if (!own.empty() && boost::beast::iequals(name, own)) return true;
  }
  return false;
}

std::vector<std::string> ThisComputerNames() {
  boost::system::error_code error;
  const std::string name = boost::asio::ip::host_name(error);
  // With no names to offer, HostIsThisComputer still accepts IP literals and "localhost".
  if (error || name.empty()) return {};
  return {name, name + ".local"};
}

bool OriginIsOwn(const Incoming& in, int port) {
  if (sameOrigin(in)) return true;
  if (!IsLoopback(in)) return false;
  // Another loopback name for the same companion: nothing else can listen
  // on this computer's loopback at its port.
  const std::string_view origin = in.request[http::field::origin];
  if (!origin.starts_with("http://")) return false;
  const std::string_view host = OriginHost(origin);
  if (!HostNamesLoopback(host)) return false;
  // HostName returns a prefix of its input, so skipping its length leaves the port with its colon:
  // "localhost:8088" leaves ":8088".
  const std::string_view portPart = host.substr(HostName(host).size());
  // An http origin omits port 80, so a missing port matches only when the companion listens there.
  return portPart == ":" + std::to_string(port) || (portPart.empty() && port == 80);
}

// Browsers do not send the fragment after '#' in the HTTP request, so the password is not part of
// what the server receives when the page is fetched.
std::string PhoneURL(const std::string& address, int port, const std::string& password) {
  const std::string portText = std::to_string(port);
  const std::string fragment = "host=" + FormEncode(address) + "&password=" + FormEncode(password) +
                               "&path=" + FormEncode("/obs") + "&port=" + portText;
  return "http://" + address + ":" + portText + "/panel/mobile.html#" + fragment;
}

namespace {

// The port of "127.0.0.1:4455"; 0 when the address holds none.
int PortOf(std::string_view addr) {
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return 0;
  int port = 0;
  const std::string_view digits = addr.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first non-digit without an error, so the end is checked too: "4455x"
  // gives 0, as does a number too large for int.
  return error == std::errc() && end == digits.data() + digits.size() ? port : 0;
}

}  // namespace

Response HandleConnection(const Options& options, const Incoming& in, const OBSTarget& obs) {
  if (!IsLoopback(in)) {
    return ErrorResponse(http::status::forbidden,
                         "Only available on the computer running Nuvra Live", in.request.version());
  }
  boost::json::object record;
  record["host"] = "127.0.0.1";
  record["obsPort"] = PortOf(obs.addr);
  record["password"] = obs.password;
  record["path"] = "/obs";
  record["port"] = options.Port;
  return JSONResponse(in, record);
}

Response HandleInfo(const Options& options, const Incoming& in, const std::string& obsPassword) {
  Status status = options.Status ? options.Status() : Status{};
  // Panel and phone links are built here alone; whatever the provider put in these fields is
  // dropped.
  status.PanelURLs.reset();
  // Unlike Status, LANAddrs is called without a check, so it must be set.
  const std::vector<std::string> addresses = options.LANAddrs();
  for (const std::string& address : addresses) {
    if (!status.PanelURLs) status.PanelURLs.emplace();
    status.PanelURLs->push_back("http://" + address + ":" + std::to_string(options.Port) +
                                "/panel/");
  }
  status.PhoneURL.clear();
  // The phone link carries the password, so only a local caller gets it. It uses the first
  // address, which makes the provider's order matter.
  if (IsLoopback(in)) {
    if (!addresses.empty())
      status.PhoneURL = PhoneURL(addresses.front(), options.Port, obsPassword);
  } else {
    status.OBSPath.clear();
    status.ConfigPath.clear();
  }
  return JSONResponse(in, StatusJSON(status));
}

Response HandleAction(const Options& options, const Incoming& in, const Target& target) {
  // Permission is settled before the lookup, so a refused caller gets the same 403 for known and
  // unknown names.
  if (in.request.method() != http::verb::post || !IsLoopback(in) || !sameOrigin(in)) {
    return ErrorResponse(http::status::forbidden, "Not allowed", in.request.version());
  }
  const std::string_view path = target.path;
  const auto action = path.starts_with(kActionPrefix)
                          ? options.Actions.find(std::string(path.substr(kActionPrefix.size())))
                          : options.Actions.end();
  if (action == options.Actions.end()) {
    return ErrorResponse(http::status::not_found, "404 page not found", in.request.version());
  }
  // The action runs inside this request, and its error text becomes the 500 answer's body.
  if (Result<void> done = action->second(); !done) {
    return ErrorResponse(http::status::internal_server_error, done.error().message(),
                         in.request.version());
  }
  return JSONResponse(in, boost::json::object{{"ok", true}});
}

}  // namespace nuvra::server
