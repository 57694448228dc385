// The open connections, the descriptors they hold and whose they are, shared
// by every thread that serves them. No client address may hold more than its
// share, and at either limit the table makes room before it refuses: it
// closes the longest-idle kept-alive connection, then the connection that
// has waited longest for its request's header. A connection that is busy
// with a request or relays a WebSocket is never closed to make room.
//
//   ConnectionTable table({.descriptors = 174, .perAddress = 43});
//   std::shared_ptr<ConnectionSlot> slot = table.Admit(peer.address(), closeIt);
//   if (!slot) { /* both limits reached and nothing to reclaim: refuse */ }
//   slot->Enter(ConnectionPhase::Busy);  // false once it was reclaimed
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "companion/server/http.h"

namespace nuvra::server {

enum class ConnectionPhase : std::uint8_t {
  Waiting,    // for the whole header of a request; reclaimable, oldest first
  Idle,       // kept alive between requests; reclaimed first, longest idle first
  Busy,       // reading a body, answering, or relaying
  Reclaimed,  // closed to make room for another
};

struct ConnectionLimits {
  std::size_t descriptors = 0;          // for all connections together
  std::size_t perAddress = 0;           // for the connections of one client address
  std::size_t unidentifiedRelays = 16;  // relays per address whose caller has not identified
  // An address counts as logged in for this long after its last identified
  // relay ended, so a page that is reconnecting keeps its pictures.
  std::chrono::steady_clock::duration loginGrace = std::chrono::seconds(30);
};

class ConnectionTable;

// One open connection's entry. Phases change on the connection's own thread;
// the rest may be called from any thread.
class ConnectionSlot final : public ConnectionControl,
                             public std::enable_shared_from_this<ConnectionSlot> {
 public:
  ConnectionSlot(ConnectionTable& table, boost::asio::ip::address address,
                 std::function<void()> reclaim);
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() override;

  // Moves a Waiting or Idle connection on; false when it was reclaimed
  // meanwhile, and the connection should end.
  bool Enter(ConnectionPhase next);
  // A Busy connection becomes Idle or Waiting again.
  void Rest(ConnectionPhase next);
  bool Reclaimed() const { return phase_.load() == ConnectionPhase::Reclaimed; }

  // Descriptors held for a while beyond the cap's check, such as a file
  // being sent; `change` may be negative.
  void Count(int change);

  bool HoldDescriptor() override;
  bool BeginRelay() override;
  void RelayIdentified() override;
  bool CallerLoggedIn() override;

 private:
  friend class ConnectionTable;
  ConnectionTable& table_;
  const boost::asio::ip::address address_;
  const std::function<void()> reclaim_;
  std::atomic<ConnectionPhase> phase_{ConnectionPhase::Waiting};
  std::atomic<std::chrono::steady_clock::rep> since_;
  // Guarded by the table's mutex.
  std::size_t descriptors_ = 1;
  bool listed_ = true;
  bool unidentifiedRelay_ = false;
  bool identifiedRelay_ = false;
};

class ConnectionTable {
 public:
  explicit ConnectionTable(ConnectionLimits limits) : limits_(limits) {}

  // A new connection from the address, holding one descriptor; null when
  // no room could be made. `reclaim` closes the connection when another
  // needs its room; it is called from any thread, at most once.
  std::shared_ptr<ConnectionSlot> Admit(const boost::asio::ip::address& address,
                                        std::function<void()> reclaim);

  std::size_t Descriptors() const;
  // See ConnectionControl::CallerLoggedIn.
  bool LoggedIn(const boost::asio::ip::address& address);
  // How many addresses still count as logged in after their last relay.
  std::size_t LoginsKept() const;

 private:
  friend class ConnectionSlot;
  struct Holder {
    std::size_t descriptors = 0;
    std::size_t unidentifiedRelays = 0;
    std::size_t identifiedRelays = 0;
    std::unordered_set<ConnectionSlot*> slots;
  };

  // Room for `count` more descriptors of `address`, reclaiming other
  // connections where needed; `self` is never reclaimed. Holds mutex_.
  bool MakeRoom(const boost::asio::ip::address& address, std::size_t count,
                const ConnectionSlot* self, std::vector<std::shared_ptr<ConnectionSlot>>& closing);
  ConnectionSlot* Victim(const std::unordered_set<ConnectionSlot*>& among,
                         const ConnectionSlot* self) const;
  void Unlist(ConnectionSlot& slot);
  bool Reserve(ConnectionSlot& slot, std::size_t count);
  bool BeginRelay(ConnectionSlot& slot);
  void RelayIdentified(ConnectionSlot& slot);

  const ConnectionLimits limits_;
  mutable std::mutex mutex_;
  std::size_t descriptors_ = 0;
  std::unordered_set<ConnectionSlot*> all_;
  std::unordered_map<boost::asio::ip::address, Holder> holders_;
  // Addresses whose last identified relay has ended, and until when they
  // still count as logged in. Only a login OBS accepted adds one.
  std::unordered_map<boost::asio::ip::address, std::chrono::steady_clock::time_point>
      loggedInUntil_;
  std::chrono::steady_clock::time_point loginsSwept_;
};

// Connections from ::ffff:a.b.c.d and a.b.c.d are one client.
boost::asio::ip::address ClientAddress(const boost::asio::ip::address& address);

}  // namespace nuvra::server
