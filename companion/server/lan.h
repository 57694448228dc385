// This computer's addresses on the local network, for the banner and the
// phone link: private IPv4 addresses (RFC 1918) of interfaces that are up
// and not loopback, in the order the system reports them.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <vector>

namespace nuvra::server {

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<boost::asio::ip::address> addresses;  // in the system's order
};

// The network interfaces in the system's order; empty when listing fails.
std::vector<NetInterface> SystemInterfaces();

// The private IPv4 addresses among the interfaces, in dotted-decimal form.
std::vector<std::string> PrivateIPv4Addrs(const std::vector<NetInterface>& interfaces);

// PrivateIPv4Addrs of SystemInterfaces, read afresh at every call.
std::vector<std::string> LANAddrs();

}  // namespace nuvra::server
