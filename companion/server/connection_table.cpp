#include "companion/server/connection_table.h"

#include <vector>

namespace nuvra::server {
namespace {

std::chrono::steady_clock::rep Now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

bool Reclaimable(ConnectionPhase phase) {
  return phase == ConnectionPhase::Idle || phase == ConnectionPhase::Waiting;
}

}  // namespace

boost::asio::ip::address ClientAddress(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

ConnectionSlot::ConnectionSlot(ConnectionTable& table, boost::asio::ip::address address,
                               std::function<void()> reclaim)
    : table_(table), address_(std::move(address)), reclaim_(std::move(reclaim)), since_(Now()) {}

ConnectionSlot::~ConnectionSlot() {
  std::lock_guard lock(table_.mutex_);
  table_.Unlist(*this);
}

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
  since_.store(Now());
  ConnectionPhase busy = ConnectionPhase::Busy;
  phase_.compare_exchange_strong(busy, next);
}

void ConnectionSlot::Count(int change) {
  std::lock_guard lock(table_.mutex_);
  if (!listed_) return;
  descriptors_ += change;
  table_.descriptors_ += change;
  table_.holders_[address_].descriptors += change;
}

bool ConnectionSlot::HoldDescriptor() { return table_.Reserve(*this, 1); }
bool ConnectionSlot::BeginRelay() { return table_.BeginRelay(*this); }
void ConnectionSlot::RelayIdentified() { table_.RelayIdentified(*this); }
bool ConnectionSlot::CallerLoggedIn() { return table_.LoggedIn(address_); }

std::shared_ptr<ConnectionSlot> ConnectionTable::Admit(const boost::asio::ip::address& peer,
                                                       std::function<void()> reclaim) {
  const boost::asio::ip::address address = ClientAddress(peer);
  std::vector<std::shared_ptr<ConnectionSlot>> closing;
  std::shared_ptr<ConnectionSlot> slot;
  {
    std::lock_guard lock(mutex_);
    if (!MakeRoom(address, 1, nullptr, closing)) return nullptr;
    slot = std::make_shared<ConnectionSlot>(*this, address, std::move(reclaim));
    Holder& holder = holders_[address];
    holder.descriptors += 1;
    holder.slots.insert(slot.get());
    all_.insert(slot.get());
    descriptors_ += 1;
  }
  for (const auto& victim : closing) victim->reclaim_();
  return slot;
}

std::size_t ConnectionTable::Descriptors() const {
  std::lock_guard lock(mutex_);
  return descriptors_;
}

bool ConnectionTable::MakeRoom(const boost::asio::ip::address& address, std::size_t count,
                               const ConnectionSlot* self,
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
    Unlist(*victim);
    return true;
  };
  for (;;) {
    const auto holder = holders_.find(address);
    const std::size_t own = holder == holders_.end() ? 0 : holder->second.descriptors;
    if (own + count > limits_.perAddress) {
      ConnectionSlot* victim =
          holder == holders_.end() ? nullptr : Victim(holder->second.slots, self);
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
    ConnectionSlot*& best = phase == ConnectionPhase::Idle ? idle : waiting;
    if (!best || slot->since_.load() < best->since_.load()) best = slot;
  }
  return idle ? idle : waiting;
}

void ConnectionTable::Unlist(ConnectionSlot& slot) {
  if (!slot.listed_) return;
  slot.listed_ = false;
  descriptors_ -= slot.descriptors_;
  all_.erase(&slot);
  const auto holder = holders_.find(slot.address_);
  if (holder == holders_.end()) return;
  holder->second.descriptors -= slot.descriptors_;
  if (slot.unidentifiedRelay_) holder->second.unidentifiedRelays -= 1;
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
    if (!slot.listed_ || !MakeRoom(slot.address_, count, &slot, closing)) return false;
    slot.descriptors_ += count;
    descriptors_ += count;
    holders_[slot.address_].descriptors += count;
  }
  for (const auto& victim : closing) victim->reclaim_();
  return true;
}

bool ConnectionTable::BeginRelay(ConnectionSlot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_) return false;
  if (slot.unidentifiedRelay_) return true;
  Holder& holder = holders_[slot.address_];
  if (holder.unidentifiedRelays >= limits_.unidentifiedRelays) return false;
  holder.unidentifiedRelays += 1;
  slot.unidentifiedRelay_ = true;
  return true;
}

void ConnectionTable::RelayIdentified(ConnectionSlot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_ || !slot.unidentifiedRelay_) return;
  slot.unidentifiedRelay_ = false;
  slot.identifiedRelay_ = true;
  Holder& holder = holders_[slot.address_];
  holder.unidentifiedRelays -= 1;
  holder.identifiedRelays += 1;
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
  loggedInUntil_.erase(until);
  return false;
}

}  // namespace nuvra::server
