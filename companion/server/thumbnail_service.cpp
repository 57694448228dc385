/*
 * Runs a picture cache on one executor: a loop takes the shots that are due, then sleeps on a
 * timer until the next one. Calls that come from elsewhere are posted or spawned onto that
 * executor, so the cache, the waiters and the flags need no lock; only the published scene list
 * has a mutex. An ask that finds no picture registers a timer of its own under its key and sleeps.
 * Cancelling a timer is the wake-up signal here: landings, scene changes and stopping cancel them,
 * and the woken coroutine looks at the state again.
 */
#include "companion/server/thumbnail_service.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

namespace nuvra::server {
namespace {

namespace net = boost::asio;
// Makes a wait return its error code instead of throwing, because a cancelled wait is the ordinary
// way to be woken here.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

}  // namespace

ThumbnailService::ThumbnailService(net::any_io_executor executor, TakeShot take, WantedHook wanted)
    : executor_(executor), take_(std::move(take)), wanted_(std::move(wanted)), wake_(executor) {}

std::shared_ptr<ThumbnailService> ThumbnailService::Start(net::any_io_executor executor,
                                                          TakeShot take, WantedHook wanted) {
  auto service = std::make_shared<ThumbnailService>(executor, std::move(take), std::move(wanted));
  // The coroutine's argument keeps the service alive until Run returns, even if the caller drops
  // its pointer.
  net::co_spawn(executor, service->Run(service), net::detached);
  return service;
}

net::awaitable<void> ThumbnailService::Run(
    [[maybe_unused]] std::shared_ptr<ThumbnailService> keepAlive) {
  while (!stopped_) {
    const std::vector<Shot> due = cache_.Due(ThumbnailCache::Clock::now());
    TellWanted();
    for (const Shot& shot : due) Take(shot);
    const std::optional<ThumbnailCache::Time> next = cache_.NextDue(ThumbnailCache::Clock::now());
    // With nothing due the timer is set to the far end of the clock, so only a cancel wakes the
    // loop. The loop does not suspend between reading the schedule and waiting, so a handler
    // queued on the same executor cannot slip its cancel in between.
    wake_.expires_at(next ? *next : ThumbnailCache::Time::max());
    co_await wake_.async_wait(kTuple);
  }
}

void ThumbnailService::Take(const Shot& shot) {
  take_(shot, [self = shared_from_this(), shot](ShotOutcome outcome) {
    // Posted, never run inline: a refusal given at once must not re-enter the schedule.
    net::post(self->executor_, [self, shot, outcome = std::move(outcome)]() mutable {
      self->Landed(shot, std::move(outcome));
    });
  });
}

void ThumbnailService::Landed(const Shot& shot, ShotOutcome outcome) {
  if (stopped_) return;
  if (outcome.jpeg) {
    cache_.Took(shot.key, shot.source, std::move(*outcome.jpeg));
  } else {
    cache_.Failed(shot.key, outcome.missing);
  }
  WakeWaiters(&shot.key);
  // A landing may change what is due next, so Run is woken to work out its sleep afresh.
  wake_.cancel();
}

void ThumbnailService::TellWanted() {
  const bool wanted = cache_.Wanted();
  // The hook hears changes only. Since told_ starts false, the first call it can get is true.
  if (wanted == told_) return;
  told_ = wanted;
  if (wanted_) wanted_(wanted);
}

void ThumbnailService::WakeWaiters(const PictureKey* key) {
  if (!key) {
    // Cancelling only queues the waiting coroutines. Each erases its own entry once it resumes, so
    // the map does not change under this loop.
    for (auto& [waitingFor, timer] : waiters_) timer->cancel();
    return;
  }
  const auto [from, to] = waiters_.equal_range(*key);
  for (auto it = from; it != to; ++it) it->second->cancel();
}

net::awaitable<ThumbnailAnswer> ThumbnailService::Ask(PictureKey key, Viewer viewer) {
  // AskHere's frame holds its own copy of the key and a hold on the service.
  ThumbnailAnswer answer = co_await net::co_spawn(
      executor_, AskHere(shared_from_this(), key, viewer), net::use_awaitable);
  co_return answer;
}

net::awaitable<ThumbnailAnswer> ThumbnailService::AskHere(
    [[maybe_unused]] std::shared_ptr<ThumbnailService> keepAlive, PictureKey key, Viewer viewer) {
  std::shared_ptr<const Picture> picture = cache_.Ask(key, viewer, ThumbnailCache::Clock::now());
  TellWanted();
  // A picture held is on the schedule already; one that is not may be due now.
  if (!picture) wake_.cancel();
  // Fixed once before the loop, so repeated wake-ups cannot stretch the wait.
  const auto deadline = ThumbnailCache::Clock::now() + kFirstPictureWait;
  // Woken by every landing of this key and every scene change; only a
  // picture, a refusal, a forgotten key or the deadline ends the wait.
  while (!picture && !cache_.Missing(key) && cache_.Pending(key) && !stopped_ &&
         ThumbnailCache::Clock::now() < deadline && waiters_.size() < kMostWaiting) {
    auto timer = std::make_shared<net::steady_timer>(executor_, deadline);
    const auto waiting = waiters_.emplace(key, timer);
    co_await timer->async_wait(kTuple);
    // Several asks may wait under one key. Erasing by iterator removes just this one, and a
    // multimap iterator stays valid while others come and go.
    waiters_.erase(waiting);
    if (cache_.Knows(key)) {
      picture = cache_.Held(key);
    } else {
      // OBS's scene list has come: a listed scene is asked for now.
      picture = cache_.Ask(key, viewer, ThumbnailCache::Clock::now());
      TellWanted();
      if (!picture) wake_.cancel();
    }
  }
  co_return ThumbnailAnswer{picture, cache_.Missing(key)};
}

void ThumbnailService::Change(std::function<void(ThumbnailCache&)> change) {
  net::post(executor_, [self = shared_from_this(), change = std::move(change)]() {
    // The list is published before the waiters are woken, and all of it runs in one handler, so no
    // ask sees a half-applied change.
    change(self->cache_);
    self->Publish();
    // Waiters for a renamed or removed scene would otherwise sit out their wait.
    self->WakeWaiters(nullptr);
    self->wake_.cancel();
  });
}

bool ThumbnailService::Unlisted(const std::string& scene) const {
  const std::lock_guard lock(listedMutex_);
  // While no list is known the answer is false, so a scene is not refused merely because the list
  // has yet to come.
  return listed_ && !listed_->contains(scene);
}

void ThumbnailService::Publish() {
  const std::set<std::string>* scenes = cache_.Scenes();
  const std::lock_guard lock(listedMutex_);
  if (!scenes) return listed_.reset();
  // A changed list replaces the old set whole; an equal one costs no allocation.
  if (!listed_ || *listed_ != *scenes) listed_ = std::make_shared<std::set<std::string>>(*scenes);
}

void ThumbnailService::ScenesAre(std::vector<std::string> scenes) {
  // Mutable so that the list can be moved into the cache; Change runs the function once.
  Change([scenes = std::move(scenes)](ThumbnailCache& cache) mutable {
    cache.ScenesAre(std::move(scenes));
  });
}

void ThumbnailService::SceneCreated(std::string scene) {
  Change([scene = std::move(scene)](ThumbnailCache& cache) { cache.SceneCreated(scene); });
}

void ThumbnailService::SceneRemoved(std::string scene) {
  Change([scene = std::move(scene)](ThumbnailCache& cache) { cache.SceneRemoved(scene); });
}

void ThumbnailService::ProgramIs(std::string scene) {
  Change([scene = std::move(scene)](ThumbnailCache& cache) { cache.ProgramIs(scene); });
}

void ThumbnailService::PreviewIs(std::optional<std::string> scene) {
  Change([scene = std::move(scene)](ThumbnailCache& cache) { cache.PreviewIs(scene); });
}

void ThumbnailService::SceneRenamed(std::string from, std::string to) {
  Change([from = std::move(from), to = std::move(to)](ThumbnailCache& cache) {
    cache.SceneRenamed(from, to);
  });
}

void ThumbnailService::SessionChanged() {
  Change([](ThumbnailCache& cache) { cache.SessionChanged(); });
}

void ThumbnailService::Stop() {
  net::post(executor_, [self = shared_from_this()]() {
    // Run and AskHere test this flag when woken: the loop ends and lets go of the service, and
    // waiting asks answer without sitting out their deadline.
    self->stopped_ = true;
    self->WakeWaiters(nullptr);
    self->wake_.cancel();
  });
}

}  // namespace nuvra::server
