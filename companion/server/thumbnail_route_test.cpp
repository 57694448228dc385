/*
 * Tests the route from the bare query up to a served request. ParseThumbnailQuery and
 * ThumbnailResponse are first called directly, with tables of queries and tags. The fixture then
 * sends whole requests through Handler to a real ThumbnailService, whose screenshots come from a
 * scripted callback instead of OBS. The callback numbers its pictures and records what it was
 * asked for, so a test can tell a shared picture from a new one and show that a refused request
 * took none. Nothing runs until a test drives the io_context, so a test sets up the scenes first
 * and then pumps until its future is ready.
 */
#include "companion/server/thumbnail_route.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>

#include "companion/server/routes.h"

namespace nuvra::server {
namespace {

namespace net = boost::asio;

// A table of queries, each with the picture it must name or the message and status it must be
// refused with. A row that gives only a query and an error expects 400 and leaves key and viewer
// unused.
TEST(ParseThumbnailQuery, NamesOnePictureAtAnOfferedWidth) {
  struct Case {
    const char* query;
    const char* error;  // nullptr: parsed
    PictureKey key = {};
    Viewer viewer = Viewer::Panel;
    http::status status = http::status::bad_request;
  };
  // Exactly at the limit: SceneNameFault refuses only sizes above kMaxSceneName, so 512 bytes pass
  // and the 513 in tooLong do not.
  const std::string longest(kMaxSceneName, 'x');
  // The longest value the check before decoding lets through: 256 times "%C3%A9" is 1536
  // characters, which is 3 * 512, and decodes to 512 bytes.
  const std::string longestEscaped = [] {
    std::string out;
    for (std::size_t i = 0; i < kMaxSceneName / 2; ++i) out += "%C3%A9";  // é, two bytes
    return out;
  }();
  // The two too-long names are caught at different places. This one is 513 raw characters, well
  // under 1536, so it is decoded and then refused by SceneNameFault.
  const std::string tooLong = "scene=" + longest + "y&width=320";
  // Three more characters make 1539, over 1536, so this one is refused before it is decoded.
  const std::string tooLongEscaped = "scene=" + longestEscaped + "%20&width=320";
  // The long value belongs to "x", which has no slot, so the parser skips it ahead of the length
  // check. The same length under "scene" is refused.
  const std::string endless = "scene=A&x=" + std::string(64 * 1024, 'x') + "&width=320";
  const std::string endlessName = "scene=" + std::string(64 * 1024, 'x') + "&width=320";
  const std::string atLimit = "scene=" + longest + "&width=320";
  const std::string atLimitEscaped = "scene=" + longestEscaped + "&width=320";
  // The route keeps its messages in an unnamed namespace, so they are spelled out again here, and
  // a change of wording there fails this test.
  constexpr const char* kLong = "Scene names are at most 512 bytes long";
  constexpr const char* kControl = "Scene names hold no control characters";
  constexpr const char* kUtf8 = "Scene names are UTF-8";
  std::string accents;
  for (std::size_t i = 0; i < kMaxSceneName / 2; ++i) accents += "\xC3\xA9";
  // The rows keep bare pointers into the strings built above, so those strings must stay alive and
  // unchanged until the loop is done.
  const Case kCases[] = {
      {"scene=Camera&width=320", nullptr, {PictureOf::Scene, "Camera", 320}},
      // Form encoding, as URLSearchParams writes it.
      {"scene=Two+Shot%20%26%20%22Q%22&width=640",
       nullptr,
       {PictureOf::Scene, "Two Shot & \"Q\"", 640}},
      {"output=program&width=640", nullptr, {PictureOf::Program, "", 640}},
      {"output=preview&width=320", nullptr, {PictureOf::Preview, "", 320}},
      {"output=program&width=640&for=phone", nullptr, {PictureOf::Program, "", 640}, Viewer::Phone},
      // Other members, such as a page's own counter, play no part.
      {"width=320&n=7&scene=A", nullptr, {PictureOf::Scene, "A", 320}},
      // Only the offered widths: no page makes OBS draw any other size.
      {"scene=A&width=500", "Thumbnails come 320 or 640 pixels wide"},
      {"scene=A&width=3200", "Thumbnails come 320 or 640 pixels wide"},
      {"scene=A&width=320px", "Thumbnails come 320 or 640 pixels wide"},
      {"scene=A&width=", "Thumbnails come 320 or 640 pixels wide"},
      {"scene=A", "Thumbnails come 320 or 640 pixels wide"},
      {"output=multiview&width=640", "Ask for one scene=NAME or output=program|preview"},
      {"scene=A&output=program&width=640", "Ask for one scene=NAME or output=program|preview"},
      {"scene=&width=320", "Ask for one scene=NAME or output=program|preview"},
      {"width=320", "Ask for one scene=NAME or output=program|preview"},
      {"scene=%zz&width=320", "Malformed query"},
      {"output=program&width=640&for=tablet", "The only viewer named is for=phone"},
      // Names are bounded in bytes, decoded: 512 is the most, whatever the escapes.
      {atLimit.c_str(), nullptr, {PictureOf::Scene, longest, 320}},
      {atLimitEscaped.c_str(), nullptr, {PictureOf::Scene, accents, 320}},
      {tooLong.c_str(), kLong, {}, Viewer::Panel, http::status::uri_too_long},
      {tooLongEscaped.c_str(), kLong, {}, Viewer::Panel, http::status::uri_too_long},
      {endlessName.c_str(), kLong, {}, Viewer::Panel, http::status::uri_too_long},
      // A member nobody reads is skipped, however long.
      {endless.c_str(), nullptr, {PictureOf::Scene, "A", 320}},
      // OBS stops a name at NUL: "A\0x" would be scene A under a new key.
      {"scene=A%00x&width=320", kControl},
      {"scene=A%0Ax&width=320", kControl},
      {"scene=A%1Fx&width=320", kControl},
      {"scene=A%7Fx&width=320", kControl},
      {"scene=A%C2%85x&width=320", kControl},  // NEL, a C1 control
      {"scene=Caf%C3%A9+%F0%9F%8E%A5&width=320",
       nullptr,
       {PictureOf::Scene, "Caf\xC3\xA9 \xF0\x9F\x8E\xA5", 320}},
      // OBS closes its session on a name that is not UTF-8.
      {"scene=%FF&width=320", kUtf8},
      {"scene=A%C3&width=320", kUtf8},          // cut short
      {"scene=%C0%AF&width=320", kUtf8},        // overlong "/"
      {"scene=%ED%A0%80&width=320", kUtf8},     // a surrogate
      {"scene=%F4%90%80%80&width=320", kUtf8},  // past U+10FFFF
      {"scene=%80&width=320", kUtf8},           // a lone continuation
  };
  for (const Case& c : kCases) {
    // Cut to 80 characters because some of the queries are over 64 KiB long and would flood a
    // failure report.
    SCOPED_TRACE(std::string(c.query).substr(0, 80));
    const auto parsed = ParseThumbnailQuery(c.query);
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<ThumbnailRefusal>(parsed));
      EXPECT_EQ(std::get<ThumbnailRefusal>(parsed).message, c.error);
      EXPECT_EQ(std::get<ThumbnailRefusal>(parsed).status, c.status);
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, which is exactly when the
    // variant holds a refusal. Evaluated on success, std::get would throw.
    ASSERT_TRUE(std::holds_alternative<ThumbnailQuery>(parsed))
        << std::get<ThumbnailRefusal>(parsed).message;
    EXPECT_EQ(std::get<ThumbnailQuery>(parsed).key, c.key);
    EXPECT_EQ(std::get<ThumbnailQuery>(parsed).viewer, c.viewer);
  }
}

// If-None-Match decides between 200 and 304, whether it holds one tag or a list. The tag must
// equal the current picture's, so one made from older bytes gets the full picture again.
TEST(ThumbnailResponse, RevalidatesWithTheStrongTag) {
  // These bytes need not be a real JPEG: ThumbnailResponse copies them into the body without
  // looking inside.
  auto picture =
      std::make_shared<const Picture>(Picture{"\xFF\xD8jpeg", PictureTag("\xFF\xD8jpeg")});
  struct Case {
    const char* name;
    std::string ifNoneMatch;
    http::status status;
  };
  const Case kCases[] = {
      {"first load", "", http::status::ok},
      {"the page's cached copy", picture->etag, http::status::not_modified},
      {"a list holding it", "\"old\", " + picture->etag, http::status::not_modified},
      {"a picture since replaced", PictureTag("older"), http::status::ok},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // 11 is how Beast writes HTTP/1.1.
    Request request(http::verb::get, "/api/thumbnail?scene=A&width=320", 11);
    if (!c.ifNoneMatch.empty()) request.set(http::field::if_none_match, c.ifNoneMatch);
    const Response response = ThumbnailResponse(request, {picture, std::nullopt});
    EXPECT_EQ(response.result(), c.status);
    // The tag and "no-cache" are expected on a 304 as well as a 200: the response sets both before
    // it looks at whether the picture is unchanged.
    EXPECT_EQ(response[http::field::etag], picture->etag);
    EXPECT_EQ(response[http::field::cache_control], "no-cache");
    if (c.status == http::status::ok) {
      EXPECT_EQ(response[http::field::content_type], "image/jpeg");
      EXPECT_EQ(response.body(), picture->jpeg);
    } else {
      EXPECT_TRUE(response.body().empty());
    }
  }
}

// With no picture, a reason in the answer gives 404 with that text, and no reason gives 503,
// meaning ask again later. The bodies end in a newline that is not part of the message.
TEST(ThumbnailResponse, SaysWhyThereIsNoPicture) {
  const Request request(http::verb::get, "/api/thumbnail?scene=A&width=320", 11);
  const Response missing = ThumbnailResponse(request, {nullptr, "OBS has no scene of that name"});
  EXPECT_EQ(missing.result(), http::status::not_found);
  EXPECT_EQ(missing.body(), "OBS has no scene of that name\n");
  const Response none = ThumbnailResponse(request, {nullptr, std::nullopt});
  EXPECT_EQ(none.result(), http::status::service_unavailable);
  EXPECT_EQ(none.body(), "No picture from OBS yet\n");
  // Reading a field that is not set gives an empty string, so this checks that the 503 carries no
  // Cache-Control.
  EXPECT_EQ(none[http::field::cache_control], "");
}

// A connection whose device OBS has, or has not, let in through the relay.
class DeviceConnection : public ConnectionControl {
 public:
  // Only loggedIn varies: MaySeePictures asks CallerLoggedIn for peers that are not loopback. The
  // other overrides give fixed answers that stand in nobody's way.
  explicit DeviceConnection(bool loggedIn) : loggedIn_(loggedIn) {}
  bool HoldDescriptor() override { return true; }
  bool BeginRelay() override { return true; }
  void RelayIdentified() override {}
  bool CallerLoggedIn() override { return loggedIn_; }

 private:
  const bool loggedIn_;
};

// The route with the service behind it, and a scripted OBS that answers
// every screenshot with the scene's name and a counter, and refuses "Gone".
class ThumbnailRoute : public ::testing::Test {
 protected:
  // The callback answers before it returns, and records the shot before counting, so the first
  // picture is "#1". "Gone" is listed along with the others, so a request for it gets past the
  // unlisted check and reaches the callback's refusal.
  void SetUp() override {
    service = ThumbnailService::Start(io.get_executor(), [this](const Shot& shot, auto done) {
      shots.push_back(shot);
      if (shot.source == "Gone") return done(ShotOutcome{std::nullopt, true});
      done(ShotOutcome{shot.source + " #" + std::to_string(shots.size()), false});
    });
    Options options;
    options.LANAddrs = [] { return std::vector<std::string>{}; };
    options.thumbnails = service;
    route = Handler(options);
    service->ScenesAre({"Camera", "Interview", "Gone"});
  }
  // The callback holds `this` and writes to shots, so the service is stopped and its remaining
  // work is given up to 50 ms while the fixture still exists.
  void TearDown() override {
    service->Stop();
    io.run_for(std::chrono::milliseconds(50));
  }

  // From `peer`, whose device is logged in to OBS through the relay unless
  // told otherwise, naming this computer's address in Host as a browser would.
  Response Get(const std::string& target, const std::string& peer,
               const std::string& ifNoneMatch = {}, bool loggedIn = true) {
    Request request(http::verb::get, target, 11);
    // A loopback peer gets a loopback Host, since MaySeePictures judges such callers by IsLoopback
    // alone. A test that needs the two to disagree builds its own request and calls Send.
    const bool local = net::ip::make_address(peer).is_loopback();
    request.set(http::field::host, local ? "127.0.0.1:8088" : "192.168.1.20:8088");
    if (!ifNoneMatch.empty()) request.set(http::field::if_none_match, ifNoneMatch);
    return Send(request, peer, loggedIn);
  }

  Response Send(const Request& request, const std::string& peer, bool loggedIn) {
    // HandleThumbnail takes this by reference and reads in.request again after waiting for the
    // picture, so it must live until the answer is ready. The loop below ends before it goes out
    // of scope.
    const Incoming in{request, tcp::endpoint(net::ip::make_address(peer), 50123),
                      std::make_shared<DeviceConnection>(loggedIn)};
    auto answer = net::co_spawn(io, route(in), net::use_future);
    // An io_context that ran out of work in an earlier request stays stopped, and run_one would
    // then return at once without doing anything, leaving the loop below spinning.
    io.restart();
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    return std::get<Response>(answer.get());
  }

  // Declared first so that it is destroyed last, after the service and the route that use it.
  net::io_context io;
  std::shared_ptr<ThumbnailService> service;
  // What the service asked OBS for, in order. Its size is the number in the latest picture's body
  // and the proof of how many screenshots a test caused.
  std::vector<Shot> shots;
  Route route;
};

TEST_F(ThumbnailRoute, AnswersCallersOnOtherComputersWithTheSharedPicture) {
  const Response first = Get("/api/thumbnail?scene=Camera&width=320", "192.168.1.30");
  ASSERT_EQ(first.result(), http::status::ok) << first.body();
  EXPECT_EQ(first.body(), "Camera #1") << "the first ask waits for the first picture";
  // A second viewer, on this computer, gets the same picture without a new screenshot.
  const Response second = Get("/api/thumbnail?scene=Camera&width=320", "127.0.0.1");
  // A new screenshot would have read "Camera #2".
  EXPECT_EQ(second.body(), "Camera #1");
  EXPECT_EQ(second[http::field::etag], first[http::field::etag]);
  const Response again =
      Get("/api/thumbnail?scene=Camera&width=320", "10.0.0.9", first[http::field::etag]);
  EXPECT_EQ(again.result(), http::status::not_modified);
  EXPECT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].width, 320);
}

// The last target asks for a width that is not offered, yet gets 403 and not 400: the right to see
// pictures is checked before the query is parsed.
TEST_F(ThumbnailRoute, ShowsNothingToADeviceOBSHasNotLetIn) {
  for (const char* target :
       {"/api/thumbnail?scene=Camera&width=320", "/api/thumbnail?output=program&width=640",
        "/api/thumbnail?scene=Camera&width=1920"}) {
    const Response refused = Get(target, "192.168.1.30", {}, /*loggedIn=*/false);
    EXPECT_EQ(refused.result(), http::status::forbidden) << target;
    EXPECT_EQ(refused.body(), "Pictures are for devices connected to OBS through Nuvra Live\n");
  }
  // This computer needs no login of its own, but a page there whose Host
  // is some site's name may not borrow the panel's.
  EXPECT_EQ(Get("/api/thumbnail?scene=Camera&width=320", "127.0.0.1", {}, false).result(),
            http::status::ok);
  // Sent directly because Get would write a matching Host. The device counts as logged in, which
  // shows that a login does not make up for a foreign Host on a loopback address.
  Request rebound(http::verb::get, "/api/thumbnail?scene=Camera&width=320", 11);
  rebound.set(http::field::host, "rebound.example:8088");
  EXPECT_EQ(Send(rebound, "127.0.0.1", /*loggedIn=*/true).result(), http::status::forbidden);
  // The one shot is from the loopback request that was let in.
  EXPECT_EQ(shots.size(), 1u);
}

TEST_F(ThumbnailRoute, RefusesOtherWidthsWithoutAskingOBS) {
  const Response response = Get("/api/thumbnail?scene=Camera&width=1920", "192.168.1.30");
  EXPECT_EQ(response.result(), http::status::bad_request);
  EXPECT_EQ(response.body(), "Thumbnails come 320 or 640 pixels wide\n");
  // Leaves time for a screenshot queued behind the answer to show up before shots is checked.
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(shots.empty());
}

// Two ways to a 404: a listed scene whose screenshot OBS refuses, which costs one shot, and a
// preview that does not exist, which costs none. The final count of 1 tells them apart.
TEST_F(ThumbnailRoute, AnswersNotFoundForPicturesOBSCannotGive) {
  const Response gone = Get("/api/thumbnail?scene=Gone&width=320", "127.0.0.1");
  EXPECT_EQ(gone.result(), http::status::not_found);
  EXPECT_EQ(gone.body(), "OBS has no scene of that name\n");
  service->PreviewIs(std::nullopt);
  const Response preview = Get("/api/thumbnail?output=preview&width=640", "127.0.0.1");
  EXPECT_EQ(preview.result(), http::status::not_found);
  EXPECT_EQ(preview.body(), "Studio mode is off: there is no preview\n");
  EXPECT_EQ(shots.size(), 1u);
}

TEST_F(ThumbnailRoute, AnswersNamesOBSDoesNotListWithoutAskingOrKeepingAnything) {
  // 500 bytes is a valid length, so the name passes the parser and it is the scene list that turns
  // it down, before Ask is called.
  const std::string unknown = "/api/thumbnail?scene=" + std::string(500, 'u') + "&width=320";
  for (int i = 0; i < 3; ++i) {
    const Response response = Get(unknown, "127.0.0.1");
    EXPECT_EQ(response.result(), http::status::not_found);
    EXPECT_EQ(response.body(), "OBS has no scene of that name\n");
  }
  const Response tooLong =
      Get("/api/thumbnail?scene=" + std::string(513, 'u') + "&width=320", "127.0.0.1");
  EXPECT_EQ(tooLong.result(), http::status::uri_too_long);
  // Decodes to "Camera", a NUL and "1". The control character check refuses it with 400, although
  // "Camera" itself is listed.
  const Response aliased = Get("/api/thumbnail?scene=Camera%00%31&width=320", "127.0.0.1");
  EXPECT_EQ(aliased.result(), http::status::bad_request);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(shots.empty());
}

TEST_F(ThumbnailRoute, ASceneAskedBeforeOBSListsItsScenesWaitsForTheList) {
  // Undoes the list SetUp gave, so the service no longer knows which scenes exist. An unknown list
  // must not be taken for an empty one, or the request would get 404.
  service->SessionChanged();
  Request request(http::verb::get, "/api/thumbnail?scene=Interview&width=320", 11);
  request.set(http::field::host, "127.0.0.1:8088");
  const Incoming in{request, tcp::endpoint(net::ip::make_address("127.0.0.1"), 50123),
                    std::make_shared<DeviceConnection>(true)};
  // Get is no use here, as it pumps until the answer is ready, and this answer waits for the
  // ScenesAre call further down.
  auto answer = net::co_spawn(io, route(in), net::use_future);
  io.restart();
  io.run_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(shots.empty()) << "nothing is shot before OBS lists the scene";
  service->ScenesAre({"Interview"});
  while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  const Response response = std::get<Response>(answer.get());
  EXPECT_EQ(response.result(), http::status::ok) << response.body();
  EXPECT_EQ(response.body(), "Interview #1");
}

TEST_F(ThumbnailRoute, ProgramWaitsForOBSToSayWhatIsOnAir) {
  // A program query carries no scene name, so the shot's source has to come from this call.
  service->ProgramIs("Interview");
  const Response response = Get("/api/thumbnail?output=program&width=640", "127.0.0.1");
  ASSERT_EQ(response.result(), http::status::ok) << response.body();
  EXPECT_EQ(response.body(), "Interview #1");
  ASSERT_EQ(shots.size(), 1u);
  // The quality follows from the width: 640 pixels goes with 50.
  EXPECT_EQ(shots[0].quality, 50);
}

TEST(ThumbnailService, AnswersAtOnceOnceTooManyAsksWait) {
  net::io_context io;
  // An OBS that never answers: every ask would sit out its whole wait.
  auto service = ThumbnailService::Start(io.get_executor(), [](const Shot&, auto) {});
  service->ScenesAre({"Camera"});
  std::vector<std::future<ThumbnailAnswer>> answers;
  // The <= makes one ask more than kMostWaiting, so exactly one finds the waiting places full.
  for (std::size_t i = 0; i <= ThumbnailService::kMostWaiting; ++i) {
    answers.push_back(net::co_spawn(
        io, service->Ask({PictureOf::Scene, "Camera", 320}, Viewer::Panel), net::use_future));
  }
  io.run_for(std::chrono::milliseconds(100));
  const auto ready = std::count_if(answers.begin(), answers.end(), [](auto& answer) {
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_EQ(ready, 1) << "only the ask beyond the limit is answered, with no picture";
  // Stopping must release the asks still waiting, with no picture. Otherwise get() in the loop
  // below would block for good, as nothing runs the io_context by then.
  service->Stop();
  io.run_for(std::chrono::milliseconds(100));
  for (auto& answer : answers) EXPECT_EQ(answer.get().picture, nullptr);
}

}  // namespace
}  // namespace nuvra::server
