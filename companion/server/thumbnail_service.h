// The screenshot cache at work: the cache's rules (thumbnail_cache.h) on an
// executor of their own, asking OBS through a function that start-up hands
// over, and answering pages from any thread. Everything the cache holds is
// touched only on that executor, so nothing else needs a lock.
//
//   auto service = ThumbnailService::Start(obsThread.get_executor(), takeShot, openOrCloseLink);
//   ThumbnailAnswer answer = co_await service->Ask({PictureOf::Scene, "Camera", 320},
//   Viewer::Panel); service->ProgramIs("Camera");   // from OBS's events, on any thread
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "companion/server/thumbnail_cache.h"

namespace nuvra::server {

// What OBS gave for one screenshot: the JPEG's bytes, or nothing, with
// `missing` set when OBS knows no such scene.
struct ShotOutcome {
  std::optional<std::string> jpeg;
  bool missing = false;
};

// Asks OBS for the screenshot and calls `done` once, on any thread.
using TakeShot = std::function<void(const Shot& shot, std::function<void(ShotOutcome)> done)>;
// Told, on the service's executor, when pages start wanting pictures (true)
// and when the last one has gone unasked for 10 s (false), so that the link
// to OBS is open only while it is of use.
using WantedHook = std::function<void(bool wanted)>;

struct ThumbnailAnswer {
  std::shared_ptr<const Picture> picture;  // null: none to show
  std::optional<std::string> missing;      // why OBS has no such picture
};

class ThumbnailService : public std::enable_shared_from_this<ThumbnailService> {
 public:
  // A page asking for a picture nobody held waits this long for the first one.
  static constexpr auto kFirstPictureWait = std::chrono::seconds(3);
  // Asks that may wait at once; more are answered at once with what is
  // held, so that callers who never read their answer cannot pile up
  // while OBS is slow or away.
  static constexpr std::size_t kMostWaiting = 256;

  static std::shared_ptr<ThumbnailService> Start(boost::asio::any_io_executor executor,
                                                 TakeShot take, WantedHook wanted = {});

  // The picture held for the key, or the first one when none is held yet.
  boost::asio::awaitable<ThumbnailAnswer> Ask(PictureKey key, Viewer viewer);

  // True when OBS's scene list has come and does not hold the scene. Safe
  // on any thread, so that such a name is refused before it costs a thing.
  bool Unlisted(const std::string& scene) const;

  void ScenesAre(std::vector<std::string> scenes);
  void SceneCreated(std::string scene);
  void SceneRemoved(std::string scene);
  void ProgramIs(std::string scene);
  void PreviewIs(std::optional<std::string> scene);
  void SceneRenamed(std::string from, std::string to);
  void SessionChanged();
  // Ends the schedule; screenshots on their way are dropped when they come.
  void Stop();

  ThumbnailService(boost::asio::any_io_executor executor, TakeShot take, WantedHook wanted);

 private:
  boost::asio::awaitable<void> Run(std::shared_ptr<ThumbnailService> keepAlive);
  boost::asio::awaitable<ThumbnailAnswer> AskHere(std::shared_ptr<ThumbnailService> keepAlive,
                                                  PictureKey key, Viewer viewer);
  void Take(const Shot& shot);
  void Landed(const Shot& shot, ShotOutcome outcome);
  void WakeWaiters(const PictureKey* key);
  void TellWanted();
  // Hands the cache's scene list to Unlisted's callers.
  void Publish();
  // Runs the change on the executor and lets the schedule look again.
  void Change(std::function<void(ThumbnailCache&)> change);

  boost::asio::any_io_executor executor_;
  TakeShot take_;
  WantedHook wanted_;
  bool told_ = false;
  ThumbnailCache cache_;
  boost::asio::steady_timer wake_;
  std::multimap<PictureKey, std::shared_ptr<boost::asio::steady_timer>> waiters_;
  bool stopped_ = false;
  // The cache's scene list as the HTTP threads see it: null while unknown.
  mutable std::mutex listedMutex_;
  std::shared_ptr<const std::set<std::string>> listed_;
};

}  // namespace nuvra::server
