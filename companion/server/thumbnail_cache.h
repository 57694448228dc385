// The rules of the shared screenshot cache, without sockets or timers: which
// pictures pages asked for lately, which screenshot is due when, and which
// pictures OBS's scene changes make wrong. Time is passed in, so the rules
// run in tests on a made-up clock.
//
//   ThumbnailCache cache;
//   cache.Ask({PictureOf::Program, "", 640}, Viewer::Panel, now);   // nothing held yet
//   cache.ProgramIs("Camera");
//   for (const Shot& shot : cache.Due(now)) ...  // {Program 640, source "Camera", quality 50}
//   cache.Took(shot.key, shot.source, jpeg);
//   cache.Ask({PictureOf::Program, "", 640}, Viewer::Panel, now)->etag;   // "\"5c1-…\""
//
// Rates, whatever the number of pages asking: scene pictures one at a time
// in rotation every 400 ms; program and preview every 700 ms while a panel
// watches them, every second while only phones do. A picture nobody asked
// for in 10 s is dropped, and with it every screenshot it would cost.
//
// Only scenes in OBS's own scene list get an entry, so what the cache holds
// is bounded by OBS's scenes, not by what pages make up. On top of the
// rates, every screenshot of a kind (scenes, program, preview), first
// pictures and scene changes included, spends from one budget for that
// kind: OBS draws a bounded number of pictures a second whatever is asked.
#pragma once

#include <chrono>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nuvra::server {

enum class PictureOf { Scene, Program, Preview };

inline constexpr const char* kNoSuchSceneMessage = "OBS has no scene of that name";

struct PictureKey {
  PictureOf of = PictureOf::Scene;
  std::string scene;  // only for PictureOf::Scene
  int width = 0;
  auto operator<=>(const PictureKey&) const = default;
};

// Panels refresh their monitors faster than the phone its on-air picture.
enum class Viewer { Panel, Phone };

struct Picture {
  std::string jpeg;
  std::string etag;  // strong, quoted, derived from the bytes
};

// One screenshot to ask OBS for.
struct Shot {
  PictureKey key;
  std::string source;  // the scene to draw
  int width = 0;
  int quality = 0;
};

// The widths pages may ask for, so that no page makes OBS draw any other
// size; each has the cheapest JPEG quality that still looks right where
// pages show it (tiles at 320, monitors and the phone at 640).
std::optional<int> QualityForWidth(int width);

// "\"<size>-<hash>\"": a tag that changes whenever the bytes do.
std::string PictureTag(const std::string& bytes);

class ThumbnailCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;

  static constexpr auto kTileEvery = std::chrono::milliseconds(400);
  static constexpr auto kMonitorEvery = std::chrono::milliseconds(700);
  static constexpr auto kPhoneEvery = std::chrono::milliseconds(1000);
  static constexpr auto kForgetAfter = std::chrono::seconds(10);
  // Each kind's budget: one screenshot per kShotEvery on average, with up
  // to kShotBurst's worth at once, so that a panel's first pictures come
  // together.
  static constexpr auto kSceneShotEvery = std::chrono::milliseconds(100);
  static constexpr auto kOutputShotEvery = std::chrono::milliseconds(200);
  static constexpr auto kShotBurst = std::chrono::seconds(1);

  // Notes that a page wants this picture and gives the one held, if any. A
  // picture asked for the first time is due at once. A scene OBS has not
  // listed gets no entry: while no list has come, the ask only keeps the
  // link to OBS wanted, so that the list comes.
  std::shared_ptr<const Picture> Ask(const PictureKey& key, Viewer viewer, Time now);
  // The picture held, without counting as an ask.
  std::shared_ptr<const Picture> Held(const PictureKey& key) const;
  // True while the cache keeps an entry for the key, picture or not.
  bool Knows(const PictureKey& key) const { return entries_.contains(key); }
  // True while an ask for the key may still get a picture: it has an
  // entry, or it is a scene and OBS's scene list has not come yet.
  bool Pending(const PictureKey& key) const;
  // True when OBS's scene list has come and does not hold the scene.
  bool Unlisted(const std::string& scene) const { return scenes_ && !scenes_->contains(scene); }
  // OBS's scene list; null while none has come.
  const std::set<std::string>* Scenes() const { return scenes_ ? &*scenes_ : nullptr; }
  // Why OBS has no such picture to give (a scene it does not know, a
  // preview outside studio mode); nothing when it may come.
  std::optional<std::string> Missing(const PictureKey& key) const;

  // The screenshots due now; each stays in flight, and is not handed out
  // again, until Took or Failed reports it. Forgets pictures left unasked.
  std::vector<Shot> Due(Time now);
  // When Due next has something to hand out; nothing while no page asks.
  std::optional<Time> NextDue(Time now) const;

  // A screenshot came back. It is kept only when its picture is still
  // wanted and still shows that source (the program may have moved on).
  void Took(const PictureKey& key, const std::string& source, std::string jpeg);
  // A screenshot failed; `missing` when OBS knows no such scene.
  void Failed(const PictureKey& key, bool missing);

  // OBS's scene facts, from its events or its answers.
  void ScenesAre(std::vector<std::string> scenes);
  void SceneCreated(const std::string& scene);
  void SceneRemoved(const std::string& scene);
  void ProgramIs(const std::string& scene);
  void PreviewIs(std::optional<std::string> scene);  // none outside studio mode
  void SceneRenamed(const std::string& from, const std::string& to);
  // A scene removed, or made under a name OBS knew nothing of before: what
  // the cache held for that name, a picture or a refusal, no longer holds.
  void ForgetScene(const std::string& scene);
  // A session to OBS began or ended: what the last one said about program,
  // preview and the scene list no longer holds, and every picture is asked
  // for afresh.
  void SessionChanged();

  std::size_t Size() const { return entries_.size(); }
  // True while pages want pictures, or wait for OBS's scene list.
  bool Wanted() const { return !entries_.empty() || listAsked_.has_value(); }

 private:
  struct Entry {
    Time lastAsked{};
    std::optional<Time> lastAskedByPanel;
    std::shared_ptr<const Picture> picture;
    bool inFlight = false;
    bool dueNow = true;
    bool missing = false;
  };

  std::optional<std::string> SourceOf(const PictureKey& key) const;
  void Forget(Time now);
  void DueOutputs(Time now, Viewer pace, std::vector<Shot>& out);
  Shot ShotOf(const PictureKey& key, const std::string& source) const;
  bool Wanted(const Entry& entry, Viewer pace, Time now) const;
  std::optional<PictureKey> NextTile() const;
  void Renew(PictureOf of);
  // Takes one screenshot of the kind from its budget, if there is one left.
  bool Spend(PictureOf of, Time now);
  // When the kind's budget next has a screenshot to give.
  Time BudgetFrom(PictureOf of) const;

  std::map<PictureKey, Entry> entries_;
  std::optional<std::set<std::string>> scenes_;
  std::optional<Time> listAsked_;
  // Per kind, how far ahead of the clock its spending runs: a kind may take
  // a screenshot while this is at most kShotBurst after now.
  Time spentUntil_[3]{};
  std::optional<std::string> program_;
  std::optional<std::string> preview_;
  bool studioModeOff_ = false;
  std::optional<PictureKey> lastTile_;
  Time nextTile_{};
  Time nextMonitor_{};
  Time nextPhone_{};
};

}  // namespace nuvra::server
