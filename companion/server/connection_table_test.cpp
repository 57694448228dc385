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
    return table_.Admit(make_address(address), [this, name] { reclaimed_.push_back(name); });
  }
  const std::vector<std::string>& reclaimed() const { return reclaimed_; }
  std::size_t descriptors() const { return table_.Descriptors(); }

 private:
  ConnectionTable table_;
  std::vector<std::string> reclaimed_;
};

// A kept-alive connection that answered a request and now waits for the next.
void Idle(ConnectionSlot& slot) {
  ASSERT_TRUE(slot.Enter(ConnectionPhase::Busy));
  slot.Rest(ConnectionPhase::Idle);
}

TEST(ConnectionTable, AtTheCapReclaimsTheLongestIdleThenTheLongestWaitingNeverTheBusy) {
  Table table({.descriptors = 4, .perAddress = 4});
  auto waitingOld = table.Admit("10.0.0.1", "waiting, older");
  auto waitingNew = table.Admit("10.0.0.2", "waiting, newer");
  auto idleOld = table.Admit("10.0.0.3", "idle, longer");
  auto idleNew = table.Admit("10.0.0.4", "idle, shorter");
  Idle(*idleOld);
  Idle(*idleNew);

  std::vector<std::shared_ptr<ConnectionSlot>> newcomers;
  for (int i = 0; i < 4; ++i) {
    newcomers.push_back(table.Admit("10.0.0.5", "newcomer"));
    ASSERT_TRUE(newcomers.back()) << i;
    ASSERT_TRUE(newcomers.back()->Enter(ConnectionPhase::Busy));
  }
  EXPECT_EQ(table.reclaimed(), (std::vector<std::string>{"idle, longer", "idle, shorter",
                                                         "waiting, older", "waiting, newer"}));
  EXPECT_TRUE(idleOld->Reclaimed());
  // Its owner learns of it when it next changes phase.
  EXPECT_FALSE(waitingOld->Enter(ConnectionPhase::Busy));

  // All four are busy now: a newcomer is refused.
  EXPECT_FALSE(table.Admit("10.0.0.6", "refused"));
  EXPECT_EQ(table.descriptors(), 4u);
  newcomers.pop_back();
  EXPECT_EQ(table.descriptors(), 3u);
  EXPECT_TRUE(table.Admit("10.0.0.6", "admitted"));
}

TEST(ConnectionTable, OneAddressGetsItsShareAndMakesRoomOnlyAmongItsOwn) {
  Table table({.descriptors = 100, .perAddress = 3});
  auto other = table.Admit("192.168.1.20", "other client, idle");
  Idle(*other);
  auto busy = table.Admit("192.168.1.30", "busy");
  ASSERT_TRUE(busy->Enter(ConnectionPhase::Busy));
  auto waiting = table.Admit("192.168.1.30", "own, waiting");
  auto idle = table.Admit("::ffff:192.168.1.30", "own, idle");  // the same client
  Idle(*idle);

  auto next = table.Admit("192.168.1.30", "next");
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->Enter(ConnectionPhase::Busy));
  auto another = table.Admit("192.168.1.30", "another");
  ASSERT_TRUE(another);
  ASSERT_TRUE(another->Enter(ConnectionPhase::Busy));
  EXPECT_FALSE(table.Admit("192.168.1.30", "refused"));
  EXPECT_EQ(table.reclaimed(), (std::vector<std::string>{"own, idle", "own, waiting"}));
  EXPECT_FALSE(other->Reclaimed());
  EXPECT_TRUE(table.Admit("192.168.1.40", "a third client"));
}

TEST(ConnectionTable, CountsTheRelaysDescriptorAndItsUnidentifiedRelaysPerAddress) {
  Table table({.descriptors = 100, .perAddress = 100, .unidentifiedRelays = 2});
  std::vector<std::shared_ptr<ConnectionSlot>> relays;
  for (int i = 0; i < 2; ++i) {
    relays.push_back(table.Admit("10.0.0.7", "relay"));
    ASSERT_TRUE(relays.back()->Enter(ConnectionPhase::Busy));
    ASSERT_TRUE(relays.back()->BeginRelay());
    ASSERT_TRUE(relays.back()->HoldDescriptor());
  }
  EXPECT_EQ(table.descriptors(), 4u);
  auto third = table.Admit("10.0.0.7", "third");
  EXPECT_FALSE(third->BeginRelay());
  EXPECT_TRUE(table.Admit("10.0.0.8", "elsewhere")->BeginRelay());

  relays[0]->RelayIdentified();
  EXPECT_TRUE(third->BeginRelay());
  relays[1].reset();
  auto fourth = table.Admit("10.0.0.7", "fourth");
  EXPECT_TRUE(fourth->BeginRelay());
}

TEST(ConnectionTable, GivesTheDialsDescriptorOnlyWhenRoomCanBeMade) {
  Table table({.descriptors = 3, .perAddress = 3});
  auto idle = table.Admit("10.0.0.1", "idle");
  Idle(*idle);
  auto relay = table.Admit("10.0.0.2", "relay");
  ASSERT_TRUE(relay->Enter(ConnectionPhase::Busy));
  auto busy = table.Admit("10.0.0.3", "busy");
  ASSERT_TRUE(busy->Enter(ConnectionPhase::Busy));
  EXPECT_TRUE(relay->HoldDescriptor());
  EXPECT_EQ(table.reclaimed(), std::vector<std::string>{"idle"});
  EXPECT_FALSE(busy->HoldDescriptor());
}

TEST(ConnectionTable, AnAddressIsLoggedInWhileOBSAcceptedARelayOfItsAndBrieflyAfter) {
  Table table({.descriptors = 100, .perAddress = 100, .loginGrace = std::chrono::seconds(1)});
  auto relay = table.Admit("10.0.0.7", "relay");
  ASSERT_TRUE(relay->BeginRelay());
  EXPECT_FALSE(relay->CallerLoggedIn()) << "a relay that has not identified yet";
  auto other = table.Admit("10.0.0.8", "other");
  relay->RelayIdentified();
  EXPECT_TRUE(relay->CallerLoggedIn());
  // Another connection of the same device, in IPv4-mapped form too; not a neighbour's.
  EXPECT_TRUE(table.Admit("10.0.0.7", "picture")->CallerLoggedIn());
  EXPECT_TRUE(table.Admit("::ffff:10.0.0.7", "mapped")->CallerLoggedIn());
  EXPECT_FALSE(other->CallerLoggedIn());

  relay.reset();
  auto later = table.Admit("10.0.0.7", "later");
  EXPECT_TRUE(later->CallerLoggedIn()) << "a page reconnecting keeps its pictures for a while";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(later->CallerLoggedIn());
}

TEST(ConnectionTable, LetsGoOfLoginsThatEndedLongAgoWithoutLookingThemUp) {
  ConnectionTable table(
      {.descriptors = 1000, .perAddress = 100, .loginGrace = std::chrono::milliseconds(50)});
  const auto logInAndLeave = [&](const std::string& address) {
    auto relay = table.Admit(make_address(address), [] {});
    ASSERT_TRUE(relay->BeginRelay());
    relay->RelayIdentified();
  };
  for (int i = 1; i <= 200; ++i) logInAndLeave("10.0.0." + std::to_string(i));
  EXPECT_EQ(table.LoginsKept(), 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  logInAndLeave("10.1.0.1");
  EXPECT_EQ(table.LoginsKept(), 1u) << "addresses never asked about again are not kept";
}

}  // namespace
}  // namespace nuvra::server
