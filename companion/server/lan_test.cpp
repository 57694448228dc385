/*
 * Runs the address filter on hand-built interface lists, so the results do not depend on the
 * network of the machine running the tests.
 */
#include "companion/server/lan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nuvra::server {
namespace {

namespace ip = boost::asio::ip;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

NetInterface Interface(std::string name, bool up, bool loopback,
                       std::initializer_list<const char*> addresses) {
  NetInterface out{std::move(name), up, loopback, {}};
  for (const char* address : addresses) out.addresses.push_back(ip::make_address(address));
  return out;
}

TEST(PrivateIPv4Addrs, KeepsRfc1918AddressesOfActiveInterfacesInSystemOrder) {
  const std::vector<NetInterface> interfaces = {
      Interface("lo", true, true, {"127.0.0.1", "10.9.9.9", "::1"}),
      Interface("wlan0", true, false, {"fe80::1", "192.168.1.20", "10.0.0.5"}),
      Interface("eth1", false, false, {"192.168.2.2"}),
      Interface("eth0", true, false, {"172.16.0.1", "172.31.255.255", "::ffff:10.1.2.3"}),
      Interface("tun0", true, false, {}),
  };
  EXPECT_THAT(PrivateIPv4Addrs(interfaces),
              ElementsAre("192.168.1.20", "10.0.0.5", "172.16.0.1", "172.31.255.255", "10.1.2.3"));
}

TEST(PrivateIPv4Addrs, NeverListsAddressesOutsideThePrivateRanges) {
  const std::vector<NetInterface> interfaces = {
      Interface("eth0", true, false,
                {"169.254.10.1", "100.64.0.1", "100.127.255.254", "172.15.255.255", "172.32.0.0",
                 "11.0.0.1", "192.167.255.255", "192.169.0.0", "8.8.8.8", "0.0.0.0",
                 "255.255.255.255", "fd00::1", "2001:db8::1", "::ffff:8.8.8.8", "::10.0.0.1"}),
  };
  EXPECT_THAT(PrivateIPv4Addrs(interfaces), IsEmpty());
  EXPECT_THAT(PrivateIPv4Addrs({}), IsEmpty());
}

TEST(PrivateIPv4Addrs, IncludesTheEdgesOfEachRange) {
  // The first and last address of each range would expose a prefix that is a bit too long.
  const std::vector<NetInterface> interfaces = {
      Interface("eth0", true, false,
                {"10.0.0.0", "10.255.255.255", "172.16.0.0", "172.31.255.255", "192.168.0.0",
                 "192.168.255.255"}),
  };
  EXPECT_THAT(PrivateIPv4Addrs(interfaces),
              ElementsAre("10.0.0.0", "10.255.255.255", "172.16.0.0", "172.31.255.255",
                          "192.168.0.0", "192.168.255.255"));
}

}  // namespace
}  // namespace nuvra::server
