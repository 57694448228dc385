/*
 * Decides which OBS screenshots to request and when, and holds the latest JPEG for each scene or
 * output and width. Ask creates or refreshes an entry, Due turns entries into shots within rate
 * and budget, and Took or Failed closes each shot so that its entry can be shot again. OBS's scene
 * facts flow in separately and drop or renew entries. A caller runs Due, sleeps until NextDue and
 * asks again after any call that changes state. Nothing here locks, so calls must not overlap.
 */
#include "companion/server/thumbnail_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace nuvra::server {

// Measured against real OBS with a busy test card (bench/thumbnails/quality.js):
// the quality changes the bytes, not OBS's time; 320 px at 40 keeps small
// text legible in a tile on a 2× screen, and below 50 a 640 px monitor shows
// blocks in gradients.
std::optional<int> QualityForWidth(int width) {
  switch (width) {
    case 320:
      return 40;
    case 640:
      return 50;
    default:
      return std::nullopt;
  }
}

std::string PictureTag(const std::string& bytes) {
  // FNV-1a: the tag only has to tell this process's pictures apart.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Through unsigned char because a signed char above 0x7f would sign-extend and flip the upper
  // hash bits as well.
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  // The longest text on a 64-bit size is 2 quotes, 16 + 16 hex digits, a dash and the terminator:
  // 36 bytes.
  char text[48];
  std::snprintf(text, sizeof text, "\"%zx-%016llx\"", bytes.size(),
                static_cast<unsigned long long>(hash));
  return text;
}

std::shared_ptr<const Picture> ThumbnailCache::Ask(const PictureKey& key, Viewer viewer, Time now) {
  auto found = entries_.find(key);
  // An entry that exists skips the list check, so pictures held across a session change are still
  // served while scenes_ is empty.
  if (found == entries_.end()) {
    if (key.of == PictureOf::Scene && !scenes_) listAsked_ = now;
    if (key.of == PictureOf::Scene && !(scenes_ && scenes_->contains(key.scene))) return nullptr;
    // A new entry starts with dueNow set, so the next Due can shoot it without waiting for its
    // turn.
    found = entries_.emplace(key, Entry{}).first;
  }
  Entry& entry = found->second;
  entry.lastAsked = now;
  if (viewer == Viewer::Panel) entry.lastAskedByPanel = now;
  return entry.picture;
}

std::shared_ptr<const Picture> ThumbnailCache::Held(const PictureKey& key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second.picture;
}

bool ThumbnailCache::Pending(const PictureKey& key) const {
  return entries_.contains(key) || (key.of == PictureOf::Scene && !scenes_);
}

// Nothing means "not known to be missing", which includes the time before OBS has reported its
// list or studio mode. The entry's own flag covers a scene that is listed but that OBS refused to
// draw.
std::optional<std::string> ThumbnailCache::Missing(const PictureKey& key) const {
  if (key.of == PictureOf::Preview && studioModeOff_)
    return "Studio mode is off: there is no preview";
  if (key.of == PictureOf::Scene && Unlisted(key.scene)) return kNoSuchSceneMessage;
  const auto found = entries_.find(key);
  if (found == entries_.end() || !found->second.missing) return std::nullopt;
  return kNoSuchSceneMessage;
}

namespace {

std::chrono::milliseconds ShotEvery(PictureOf of) {
  return of == PictureOf::Scene ? ThumbnailCache::kSceneShotEvery
                                : ThumbnailCache::kOutputShotEvery;
}

}  // namespace

// spentUntil_ moves one step per shot and may run up to kShotBurst ahead of now. From rest, scenes
// step 0, 100, ... 1000 ms ahead, so eleven shots pass at one instant and the twelfth waits 100
// ms. Taking the max with now keeps a long idle spell from saving up more than that burst.
bool ThumbnailCache::Spend(PictureOf of, Time now) {
  Time& spent = spentUntil_[static_cast<int>(of)];
  if (spent - kShotBurst > now) return false;
  spent = std::max(spent, now) + ShotEvery(of);
  return true;
}

// The earliest time at which Spend succeeds; it may lie in the past. The two must keep the same
// boundary, or NextDue would wake the caller for a refusal.
ThumbnailCache::Time ThumbnailCache::BudgetFrom(PictureOf of) const {
  return spentUntil_[static_cast<int>(of)] - kShotBurst;
}

// Nothing for an output until OBS has said what it shows, which keeps Due from shooting it; a
// scene is its own source.
std::optional<std::string> ThumbnailCache::SourceOf(const PictureKey& key) const {
  switch (key.of) {
    case PictureOf::Scene:
      return key.scene;
    case PictureOf::Program:
      return program_;
    case PictureOf::Preview:
      return preview_;
  }
  return std::nullopt;
}

Shot ThumbnailCache::ShotOf(const PictureKey& key, const std::string& source) const {
  return Shot{key, source, key.width, QualityForWidth(key.width).value_or(50)};
}

// An entry belongs to at most one pace. If a panel asked 3 s ago and a phone 1 s ago, it runs at
// the panel's; once the panel has been silent for 10 s, the phone's takes over.
bool ThumbnailCache::Wanted(const Entry& entry, Viewer pace, Time now) const {
  const bool panel = entry.lastAskedByPanel && now - *entry.lastAskedByPanel < kForgetAfter;
  if (pace == Viewer::Panel) return panel;
  return !panel && now - entry.lastAsked < kForgetAfter;
}

// Entries go at exactly 10 s, the moment Wanted stops counting them. One may go while its shot is
// in flight; Took and Failed then find no entry and ignore the answer.
void ThumbnailCache::Forget(Time now) {
  if (listAsked_ && now - *listAsked_ >= kForgetAfter) listAsked_.reset();
  std::erase_if(entries_,
                [&](const auto& item) { return now - item.second.lastAsked >= kForgetAfter; });
}

// The scene after the last one shot, in name order, wrapping round.
std::optional<PictureKey> ThumbnailCache::NextTile() const {
  auto first = entries_.end();
  auto after = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first.of != PictureOf::Scene || it->second.missing) continue;
    if (first == entries_.end()) first = it;
    // Compares by order rather than looking lastTile_ up, so the rotation goes on from the right
    // place even when that entry has been forgotten. Widths are part of the key, so one scene at
    // two widths takes two turns.
    if (after == entries_.end() && lastTile_ && *lastTile_ < it->first) after = it;
  }
  if (after != entries_.end()) return after->first;
  if (first != entries_.end()) return first->first;
  return std::nullopt;
}

void ThumbnailCache::DueOutputs(Time now, Viewer pace, std::vector<Shot>& out) {
  for (auto& [key, entry] : entries_) {
    if (key.of == PictureOf::Scene || entry.inFlight || !Wanted(entry, pace, now)) continue;
    const std::optional<std::string> source = SourceOf(key);
    if (!source || !Spend(key.of, now)) continue;
    entry.inFlight = true;
    entry.dueNow = false;
    out.push_back(ShotOf(key, *source));
  }
}

// First pictures and renewed outputs go first, so they get the budget ahead of routine refreshes.
// Marking them inFlight keeps the later passes from handing out the same picture twice.
std::vector<Shot> ThumbnailCache::Due(Time now) {
  Forget(now);
  std::vector<Shot> out;
  for (auto& [key, entry] : entries_) {
    if (!entry.dueNow || entry.inFlight) continue;
    const std::optional<std::string> source = SourceOf(key);
    if (!source || !Spend(key.of, now)) continue;
    entry.dueNow = false;
    entry.inFlight = true;
    out.push_back(ShotOf(key, *source));
  }
  // The budget is checked before the turn is taken, so an empty budget delays a tile rather than
  // skipping it.
  if (now >= nextTile_ && now >= BudgetFrom(PictureOf::Scene)) {
    if (const std::optional<PictureKey> tile = NextTile()) {
      nextTile_ = now + kTileEvery;
      lastTile_ = tile;
      Entry& entry = entries_.at(*tile);
      // A tile still on its way takes this turn: a slow OBS gets no queue.
      if (!entry.inFlight && Spend(PictureOf::Scene, now)) {
        entry.inFlight = true;
        out.push_back(ShotOf(*tile, tile->scene));
      }
    }
  }
  if (now >= nextMonitor_) {
    const std::size_t before = out.size();
    DueOutputs(now, Viewer::Panel, out);
    // The clock moves on only if something was handed out. An output whose source becomes known
    // later is then not held back by an earlier pass that found nothing.
    if (out.size() > before) nextMonitor_ = now + kMonitorEvery;
  }
  if (now >= nextPhone_) {
    const std::size_t before = out.size();
    DueOutputs(now, Viewer::Phone, out);
    if (out.size() > before) nextPhone_ = now + kPhoneEvery;
  }
  return out;
}

std::optional<ThumbnailCache::Time> ThumbnailCache::NextDue(Time now) const {
  std::optional<Time> next;
  const auto consider = [&](Time at) { next = next ? std::min(*next, at) : at; };
  if (listAsked_) consider(*listAsked_ + kForgetAfter);
  for (const auto& [key, entry] : entries_) {
    consider(entry.lastAsked + kForgetAfter);
    // An entry in flight adds just its forgetting time, since Due would skip it; after Took or
    // Failed the caller needs a fresh NextDue.
    if (entry.inFlight) continue;
    const bool hasSource = SourceOf(key).has_value();
    // Clamped to now, so a pace or budget time already past reads as due now.
    const Time budget = std::max(BudgetFrom(key.of), now);
    if (entry.dueNow && hasSource) consider(budget);
    if (key.of == PictureOf::Scene) {
      if (!entry.missing) consider(std::max(nextTile_, budget));
    } else if (hasSource) {
      if (Wanted(entry, Viewer::Panel, now)) consider(std::max(nextMonitor_, budget));
      if (Wanted(entry, Viewer::Phone, now)) consider(std::max(nextPhone_, budget));
    }
  }
  return next;
}

void ThumbnailCache::Took(const PictureKey& key, const std::string& source, std::string jpeg) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  // Cleared before the source check, so that a discarded answer still frees the entry for the shot
  // of the new scene.
  entry.inFlight = false;
  if (SourceOf(key) != source) return;
  // The tag is taken before jpeg is moved from. A new Picture replaces the pointer, so a page
  // still holding the old one keeps its bytes unchanged.
  std::string tag = PictureTag(jpeg);
  entry.picture = std::make_shared<const Picture>(Picture{std::move(jpeg), std::move(tag)});
  entry.missing = false;
}

// After a passing failure the old picture stays and the normal pace retries. A missing scene loses
// its picture and its place in the rotation.
void ThumbnailCache::Failed(const PictureKey& key, bool missing) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  found->second.inFlight = false;
  found->second.missing = missing;
  if (missing) found->second.picture.reset();
}

// The pictures of an output that now shows another scene: pages asking
// wait for the new one rather than get the scene that just left.
void ThumbnailCache::Renew(PictureOf of) {
  for (auto& [key, entry] : entries_) {
    if (key.of != of) continue;
    // inFlight is left alone: a shot of the old scene must land first, then dueNow brings the new
    // one without waiting for the monitor pace.
    entry.dueNow = true;
    entry.picture.reset();
  }
}

void ThumbnailCache::ProgramIs(const std::string& scene) {
  if (program_ == scene) return;
  program_ = scene;
  Renew(PictureOf::Program);
}

void ThumbnailCache::PreviewIs(std::optional<std::string> scene) {
  // Set before the early return, because preview_ is empty both when unknown and when studio mode
  // is off; this flag alone tells them apart.
  studioModeOff_ = !scene;
  if (preview_ == scene) return;
  preview_ = std::move(scene);
  Renew(PictureOf::Preview);
}

void ThumbnailCache::ScenesAre(std::vector<std::string> scenes) {
  scenes_.emplace(std::make_move_iterator(scenes.begin()), std::make_move_iterator(scenes.end()));
  listAsked_.reset();
  std::erase_if(entries_, [&](const auto& item) {
    return item.first.of == PictureOf::Scene && !scenes_->contains(item.first.scene);
  });
  if (lastTile_ && !entries_.contains(*lastTile_)) lastTile_.reset();
}

// Forgetting first clears an earlier refusal, so the next ask starts a new entry that is due at
// once.
void ThumbnailCache::SceneCreated(const std::string& scene) {
  ForgetScene(scene);
  if (scenes_) scenes_->insert(scene);
}

void ThumbnailCache::SceneRemoved(const std::string& scene) {
  ForgetScene(scene);
  if (scenes_) scenes_->erase(scene);
}

void ThumbnailCache::SceneRenamed(const std::string& from, const std::string& to) {
  ForgetScene(from);
  ForgetScene(to);
  // The new name is listed only if the old one was.
  if (scenes_ && scenes_->erase(from)) scenes_->insert(to);
  // The same scene under a new name: the program picture still shows it.
  if (program_ == from) program_ = to;
  if (preview_ == from) preview_ = to;
}

void ThumbnailCache::ForgetScene(const std::string& scene) {
  std::erase_if(entries_, [&](const auto& item) {
    return item.first.of == PictureOf::Scene && item.first.scene == scene;
  });
  if (lastTile_ && lastTile_->scene == scene) lastTile_.reset();
}

void ThumbnailCache::SessionChanged() {
  program_.reset();
  preview_.reset();
  // Scenes made or removed while no session listened are known only from
  // the next session's list; pictures held meanwhile stay until then.
  scenes_.reset();
  studioModeOff_ = false;
  for (auto& [key, entry] : entries_) {
    // Without this, a shot the ended session never answered would block its entry until it was
    // forgotten. Setting dueNow also gives scenes marked missing another try.
    entry.inFlight = false;
    entry.dueNow = true;
  }
}

}  // namespace nuvra::server
