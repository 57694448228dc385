/*
 * Counts the descriptors that connections hold, in total, by device and for other computers
 * together, and picks connections to close when a limit is reached. Admit spends a token, makes
 * room and lists the new slot; reclaiming or destroying a slot unlists it and gives its
 * descriptors back. One mutex guards the table and the slots' counts, while a slot's phase and its
 * time are atomics, so that its owner can change phase without the lock. Reclaim callbacks run
 * only after the mutex is released.
 */
#include "companion/server/connection_table.h"

#include <algorithm>
#include <vector>

namespace nuvra::server {
namespace {

// A bare tick count, so that it fits in a std::atomic; it is only compared with other ticks.
std::chrono::steady_clock::rep Now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

bool Reclaimable(ConnectionPhase phase) {
  return phase == ConnectionPhase::Idle || phase == ConnectionPhase::Waiting;
}

// Buckets of devices that have gone quiet are dropped once there are this
// many, so that a host cycling through addresses cannot grow the table.
constexpr std::size_t kBucketsKept = 1024;

}  // namespace

bool TokenBucket::Take(Clock::time_point now) {
  if (rate_.perSecond <= 0) return true;
  // An earlier time changes nothing, so no tokens are lost and no span is credited twice.
  if (now > last_) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(rate_.burst, tokens_ + seconds * rate_.perSecond);
    last_ = now;
  }
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

bool TokenBucket::Full(Clock::time_point now) const {
  if (rate_.perSecond <= 0) return true;
  const double seconds = std::chrono::duration<double>(now - last_).count();
  return tokens_ + seconds * rate_.perSecond >= rate_.burst;
}

boost::asio::ip::address ClientAddress(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

boost::asio::ip::address DeviceOf(const boost::asio::ip::address& peer) {
  const boost::asio::ip::address address = ClientAddress(peer);
  if (!address.is_v6()) return address;
  boost::asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
  // Keeps the first 8 of the 16 bytes. The scope id goes too, as the result is built from the
  // bytes alone.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes);
}

ConnectionSlot::ConnectionSlot(ConnectionTable& table, boost::asio::ip::address address,
                               std::function<void()> reclaim)
    : table_(table),
      address_(std::move(address)),
      device_(DeviceOf(address_)),
      local_(address_.is_loopback()),
      reclaim_(std::move(reclaim)),
      since_(Now()) {}

// Does nothing more when a reclaim has already unlisted the slot. It takes the table's mutex, so
// the last reference must not be dropped while that is held, and the table must outlive its slots.
ConnectionSlot::~ConnectionSlot() {
  std::lock_guard lock(table_.mutex_);
  table_.Unlist(*this);
}

// A failed exchange reloads the phase, so the loop tries again after a spurious failure and ends
// once the table has reclaimed the slot. A slot that is already Busy stays Busy and gets true.
bool ConnectionSlot::Enter(ConnectionPhase next) {
  ConnectionPhase phase = phase_.load();
  while (Reclaimable(phase)) {
    if (phase_.compare_exchange_weak(phase, next)) {
      since_.store(Now());
      return true;
    }
  }
  return phase != ConnectionPhase::Reclaimed;
}

void ConnectionSlot::Rest(ConnectionPhase next) {
  // Stored before the phase, so that a thread that sees the slot resting does not pair it with its
  // older time and take it for the longest idle.
  since_.store(Now());
  ConnectionPhase busy = ConnectionPhase::Busy;
  // Acts only on a Busy slot, so it cannot bring a Reclaimed one back.
  phase_.compare_exchange_strong(busy, next);
}

void ConnectionSlot::Count(int change) {
  std::lock_guard lock(table_.mutex_);
  // Unlisting has already given back all the slot held; a late negative change would subtract it
  // twice.
  if (!listed_) return;
  table_.Add(*this, change);
}

bool ConnectionSlot::HoldDescriptor() { return table_.Reserve(*this, 1); }
bool ConnectionSlot::BeginRelay() { return table_.BeginRelay(*this); }
void ConnectionSlot::RelayIdentified() { table_.RelayIdentified(*this); }
bool ConnectionSlot::CallerLoggedIn() { return table_.LoggedIn(address_); }

std::shared_ptr<ConnectionSlot> ConnectionTable::Admit(const boost::asio::ip::address& peer,
                                                       std::function<void()> reclaim) {
  const boost::asio::ip::address address = ClientAddress(peer);
  const boost::asio::ip::address device = DeviceOf(address);
  const bool local = address.is_loopback();
  // Declared ahead of the lock so that it is destroyed after the unlock: dropping a last reference
  // runs the slot's destructor, which locks the same mutex.
  std::vector<std::shared_ptr<ConnectionSlot>> closing;
  std::shared_ptr<ConnectionSlot> slot;
  {
    std::lock_guard lock(mutex_);
    // The token is spent even when no room is found afterwards. Loopback callers need none.
    if (!local && !TakeToken(device)) return nullptr;
    if (!MakeRoom(device, local, 1, nullptr, closing)) return nullptr;
    slot = std::make_shared<ConnectionSlot>(*this, address, std::move(reclaim));
    holders_[address].slots.insert(slot.get());
    devices_[device].slots.insert(slot.get());
    all_.insert(slot.get());
    if (!local) remote_.insert(slot.get());
    Add(*slot, 1);
  }
  // Outside the lock, since a callback may end in a slot's destructor or another call on the
  // table, and the mutex is not recursive.
  for (const auto& victim : closing) victim->reclaim_();
  return slot;
}

std::size_t ConnectionTable::Descriptors() const {
  std::lock_guard lock(mutex_);
  return descriptors_;
}

// Adding a negative change to the unsigned counts wraps round to a subtraction, which is right as
// long as no more is taken back than was added.
void ConnectionTable::Add(ConnectionSlot& slot, std::ptrdiff_t change) {
  slot.descriptors_ += change;
  descriptors_ += change;
  if (!slot.local_) remoteDescriptors_ += change;
  devices_[slot.device_].descriptors += change;
}

bool ConnectionTable::TakeToken(const boost::asio::ip::address& device) {
  if (limits_.newConnections.perSecond <= 0) return true;
  const auto now = std::chrono::steady_clock::now();
  // The sweep walks the whole map, hence at most once a second. Only full buckets go: a device
  // whose bucket was still refilling would otherwise start again with a whole burst.
  if (buckets_.size() >= kBucketsKept && now - bucketsSwept_ > std::chrono::seconds(1)) {
    bucketsSwept_ = now;
    std::erase_if(buckets_, [now](const auto& entry) { return entry.second.Full(now); });
  }
  auto bucket = buckets_.try_emplace(device, limits_.newConnections, now).first;
  return bucket->second.Take(now);
}

bool ConnectionTable::MakeRoom(const boost::asio::ip::address& device, bool local,
                               std::size_t count, const ConnectionSlot* self,
                               std::vector<std::shared_ptr<ConnectionSlot>>& closing) {
  const auto take = [&](ConnectionSlot* victim) {
    // The owner may be taking it into use at this very moment; whoever
    // changes the phase first wins.
    ConnectionPhase phase = victim->phase_.load();
    if (!Reclaimable(phase) ||
        !victim->phase_.compare_exchange_strong(phase, ConnectionPhase::Reclaimed)) {
      return false;
    }
    // A slot whose last owner is letting go is unlisted by its destructor.
    if (std::shared_ptr<ConnectionSlot> alive = victim->weak_from_this().lock()) {
      closing.push_back(std::move(alive));
    }
    // The room counts as free at once, before the callback runs. A victim already being destroyed
    // is still valid memory here, as its destructor waits for the mutex.
    Unlist(*victim);
    return true;
  };
  // What other computers may hold together: all but this computer's reserve.
  const std::size_t remoteCap =
      limits_.descriptors - std::min(limits_.loopbackReserve, limits_.descriptors);
  // With 8 descriptors and a reserve of 2, remoteCap is 6; a reserve above the total makes it 0
  // instead of wrapping. Each pass checks all limits afresh, because one victim may relieve
  // several and its device's entry may be gone.
  for (;;) {
    const auto holder = devices_.find(device);
    const std::size_t own = holder == devices_.end() ? 0 : holder->second.descriptors;
    if (own + count > limits_.perDevice) {
      ConnectionSlot* victim =
          holder == devices_.end() ? nullptr : Victim(holder->second.slots, self);
      if (!victim) return false;
      // The result can be ignored: if the owner was faster, the next pass looks for another
      // victim.
      take(victim);
      continue;
    }
    if (!local && remoteDescriptors_ + count > remoteCap) {
      ConnectionSlot* victim = Victim(remote_, self);
      if (!victim) return false;
      take(victim);
      continue;
    }
    if (descriptors_ + count > limits_.descriptors) {
      ConnectionSlot* victim = Victim(all_, self);
      if (!victim) return false;
      take(victim);
      continue;
    }
    return true;
  }
}

// The longest-idle kept-alive connection, else the one that has waited
// longest for its header.
ConnectionSlot* ConnectionTable::Victim(const std::unordered_set<ConnectionSlot*>& among,
                                        const ConnectionSlot* self) const {
  ConnectionSlot* idle = nullptr;
  ConnectionSlot* waiting = nullptr;
  for (ConnectionSlot* slot : among) {
    if (slot == self) continue;
    const ConnectionPhase phase = slot->phase_.load();
    if (!Reclaimable(phase)) continue;
    // Keeps the oldest of each kind apart, so any idle slot is preferred to a waiting one, however
    // old that is.
    ConnectionSlot*& best = phase == ConnectionPhase::Idle ? idle : waiting;
    if (!best || slot->since_.load() < best->since_.load()) best = slot;
  }
  return idle ? idle : waiting;
}

void ConnectionTable::Unlist(ConnectionSlot& slot) {
  if (!slot.listed_) return;
  slot.listed_ = false;
  all_.erase(&slot);
  remote_.erase(&slot);
  // Must come before the device's entry is erased, since Add looks it up with operator[] and would
  // create it anew.
  Add(slot, -static_cast<std::ptrdiff_t>(slot.descriptors_));
  const auto device = devices_.find(slot.device_);
  if (slot.unidentifiedRelay_) device->second.unidentifiedRelays -= 1;
  device->second.slots.erase(&slot);
  if (device->second.slots.empty()) devices_.erase(device);
  const auto holder = holders_.find(slot.address_);
  if (holder == holders_.end()) return;
  // The grace starts only when the address's last identified relay ends; other slots leave the
  // count alone.
  if (slot.identifiedRelay_ && --holder->second.identifiedRelays == 0) {
    const auto now = std::chrono::steady_clock::now();
    // Addresses never seen again would stay for good: at most once a grace,
    // the expired ones go, so what is kept is the logins of the last two.
    if (now - loginsSwept_ >= limits_.loginGrace) {
      loginsSwept_ = now;
      std::erase_if(loggedInUntil_, [now](const auto& entry) { return entry.second <= now; });
    }
    loggedInUntil_[slot.address_] = now + limits_.loginGrace;
  }
  holder->second.slots.erase(&slot);
  if (holder->second.slots.empty()) holders_.erase(holder);
}

bool ConnectionTable::Reserve(ConnectionSlot& slot, std::size_t count) {
  std::vector<std::shared_ptr<ConnectionSlot>> closing;
  {
    std::lock_guard lock(mutex_);
    // Passes itself as self, so that a slot is not closed to make room for its own request.
    if (!slot.listed_ || !MakeRoom(slot.device_, slot.local_, count, &slot, closing)) return false;
    Add(slot, static_cast<std::ptrdiff_t>(count));
  }
  for (const auto& victim : closing) victim->reclaim_();
  return true;
}

bool ConnectionTable::BeginRelay(ConnectionSlot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_) return false;
  // A repeated call is not counted twice.
  if (slot.unidentifiedRelay_) return true;
  Device& device = devices_[slot.device_];
  if (device.unidentifiedRelays >= limits_.unidentifiedRelays) return false;
  device.unidentifiedRelays += 1;
  slot.unidentifiedRelay_ = true;
  return true;
}

void ConnectionTable::RelayIdentified(ConnectionSlot& slot) {
  std::lock_guard lock(mutex_);
  // Moves the relay from the device's count to the address's just once, so that Unlist has exactly
  // one of the two to take back.
  if (!slot.listed_ || !slot.unidentifiedRelay_) return;
  slot.unidentifiedRelay_ = false;
  slot.identifiedRelay_ = true;
  devices_[slot.device_].unidentifiedRelays -= 1;
  holders_[slot.address_].identifiedRelays += 1;
}

std::size_t ConnectionTable::LoginsKept() const {
  std::lock_guard lock(mutex_);
  return loggedInUntil_.size();
}

bool ConnectionTable::LoggedIn(const boost::asio::ip::address& peer) {
  const boost::asio::ip::address address = ClientAddress(peer);
  std::lock_guard lock(mutex_);
  if (const auto holder = holders_.find(address);
      holder != holders_.end() && holder->second.identifiedRelays > 0) {
    return true;
  }
  const auto until = loggedInUntil_.find(address);
  if (until == loggedInUntil_.end()) return false;
  if (std::chrono::steady_clock::now() < until->second) return true;
  // An expired login is dropped when it is looked up; the sweep in Unlist removes those nobody
  // asks about.
  loggedInUntil_.erase(until);
  return false;
}

}  // namespace nuvra::server
