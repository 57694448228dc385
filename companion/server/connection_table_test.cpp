/*
 * Checks the connection table's limits, its choice of victims, its relay and login counts, and the
 * token bucket beneath it. Most tests go through a wrapper whose reclaim callbacks record a name,
 * so both the victims and their order can be compared. Slots count for as long as a shared_ptr
 * holds them: tests keep the ones that should take up room, and a slot admitted inside an
 * expectation is gone again after that statement. Tests that need slots no one can reclaim move
 * them to Busy first.
 */
#include "companion/server/connection_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nuvra::server {
namespace {

using boost::asio::ip::make_address;

// A table whose reclaims are written down instead of closing anything.
class Table {
 public:
  explicit Table(ConnectionLimits limits) : table_(limits) {}

  std::shared_ptr<ConnectionSlot> Admit(const std::string& address, const std::string& name) {
    // The callback keeps its own copy of the name, because it runs later, when some other
    // connection needs the room.
    return table_.Admit(make_address(address), [this, name] { reclaimed_.push_back(name); });
  }
  const std::vector<std::string>& Reclaimed() const { return reclaimed_; }
  std::size_t Descriptors() const { return table_.Descriptors(); }

 private:
  ConnectionTable table_;
  std::vector<std::string> reclaimed_;
};

// A kept-alive connection that answered a request and now waits for the next.
void Idle(ConnectionSlot& slot) {
  // Goes through Busy because Rest changes only a Busy slot.
  ASSERT_TRUE(slot.Enter(ConnectionPhase::Busy));
  slot.Rest(ConnectionPhase::Idle);
}

TEST(ConnectionTable, AtTheCapReclaimsTheLongestIdleThenTheLongestWaitingNeverTheBusy) {
  // The device's share equals the cap, so the newcomers from one address are held back by the
  // total alone.
  Table table({.descriptors = 4, .perDevice = 4});
  auto waitingOld = table.Admit("10.0.0.1", "waiting, older");
  auto waitingNew = table.Admit("10.0.0.2", "waiting, newer");
  auto idleOld = table.Admit("10.0.0.3", "idle, longer");
  auto idleNew = table.Admit("10.0.0.4", "idle, shorter");
  // The order of these two calls decides which has been idle longer.
  Idle(*idleOld);
  Idle(*idleNew);

  std::vector<std::shared_ptr<ConnectionSlot>> newcomers;
  for (int i = 0; i < 4; ++i) {
    newcomers.push_back(table.Admit("10.0.0.5", "newcomer"));
    ASSERT_TRUE(newcomers.back()) << i;
    // Once Busy, a newcomer cannot be the victim of the next one.
    ASSERT_TRUE(newcomers.back()->Enter(ConnectionPhase::Busy));
  }
  // Both idle connections go before the waiting ones, although those were admitted earlier.
  EXPECT_EQ(table.Reclaimed(), (std::vector<std::string>{"idle, longer", "idle, shorter",
                                                         "waiting, older", "waiting, newer"}));
  EXPECT_TRUE(idleOld->Reclaimed());
  // Its owner learns of it when it next changes phase.
  EXPECT_FALSE(waitingOld->Enter(ConnectionPhase::Busy));

  // All four are busy now: a newcomer is refused.
  EXPECT_FALSE(table.Admit("10.0.0.6", "refused"));
  EXPECT_EQ(table.Descriptors(), 4u);
  // Drops the last reference to a Busy slot, whose destructor gives its descriptor back. The
  // reclaimed slots still held here were uncounted long before.
  newcomers.pop_back();
  EXPECT_EQ(table.Descriptors(), 3u);
  EXPECT_TRUE(table.Admit("10.0.0.6", "admitted"));
}

TEST(ConnectionTable, OneAddressGetsItsShareAndMakesRoomOnlyAmongItsOwn) {
  Table table({.descriptors = 100, .perDevice = 3});
  auto other = table.Admit("192.168.1.20", "other client, idle");
  Idle(*other);
  auto busy = table.Admit("192.168.1.30", "busy");
  ASSERT_TRUE(busy->Enter(ConnectionPhase::Busy));
  auto waiting = table.Admit("192.168.1.30", "own, waiting");
  // The mapped form counts towards the same device, which now holds its full share of 3.
  auto idle = table.Admit("::ffff:192.168.1.30", "own, idle");  // the same client
  Idle(*idle);

  // 3 held and 1 wanted exceed 3, so the device's idle slot goes; the next admission takes its
  // waiting one.
  auto next = table.Admit("192.168.1.30", "next");
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->Enter(ConnectionPhase::Busy));
  auto another = table.Admit("192.168.1.30", "another");
  ASSERT_TRUE(another);
  ASSERT_TRUE(another->Enter(ConnectionPhase::Busy));
  // All three of the device's connections are Busy now, so there is nothing of its own to close.
  EXPECT_FALSE(table.Admit("192.168.1.30", "refused"));
  EXPECT_EQ(table.Reclaimed(), (std::vector<std::string>{"own, idle", "own, waiting"}));
  // Idle for longer than any, but it belongs to another device, and the total of 100 is far off.
  EXPECT_FALSE(other->Reclaimed());
  EXPECT_TRUE(table.Admit("192.168.1.40", "a third client"));
}

TEST(ConnectionTable, CountsTheRelaysDescriptorAndItsUnidentifiedRelaysPerAddress) {
  Table table({.descriptors = 100, .perDevice = 100, .unidentifiedRelays = 2});
  std::vector<std::shared_ptr<ConnectionSlot>> relays;
  for (int i = 0; i < 2; ++i) {
    relays.push_back(table.Admit("10.0.0.7", "relay"));
    ASSERT_TRUE(relays.back()->Enter(ConnectionPhase::Busy));
    ASSERT_TRUE(relays.back()->BeginRelay());
    ASSERT_TRUE(relays.back()->HoldDescriptor());
  }
  // Two connections with one descriptor each, and one more each for their relays.
  EXPECT_EQ(table.Descriptors(), 4u);
  auto third = table.Admit("10.0.0.7", "third");
  EXPECT_FALSE(third->BeginRelay());
  EXPECT_TRUE(table.Admit("10.0.0.8", "elsewhere")->BeginRelay());

  relays[0]->RelayIdentified();
  // The identified relay no longer counts, which leaves 1 of 2 and room for this one.
  EXPECT_TRUE(third->BeginRelay());
  // Destroying an unidentified relay frees its place as well, so the fourth gets it.
  relays[1].reset();
  auto fourth = table.Admit("10.0.0.7", "fourth");
  EXPECT_TRUE(fourth->BeginRelay());
}

TEST(ConnectionTable, GivesTheDialsDescriptorOnlyWhenRoomCanBeMade) {
  Table table({.descriptors = 3, .perDevice = 3});
  auto idle = table.Admit("10.0.0.1", "idle");
  Idle(*idle);
  auto relay = table.Admit("10.0.0.2", "relay");
  ASSERT_TRUE(relay->Enter(ConnectionPhase::Busy));
  auto busy = table.Admit("10.0.0.3", "busy");
  ASSERT_TRUE(busy->Enter(ConnectionPhase::Busy));
  // The three connections fill the cap, so this fourth descriptor costs the idle one its place.
  EXPECT_TRUE(relay->HoldDescriptor());
  EXPECT_EQ(table.Reclaimed(), std::vector<std::string>{"idle"});
  // The relay now holds 2 and this slot 1. The relay is Busy and a slot is never its own victim,
  // so no room can be made.
  EXPECT_FALSE(busy->HoldDescriptor());
}

TEST(ConnectionTable, AnAddressIsLoggedInWhileOBSAcceptedARelayOfItsAndBrieflyAfter) {
  Table table({.descriptors = 100, .perDevice = 100, .loginGrace = std::chrono::seconds(1)});
  auto relay = table.Admit("10.0.0.7", "relay");
  // A relay may begin without Enter here, since the table checks only that the slot is listed and
  // the device's count.
  ASSERT_TRUE(relay->BeginRelay());
  EXPECT_FALSE(relay->CallerLoggedIn()) << "a relay that has not identified yet";
  auto other = table.Admit("10.0.0.8", "other");
  relay->RelayIdentified();
  EXPECT_TRUE(relay->CallerLoggedIn());
  // Another connection of the same device, in IPv4-mapped form too; not a neighbour's.
  EXPECT_TRUE(table.Admit("10.0.0.7", "picture")->CallerLoggedIn());
  EXPECT_TRUE(table.Admit("::ffff:10.0.0.7", "mapped")->CallerLoggedIn());
  EXPECT_FALSE(other->CallerLoggedIn());

  // Ends the address's only identified relay, which starts the grace of one second.
  relay.reset();
  auto later = table.Admit("10.0.0.7", "later");
  EXPECT_TRUE(later->CallerLoggedIn()) << "a page reconnecting keeps its pictures for a while";
  // Outlasts the grace. The connection still open from this address has no relay, so it does not
  // prolong the login.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(later->CallerLoggedIn());
}

TEST(ConnectionTable, LetsGoOfLoginsThatEndedLongAgoWithoutLookingThemUp) {
  ConnectionTable table({.descriptors = 1000,
                         .perDevice = 100,
                         .newConnections = {},
                         .loginGrace = std::chrono::milliseconds(50)});
  const auto logInAndLeave = [&](const std::string& address) {
    // The slot dies as the lambda returns, and that is what ends the relay and records the login.
    auto relay = table.Admit(make_address(address), [] {});
    ASSERT_TRUE(relay->BeginRelay());
    relay->RelayIdentified();
  };
  for (int i = 1; i <= 200; ++i) logInAndLeave("10.0.0." + std::to_string(i));
  EXPECT_EQ(table.LoginsKept(), 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // The 200 logins ran out after 50 ms. This relay's end sweeps them away before its own login is
  // added, which leaves 1.
  logInAndLeave("10.1.0.1");
  EXPECT_EQ(table.LoginsKept(), 1u) << "addresses never asked about again are not kept";
}

TEST(DeviceOf, IsTheIPv4AddressOrTheIPv6SlashSixtyFour) {
  struct Case {
    const char* address;
    const char* device;
  };
  // A mapped address becomes IPv4 before the /64 is cut; cut first, it would end up as "::", the
  // device of ::1.
  constexpr Case kCases[] = {
      {"192.168.1.30", "192.168.1.30"},
      {"::ffff:192.168.1.30", "192.168.1.30"},
      {"127.0.0.2", "127.0.0.2"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::"},
      // Privacy addresses of one host differ only below the /64.
      {"2001:db8:1:2::1", "2001:db8:1:2::"},
      {"fd00:77::9", "fd00:77::"},
      {"::1", "::"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    // Compares parsed addresses, so the way they are spelled does not matter.
    EXPECT_EQ(DeviceOf(make_address(c.address)), make_address(c.device));
  }
}

TEST(ConnectionTable, OneIPv6HostGetsOneShareWhateverItsAddresses) {
  Table table({.descriptors = 100, .perDevice = 4, .unidentifiedRelays = 2});
  std::vector<std::shared_ptr<ConnectionSlot>> held;
  for (int i = 1; i <= 4; ++i) {
    held.push_back(table.Admit("fd00:77::" + std::to_string(i), "host"));
    ASSERT_TRUE(held.back());
    ASSERT_TRUE(held.back()->Enter(ConnectionPhase::Busy));
  }
  // The /64 already holds its 4 descriptors, all of them Busy, and a new address within it brings
  // no new share.
  EXPECT_FALSE(table.Admit("fd00:77::ffff:1234", "a fifth address of the same /64"));
  EXPECT_TRUE(table.Admit("fd00:78::1", "the next /64"));
  // Its relays that have not logged in count together too.
  EXPECT_TRUE(held[0]->BeginRelay());
  EXPECT_TRUE(held[1]->BeginRelay());
  // Two relays that have not identified are the limit for the whole /64, though each came from a
  // different address.
  EXPECT_FALSE(held[2]->BeginRelay());
  // Logins stay the address's own: a neighbour in the /64 sees no pictures.
  held[0]->RelayIdentified();
  EXPECT_TRUE(held[0]->CallerLoggedIn());
  EXPECT_FALSE(held[1]->CallerLoggedIn());
  // held[0] has identified and left the device's count, so this relay is the second again.
  EXPECT_TRUE(held[2]->BeginRelay());
}

TEST(ConnectionTable, KeepsAQuarterForThisComputerThatOtherComputersCannotTake) {
  Table table({.descriptors = 8, .perDevice = 8, .loopbackReserve = 2});
  std::vector<std::shared_ptr<ConnectionSlot>> lan;
  for (int i = 0; i < 6; ++i) {
    // Alternates between two addresses, 3 connections each, to show that the limit of 8 - 2 = 6
    // holds for other computers together.
    lan.push_back(table.Admit("10.0.0." + std::to_string(1 + i % 2), "busy"));
    ASSERT_TRUE(lan.back());
    ASSERT_TRUE(lan.back()->Enter(ConnectionPhase::Busy));
  }
  // Other computers hold all they may, and none of it can be reclaimed.
  EXPECT_FALSE(table.Admit("10.0.0.3", "another computer"));
  // A seventh descriptor for other computers would pass 6, even though 2 of the 8 are free.
  EXPECT_FALSE(lan[0]->HoldDescriptor()) << "the dial to OBS takes from the same part";
  auto panel = table.Admit("127.0.0.1", "the panel");
  ASSERT_TRUE(panel);
  auto tool = table.Admit("::1", "a tool");
  ASSERT_TRUE(tool);
  ASSERT_TRUE(tool->Enter(ConnectionPhase::Busy));
  // 6 from the network and 2 from this computer fill the whole cap.
  EXPECT_EQ(table.Descriptors(), 8u);
  // At the whole cap this computer still makes room among what it holds.
  EXPECT_TRUE(table.Admit("127.0.0.1", "the panel again"));
  // The panel's connection was the only one still Waiting, so it was the only possible victim.
  EXPECT_EQ(table.Reclaimed(), std::vector<std::string>{"the panel"});

  // An idle connection of another computer's makes room for a third one.
  lan[5]->Rest(ConnectionPhase::Idle);
  // Other computers hold 6 again with this one's 1 on top, so the idle lan[5] is closed for it.
  EXPECT_TRUE(table.Admit("10.0.0.3", "another computer"));
  EXPECT_EQ(table.Reclaimed(), (std::vector<std::string>{"the panel", "busy"}));
}

TEST(TokenBucket, GivesABurstThenTheRate) {
  using namespace std::chrono_literals;
  // A made-up starting time: the bucket never reads a clock, so the test needs no sleeping.
  const TokenBucket::Clock::time_point t0{};
  TokenBucket bucket({.burst = 3, .perSecond = 2}, t0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.Take(t0)) << i;
  EXPECT_FALSE(bucket.Take(t0));
  // 0.4 s at 2 a second gives 0.8 of a token. At 500 ms it is 1, which is taken, and at 600 ms
  // there is 0.2.
  EXPECT_FALSE(bucket.Take(t0 + 400ms));
  EXPECT_TRUE(bucket.Take(t0 + 500ms));
  EXPECT_FALSE(bucket.Take(t0 + 600ms));
  // Counting on from 0.2 at 600 ms, 1.3 s add 2.6 and make 2.8, short of 3; at 2100 ms it would be
  // 3.2.
  EXPECT_FALSE(bucket.Full(t0 + 1900ms));
  // Never more than the burst, however long it rested.
  EXPECT_TRUE(bucket.Full(t0 + 2100ms));
  // An hour would add 7200 tokens, but the burst caps them at 3.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.Take(t0 + 1h)) << i;
  EXPECT_FALSE(bucket.Take(t0 + 1h));
  // A clock that steps back takes nothing away.
  EXPECT_FALSE(bucket.Take(t0));
}

TEST(ConnectionTable, LimitsHowFastADeviceOnTheNetworkOpensConnections) {
  Table table(
      {.descriptors = 1000, .perDevice = 1000, .newConnections = {.burst = 5, .perSecond = 0.001}});
  int admitted = 0;
  std::vector<std::shared_ptr<ConnectionSlot>> held;
  // At 0.001 a second a new token takes 1000 s, so only the burst of 5 counts during the test.
  for (int i = 0; i < 20; ++i) {
    if (auto slot = table.Admit("fd00:77::" + std::to_string(1 + i), "host")) {
      held.push_back(std::move(slot));
      ++admitted;
    }
  }
  EXPECT_EQ(admitted, 5) << "one bucket for the /64";
  // Frees the descriptors but not the tokens, so the device stays refused.
  held.clear();
  EXPECT_FALSE(table.Admit("fd00:77::1", "closing does not give tokens back"));
  EXPECT_TRUE(table.Admit("10.0.0.9", "another device"));
  // 20 is well past the burst: loopback connections never reach the bucket.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(table.Admit("127.0.0.1", "this computer")) << i;
}

}  // namespace
}  // namespace nuvra::server
