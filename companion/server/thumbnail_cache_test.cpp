#include "companion/server/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace nuvra::server {
namespace {

using std::chrono::milliseconds;
using Time = ThumbnailCache::Time;

const PictureKey kProgram{PictureOf::Program, "", 640};
const PictureKey kPreview{PictureOf::Preview, "", 640};
PictureKey Tile(const std::string& scene) { return {PictureOf::Scene, scene, 320}; }

// Pages that ask for a picture at their own pace, from `from` to `until`.
struct Asker {
  PictureKey key;
  Viewer viewer;
  milliseconds every;
  milliseconds from{0};
  milliseconds until{0};
};

// Runs the cache as the service does, on a made-up clock: asks at each
// asker's pace, screenshots whenever NextDue says so, each answered
// `latency` later with bytes that name the source and a counter.
struct Studio {
  Studio() { cache.ScenesAre({"Camera", "Interview", "Screen"}); }

  ThumbnailCache cache;
  Time start{};
  milliseconds latency{20};
  std::vector<Shot> shots;
  std::map<PictureOf, int> shotsOf;

  void Run(const std::vector<Asker>& askers, milliseconds until) {
    std::vector<Time> nextAsk;
    for (const Asker& asker : askers) nextAsk.push_back(start + asker.from);
    std::multimap<Time, Shot> landing;
    Time now = start;
    const Time end = start + until;
    while (now < end) {
      for (std::size_t i = 0; i < askers.size(); ++i) {
        if (nextAsk[i] <= now && nextAsk[i] < start + askers[i].until) {
          cache.Ask(askers[i].key, askers[i].viewer, now);
          nextAsk[i] += askers[i].every;
        }
      }
      while (!landing.empty() && landing.begin()->first <= now) {
        const Shot shot = landing.begin()->second;
        landing.erase(landing.begin());
        cache.Took(shot.key, shot.source, shot.source + " #" + std::to_string(shots.size()));
      }
      for (const Shot& shot : cache.Due(now)) {
        shots.push_back(shot);
        ++shotsOf[shot.key.of];
        landing.emplace(now + latency, shot);
      }
      Time next = end;
      if (const std::optional<Time> due = cache.NextDue(now)) next = std::min(next, *due);
      for (std::size_t i = 0; i < askers.size(); ++i) {
        if (nextAsk[i] < start + askers[i].until) next = std::min(next, nextAsk[i]);
      }
      if (!landing.empty()) next = std::min(next, landing.begin()->first);
      now = std::max(next, now + milliseconds(1));
    }
    start = end;
  }
};

// Three scene tiles and both monitors, the way one panel asks for them.
std::vector<Asker> Panel(milliseconds until, milliseconds offset = milliseconds(0)) {
  std::vector<Asker> out;
  int i = 0;
  for (const char* scene : {"Camera", "Interview", "Screen"}) {
    out.push_back(
        {Tile(scene), Viewer::Panel, milliseconds(1200), offset + milliseconds(400 * i++), until});
  }
  out.push_back({kProgram, Viewer::Panel, milliseconds(700), offset, until});
  out.push_back({kPreview, Viewer::Panel, milliseconds(700), offset, until});
  return out;
}

TEST(ThumbnailCache, RefreshesAtOnePanelsRatesWhateverTheNumberOfViewers) {
  struct Case {
    const char* name;
    int panels;
    int phones;
    int tiles, programs, previews;  // screenshots over 14 s, each ±1
  };
  // Tiles: one every 400 ms, the first picture of each scene included.
  // Monitors: every 700 ms, plus the first shot. A phone alone: every second.
  constexpr Case kCases[] = {
      {"one panel", 1, 0, 35, 1 + 20, 1 + 20},
      {"six panels and a phone", 6, 1, 35, 1 + 20, 1 + 20},
      {"a phone alone", 0, 1, 0, 1 + 14, 0},
      {"three phones", 0, 3, 0, 1 + 14, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Studio studio;
    studio.cache.ProgramIs("Camera");
    studio.cache.PreviewIs("Interview");
    std::vector<Asker> askers;
    for (int p = 0; p < c.panels; ++p) {
      for (const Asker& asker : Panel(milliseconds(14000), milliseconds(113 * p)))
        askers.push_back(asker);
    }
    for (int p = 0; p < c.phones; ++p) {
      askers.push_back(
          {kProgram, Viewer::Phone, milliseconds(1000), milliseconds(37 * p), milliseconds(14000)});
    }
    studio.Run(askers, milliseconds(14000));
    EXPECT_NEAR(studio.shotsOf[PictureOf::Scene], c.tiles, 1);
    EXPECT_NEAR(studio.shotsOf[PictureOf::Program], c.programs, 1);
    EXPECT_NEAR(studio.shotsOf[PictureOf::Preview], c.previews, 1);
  }
}

TEST(ThumbnailCache, TilesTakeTurnsAtTheirWidthAndQuality) {
  Studio studio;
  studio.Run(Panel(milliseconds(4000)), milliseconds(4000));
  std::vector<std::string> order;
  for (const Shot& shot : studio.shots) {
    if (shot.key.of != PictureOf::Scene) continue;
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.quality, 40);
    order.push_back(shot.source);
  }
  ASSERT_GE(order.size(), 9u);
  // The first round is each scene's first picture; then the rotation.
  const std::vector<std::string> rotation(order.begin() + 3, order.begin() + 9);
  EXPECT_EQ(rotation, (std::vector<std::string>{"Camera", "Interview", "Screen", "Camera",
                                                "Interview", "Screen"}));
}

TEST(ThumbnailCache, StopsAskingOBSTenSecondsAfterTheLastPageAsked) {
  Studio studio;
  studio.cache.ProgramIs("Camera");
  studio.Run(Panel(milliseconds(3000)), milliseconds(3000));
  const std::size_t whileAsked = studio.shots.size();
  studio.Run({}, milliseconds(10000));
  EXPECT_GT(studio.shots.size(), whileAsked) << "the pictures go on for a while";
  const std::size_t atTenSeconds = studio.shots.size();
  studio.Run({}, milliseconds(5000));
  EXPECT_EQ(studio.shots.size(), atTenSeconds);
  EXPECT_EQ(studio.cache.Size(), 0u) << "unasked pictures are dropped";
  EXPECT_FALSE(studio.cache.NextDue(studio.start).has_value());
  EXPECT_EQ(studio.cache.Held(kProgram), nullptr);
}

TEST(ThumbnailCache, SceneEventsDropPicturesThatNoLongerHold) {
  ThumbnailCache cache;
  const Time t0{};
  cache.ScenesAre({"Camera", "Screen"});
  cache.ProgramIs("Camera");
  cache.Ask(Tile("Camera"), Viewer::Panel, t0);
  cache.Ask(Tile("Screen"), Viewer::Panel, t0);
  cache.Ask(kProgram, Viewer::Panel, t0);
  for (const Shot& shot : cache.Due(t0))
    cache.Took(shot.key, shot.source, "jpeg of " + shot.source);
  ASSERT_NE(cache.Held(Tile("Camera")), nullptr);
  ASSERT_NE(cache.Held(Tile("Screen")), nullptr);

  cache.SceneRenamed("Camera", "Close-up");
  EXPECT_EQ(cache.Held(Tile("Camera")), nullptr);
  EXPECT_EQ(cache.Held(Tile("Close-up")), nullptr) << "asked for afresh under the new name";
  ASSERT_NE(cache.Held(kProgram), nullptr) << "the program still shows the renamed scene";
  EXPECT_EQ(cache.Held(kProgram)->jpeg, "jpeg of Camera");

  cache.SceneRemoved("Screen");
  EXPECT_EQ(cache.Held(Tile("Screen")), nullptr);
  EXPECT_EQ(cache.Missing(Tile("Screen")), "OBS has no scene of that name");
  EXPECT_EQ(cache.Missing(Tile("Close-up")), std::nullopt) << "the list follows the rename";

  // The renamed scene is what the program now asks for.
  const Time t1 = t0 + milliseconds(700);
  cache.Ask(kProgram, Viewer::Panel, t1);
  const std::vector<Shot> next = cache.Due(t1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].source, "Close-up");
}

TEST(ThumbnailCache, AProgramChangeIsShotAtOnceAndPicturesOfTheOldSceneAreDropped) {
  ThumbnailCache cache;
  Time now{};
  cache.ProgramIs("Camera");
  cache.Ask(kProgram, Viewer::Panel, now);
  std::vector<Shot> shots = cache.Due(now);
  ASSERT_EQ(shots.size(), 1u);
  const Shot old = shots[0];

  cache.Took(old.key, old.source, "jpeg of Camera");
  ASSERT_NE(cache.Held(kProgram), nullptr);
  now += milliseconds(100);
  cache.ProgramIs("Screen");
  EXPECT_EQ(cache.Held(kProgram), nullptr) << "pages wait for the new scene's picture";
  cache.Ask(kProgram, Viewer::Panel, now);
  shots = cache.Due(now);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].source, "Screen");
  // A shot of the old scene that was still on its way is not kept.
  cache.ProgramIs("Interview");
  cache.Took(shots[0].key, shots[0].source, "jpeg of Screen");
  EXPECT_EQ(cache.Held(kProgram), nullptr);
  EXPECT_EQ(cache.NextDue(now), now);
  shots = cache.Due(now);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].source, "Interview");
}

TEST(ThumbnailCache, ASlowOBSGetsNoQueue) {
  ThumbnailCache cache;
  Time now{};
  cache.ScenesAre({"Camera"});
  cache.ProgramIs("Camera");
  int asked = 0;
  // OBS never answers: each picture stays in flight, so it is asked for once.
  for (int i = 0; i < 50; ++i, now += milliseconds(100)) {
    cache.Ask(kProgram, Viewer::Panel, now);
    cache.Ask(Tile("Camera"), Viewer::Panel, now);
    asked += static_cast<int>(cache.Due(now).size());
  }
  EXPECT_EQ(asked, 2);
}

TEST(ThumbnailCache, KeepsEntriesOnlyForScenesOBSLists) {
  ThumbnailCache cache;
  const Time now{};
  // Before OBS's list comes, an ask keeps the link wanted and nothing more.
  EXPECT_EQ(cache.Ask(Tile("Camera"), Viewer::Panel, now), nullptr);
  EXPECT_TRUE(cache.Pending(Tile("Camera")));
  EXPECT_TRUE(cache.Wanted());
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(cache.NextDue(now), now + ThumbnailCache::kForgetAfter);
  EXPECT_TRUE(cache.Due(now + ThumbnailCache::kForgetAfter).empty());
  EXPECT_FALSE(cache.Wanted()) << "an ask the list never answered is let go with the rest";

  cache.ScenesAre({"Camera", "Screen"});
  for (int i = 0; i < 10000; ++i) {
    cache.Ask(Tile("Camera #" + std::to_string(i)), Viewer::Panel, now);
  }
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_FALSE(cache.Wanted());
  EXPECT_EQ(cache.Missing(Tile("Camera #1")), "OBS has no scene of that name");
  EXPECT_FALSE(cache.Pending(Tile("Camera #1")));
  EXPECT_TRUE(cache.Due(now).empty());

  // One entry per listed scene and width, however often it is asked.
  for (int i = 0; i < 100; ++i) cache.Ask(Tile("Camera"), Viewer::Panel, now);
  cache.Ask({PictureOf::Scene, "Camera", 640}, Viewer::Panel, now);
  EXPECT_EQ(cache.Size(), 2u);

  // A scene OBS makes is listed from then on; one it removes is not.
  cache.SceneCreated("Nope");
  cache.Ask(Tile("Nope"), Viewer::Panel, now);
  EXPECT_EQ(cache.Missing(Tile("Nope")), std::nullopt);
  EXPECT_EQ(cache.Due(now).size(), 3u);
  cache.SceneRemoved("Nope");
  EXPECT_EQ(cache.Missing(Tile("Nope")), "OBS has no scene of that name");
  EXPECT_EQ(cache.Size(), 2u);

  // A new session lists afresh: a scene gone meanwhile loses its entry.
  cache.SessionChanged();
  EXPECT_TRUE(cache.Pending(Tile("Screen")));
  cache.ScenesAre({"Screen"});
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(ThumbnailCache, AListedSceneOBSStillRefusesIsMissingUntilOBSMakesItAgain) {
  ThumbnailCache cache;
  const Time now{};
  cache.ScenesAre({"Nope"});
  cache.Ask(Tile("Nope"), Viewer::Panel, now);
  const std::vector<Shot> shots = cache.Due(now);
  ASSERT_EQ(shots.size(), 1u);
  cache.Failed(shots[0].key, true);
  EXPECT_EQ(cache.Missing(Tile("Nope")), "OBS has no scene of that name");
  EXPECT_EQ(cache.Held(Tile("Nope")), nullptr);
  EXPECT_EQ(cache.NextDue(now), now + ThumbnailCache::kForgetAfter)
      << "a missing scene costs no screenshots, only its forgetting";
  EXPECT_TRUE(cache.Due(now + milliseconds(1200)).empty());
  cache.SceneCreated("Nope");
  cache.Ask(Tile("Nope"), Viewer::Panel, now + milliseconds(1300));
  EXPECT_EQ(cache.Missing(Tile("Nope")), std::nullopt);
  EXPECT_EQ(cache.Due(now + milliseconds(1300)).size(), 1u);
}

// Whatever pages ask and however OBS's scenes change, each kind of picture
// costs OBS at most its budget: a burst's worth at once, then one per step.
TEST(ThumbnailCache, EveryScreenshotOfAKindSpendsFromOneBudget) {
  struct Case {
    const char* name;
    PictureOf of;
    int most;  // screenshots of that kind over 3 s
  };
  // 3 s at one per step, plus the burst of 1 s.
  constexpr Case kCases[] = {
      {"first pictures of 200 scenes", PictureOf::Scene, 30 + 10},
      {"a programme that changes every 10 ms", PictureOf::Program, 15 + 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ThumbnailCache cache;
    std::vector<std::string> scenes;
    for (int i = 0; i < 200; ++i) scenes.push_back("Scene " + std::to_string(i));
    cache.ScenesAre(scenes);
    std::vector<PictureKey> keys;
    if (c.of == PictureOf::Scene) {
      for (const std::string& scene : scenes) keys.push_back(Tile(scene));
    } else {
      keys = {kProgram, {PictureOf::Program, "", 320}};
    }
    // OBS answers at once, so only the budget holds the screenshots back.
    int shots = 0;
    for (Time now{}; now < Time{} + milliseconds(3000); now += milliseconds(1)) {
      const auto ms = (now - Time{}) / milliseconds(1);
      if (c.of == PictureOf::Program && ms % 10 == 0) cache.ProgramIs(scenes[ms / 10 % 2]);
      if (ms % 50 == 0) {
        for (const PictureKey& key : keys) cache.Ask(key, Viewer::Panel, now);
      }
      for (const Shot& shot : cache.Due(now)) {
        shots += shot.key.of == c.of;
        cache.Took(shot.key, shot.source, "jpeg");
      }
    }
    EXPECT_LE(shots, c.most);
    EXPECT_GE(shots, c.most - 6) << "and the budget is spent";
  }
}

TEST(ThumbnailCache, OutputsWaitForOBSToSayWhatTheyShow) {
  ThumbnailCache cache;
  Time now{};
  cache.Ask(kProgram, Viewer::Panel, now);
  cache.Ask(kPreview, Viewer::Panel, now);
  EXPECT_TRUE(cache.Due(now).empty());
  cache.ProgramIs("Camera");
  cache.PreviewIs(std::nullopt);  // studio mode off
  const std::vector<Shot> shots = cache.Due(now);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].key, kProgram);
  cache.Took(shots[0].key, shots[0].source, "jpeg");
  cache.SessionChanged();
  now += milliseconds(800);
  cache.Ask(kProgram, Viewer::Panel, now);
  EXPECT_TRUE(cache.Due(now).empty()) << "no screenshot while OBS is away";
  EXPECT_NE(cache.Held(kProgram), nullptr) << "the last picture stays meanwhile";
}

TEST(PictureTag, FollowsTheBytes) {
  EXPECT_EQ(PictureTag("abc"), PictureTag("abc"));
  EXPECT_NE(PictureTag("abc"), PictureTag("abd"));
  EXPECT_NE(PictureTag(""), PictureTag(std::string(1, '\0')));
  EXPECT_TRUE(PictureTag("abc").starts_with('"') && PictureTag("abc").ends_with('"'));
}

}  // namespace
}  // namespace nuvra::server
