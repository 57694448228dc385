/*
 * Lists the network interfaces through the platform's own call, GetAdaptersAddresses on Windows
 * and getifaddrs elsewhere, and picks the private IPv4 addresses out of the result. Both branches
 * fill the same NetInterface records, so the filter works on plain data and makes no system call
 * itself. It drops interfaces that are down or loopback, then tests the remaining addresses
 * against the three private ranges.
 */
#include "companion/server/lan.h"

#ifdef _WIN32
#include <winsock2.h>
// After winsock2.h, which brings in windows.h without the old winsock.h.
#include <iphlpapi.h>
#include <ws2tcpip.h>
// The COM headers behind iphlpapi.h make "interface" a keyword.
#undef interface
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cstring>

namespace nuvra::server {
namespace {

namespace ip = boost::asio::ip;

bool IsPrivate(const ip::address_v4& address) {
  const ip::address_v4::uint_type value = address.to_uint();
  return (value >> 24) == 10 || (value >> 20) == ((172u << 4) | 1u) ||
         (value >> 16) == ((192u << 8) | 168u);
}

}  // namespace

#ifdef _WIN32

namespace {

ip::address AddressOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    // The socket structure holds the address in network byte order, while address_v4 takes a
    // host-order integer.
    return ip::address_v4(ntohl(v4->sin_addr.s_addr));
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
  return ip::address_v6(bytes, v6->sin6_scope_id);
}

}  // namespace

std::vector<NetInterface> SystemInterfaces() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                           GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  // The list may grow between the call that sizes it and the one that fills it.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // When the buffer is too small, the call stores the size it needs in size, and the next round
  // resizes to that. Any other status ends the loop.
  for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return {};
  std::vector<NetInterface> interfaces;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    NetInterface entry{adapter->AdapterName,
                       adapter->OperStatus == IfOperStatusUp,
                       adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK,
                       {}};
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6)) {
        entry.addresses.push_back(AddressOf(address));
      }
    }
    interfaces.push_back(std::move(entry));
  }
  return interfaces;
}

#else

std::vector<NetInterface> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<NetInterface> interfaces;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs gives a separate entry for each address, so an interface with several comes up
    // repeatedly; entries of the same name are merged into one record, at the place of the first.
    auto known = std::find_if(interfaces.begin(), interfaces.end(),
                              [&](const NetInterface& i) { return i.name == entry->ifa_name; });
    if (known == interfaces.end()) {
      interfaces.push_back({entry->ifa_name,
                            (entry->ifa_flags & IFF_UP) != 0,
                            (entry->ifa_flags & IFF_LOOPBACK) != 0,
                            {}});
      // push_back may move the storage, and the old iterator was the end in any case, so it is
      // taken anew.
      known = interfaces.end() - 1;
    }
    const sockaddr* address = entry->ifa_addr;
    // An entry may carry no address; its interface stays listed all the same.
    if (!address) continue;
    if (address->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      known->addresses.push_back(ip::address_v4(ntohl(v4->sin_addr.s_addr)));
    } else if (address->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
      ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
      known->addresses.push_back(ip::address_v6(bytes, v6->sin6_scope_id));
    }
  }
  ::freeifaddrs(list);
  return interfaces;
}

#endif

std::vector<std::string> PrivateIPv4Addrs(const std::vector<NetInterface>& interfaces) {
  std::vector<std::string> out;
  for (const NetInterface& interface : interfaces) {
    if (!interface.up || interface.loopback) continue;
    for (const ip::address& address : interface.addresses) {
      ip::address_v4 v4;
      if (address.is_v4()) {
        v4 = address.to_v4();
      } else if (address.to_v6().is_v4_mapped()) {
        v4 = ip::make_address_v4(ip::v4_mapped, address.to_v6());
      } else {
        continue;
      }
      if (IsPrivate(v4)) out.push_back(v4.to_string());
    }
  }
  return out;
}

std::vector<std::string> LANAddrs() { return PrivateIPv4Addrs(SystemInterfaces()); }

}  // namespace nuvra::server
