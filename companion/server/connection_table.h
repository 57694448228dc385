// The open connections, the descriptors they hold and whose they are, shared
// by every thread that serves them. No device may hold more than its share
// (a device is an IPv4 address, or an IPv6 /64, which one host can fill with
// as many addresses as it likes), a quarter of the cap is kept for callers on
// this computer, so that the panel there is always served, and a device on
// the network may open only so many connections a second. At a limit the
// table makes room before it refuses: it closes the longest-idle kept-alive
// connection, then the connection that has waited longest for its request's
// header. A connection that is busy with a request or relays a WebSocket is
// never closed to make room.
//
//   ConnectionTable table({.descriptors = 174, .perDevice = 43, .loopbackReserve = 43});
//   std::shared_ptr<ConnectionSlot> slot = table.Admit(peer.address(), closeIt);
//   if (!slot) { /* no room could be made, or the device opens too many: refuse */ }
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

// How fast a device may open connections: `burst` at once, then `perSecond`.
// Zero `perSecond`: as fast as it likes.
struct ConnectionRate {
  double burst = 0;
  double perSecond = 0;
};

struct ConnectionLimits {
  std::size_t descriptors = 0;          // for all connections together
  std::size_t perDevice = 0;            // for the connections of one device
  std::size_t loopbackReserve = 0;      // of `descriptors`, what only this computer may use
  std::size_t unidentifiedRelays = 16;  // relays per device whose caller has not identified
  ConnectionRate newConnections = {};   // for each device but this computer
  // An address counts as logged in for this long after its last identified
  // relay ended, so a page that is reconnecting keeps its pictures.
  std::chrono::steady_clock::duration loginGrace = std::chrono::seconds(30);
};

// A token bucket on a clock the caller passes in: full at first, one token
// a connection, refilled at the rate.
//
//   TokenBucket bucket({.burst = 2, .perSecond = 1}, t0);
//   bucket.Take(t0);  bucket.Take(t0);  // true, true
//   bucket.Take(t0);                    // false: empty
//   bucket.Take(t0 + 1s);               // true again
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;
  TokenBucket(ConnectionRate rate, Clock::time_point now)
      : rate_(rate), tokens_(rate.burst), last_(now) {}
  bool Take(Clock::time_point now);
  // Full again by now, so the same as a bucket never used.
  bool Full(Clock::time_point now) const;

 private:
  ConnectionRate rate_;
  double tokens_;
  Clock::time_point last_;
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
  const boost::asio::ip::address device_;
  const bool local_;  // on this computer
  const std::function<void()> reclaim_;
  std::atomic<ConnectionPhase> phase_{ConnectionPhase::Waiting};
  std::atomic<std::chrono::steady_clock::rep> since_;
  // Guarded by the table's mutex.
  std::size_t descriptors_ = 0;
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
  // What one client address holds: its logins.
  struct Holder {
    std::size_t identifiedRelays = 0;
    std::unordered_set<ConnectionSlot*> slots;
  };
  // What one device holds, whatever its addresses.
  struct Device {
    std::size_t descriptors = 0;
    std::size_t unidentifiedRelays = 0;
    std::unordered_set<ConnectionSlot*> slots;
  };

  // Room for `count` more descriptors of the device, reclaiming other
  // connections where needed; `self` is never reclaimed. Holds mutex_.
  bool MakeRoom(const boost::asio::ip::address& device, bool local, std::size_t count,
                const ConnectionSlot* self, std::vector<std::shared_ptr<ConnectionSlot>>& closing);
  // Whether a device on the network may open one more connection now. Holds mutex_.
  bool TakeToken(const boost::asio::ip::address& device);
  // Adds `change` descriptors to the slot's counts. Holds mutex_.
  void Add(ConnectionSlot& slot, std::ptrdiff_t change);
  ConnectionSlot* Victim(const std::unordered_set<ConnectionSlot*>& among,
                         const ConnectionSlot* self) const;
  void Unlist(ConnectionSlot& slot);
  bool Reserve(ConnectionSlot& slot, std::size_t count);
  bool BeginRelay(ConnectionSlot& slot);
  void RelayIdentified(ConnectionSlot& slot);

  const ConnectionLimits limits_;
  mutable std::mutex mutex_;
  std::size_t descriptors_ = 0;
  std::size_t remoteDescriptors_ = 0;  // held by other computers
  std::unordered_set<ConnectionSlot*> all_;
  std::unordered_set<ConnectionSlot*> remote_;
  std::unordered_map<boost::asio::ip::address, Holder> holders_;
  std::unordered_map<boost::asio::ip::address, Device> devices_;
  std::unordered_map<boost::asio::ip::address, TokenBucket> buckets_;
  std::chrono::steady_clock::time_point bucketsSwept_;
  // Addresses whose last identified relay has ended, and until when they
  // still count as logged in. Only a login OBS accepted adds one.
  std::unordered_map<boost::asio::ip::address, std::chrono::steady_clock::time_point>
      loggedInUntil_;
  std::chrono::steady_clock::time_point loginsSwept_;
};

// Connections from ::ffff:a.b.c.d and a.b.c.d are one client.
boost::asio::ip::address ClientAddress(const boost::asio::ip::address& address);

// The device a client address belongs to: the IPv4 address itself, or the
// /64 of an IPv6 address (its first 64 bits, the rest zero).
boost::asio::ip::address DeviceOf(const boost::asio::ip::address& address);

}  // namespace nuvra::server
