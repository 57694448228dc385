/*
 * Drives the request checks and the handlers with hand-built requests, without a socket or a
 * running server. A RequestFixture describes one request, Call turns it into a request object and
 * lends it out as an Incoming with a chosen peer, and TestOptions supplies fixed answers for the
 * handlers. The table tests name each row with SCOPED_TRACE, since a failure inside the loop would
 * not otherwise say which row broke. Handler bodies are compared as whole text, so key order,
 * escaping and the final newline are pinned as well.
 */
#include "companion/server/api.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

namespace nuvra::server {
namespace {

constexpr const char* kLocalPeer = "127.0.0.1";
// The port agrees with the one in TestOptions and the one passed to OriginIsOwn.
constexpr const char* kLocalHost = "127.0.0.1:8088";

// The defaults describe a local GET of "/" without an Origin, so a test sets only what it is
// about. The HandleAction test fills the fields by position, so reordering them means changing its
// helper as well.
struct RequestFixture {
  std::string peer = kLocalPeer;
  std::string host = kLocalHost;
  std::string origin;  // no header when empty
  http::verb method = http::verb::get;
  std::string target = "/";
};

// Keeps the request alive beside the Incoming that refers to it.
struct Call {
  // 11 stands for HTTP/1.1. An empty host or origin leaves the header out altogether, and the
  // checks then read an empty value for it.
  explicit Call(const RequestFixture& f) : request(f.method, f.target, 11) {
    if (!f.host.empty()) request.set(http::field::host, f.host);
    if (!f.origin.empty()) request.set(http::field::origin, f.origin);
  }
  // The peer is given per call, so one request can be judged from different computers. The port
  // 50123 does not affect the results, as the checks read only the peer's address. The Call has to
  // outlive the Incoming returned here.
  Incoming In(const std::string& peer) const {
    return Incoming{request, tcp::endpoint(boost::asio::ip::make_address(peer), 50123)};
  }
  Request request;
};

// The password holds a space and a slash because the two outputs treat them differently: the phone
// link must encode them, as "s3cret+pass%2Fword", while a plain JSON string keeps the space and
// slash as they are.
Options TestOptions() {
  Options options;
  options.OBSPassword = "s3cret pass/word";
  options.Port = 8088;
  // Two addresses show that the phone link takes the first while panelUrls lists both, in order.
  options.LANAddrs = [] { return std::vector<std::string>{"192.168.1.20", "10.0.0.5"}; };
  options.Status = [] {
    Status status;
    status.Version = "1.0.0";
    status.OBSFound = true;
    status.OBSPath = "/usr/bin/obs";
    status.OBSRunning = true;
    status.RestartOBS = false;
    status.ConfigPath = "/home/u/.config/obs-studio/plugin_config/obs-websocket/config.json";
    status.Platform = "linux";
    return status;
  };
  return options;
}

TEST(IsLoopback, NeedsLoopbackPeerAndLoopbackHostName) {
  struct Case {
    const char* peer;
    const char* host;
    bool local;
  };
  constexpr Case kCases[] = {
      {"127.0.0.1", "127.0.0.1:8088", true},
      {"127.0.0.1", "localhost:8088", true},
      {"127.0.0.1", "LocalHost", true},
      {"127.9.8.7", "127.0.0.1", true},
      {"::1", "[::1]:8088", true},
      {"::1", "localhost:8088", true},
      {"::ffff:127.0.0.1", "127.0.0.1:8088", true},
      {"127.0.0.1", "[::ffff:127.0.0.1]:8088", true},
      // Other computers, whatever they name.
      {"192.168.1.30", "127.0.0.1:8088", false},
      {"::ffff:192.168.1.30", "localhost:8088", false},
      {"fe80::1", "[::1]:8088", false},
      // Loopback peers whose Host could have been rebound by DNS, or is malformed.
      {"127.0.0.1", "rebind.example:8088", false},
      {"127.0.0.1", "localhost.rebind.example", false},
      {"127.0.0.1", "127.0.0.1.rebind.example", false},
      {"127.0.0.1", "192.168.1.20:8088", false},
      {"127.0.0.1", "", false},
      {"127.0.0.1", "127.0.0.1:80x", false},
      {"127.0.0.1", "127.0.0.1:", false},
      {"127.0.0.1", "[::1", false},
      {"127.0.0.1", "::1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.peer) + " Host " + c.host);
    RequestFixture f;
    f.host = c.host;
    Call call(f);
    EXPECT_EQ(IsLoopback(call.In(c.peer)), c.local);
  }
}

// Host keeps its loopback default, so the peer alone decides. A false result shows that a claim in
// a forwarding header does not replace the peer's address.
TEST(IsLoopback, IgnoresForwardingHeaders) {
  Call call(RequestFixture{});
  call.request.set("X-Forwarded-For", "127.0.0.1");
  call.request.set(http::field::forwarded, "for=127.0.0.1");
  EXPECT_FALSE(IsLoopback(call.In("192.168.1.30")));
}

TEST(sameOrigin, ComparesOriginHostWithHostHeaderExactly) {
  struct Case {
    const char* origin;
    const char* host;
    bool same;
  };
  constexpr Case kCases[] = {
      {"", "127.0.0.1:8088", true},
      {"http://127.0.0.1:8088", "127.0.0.1:8088", true},
      {"http://127.0.0.1:8088/panel/", "127.0.0.1:8088", true},
      {"http://[::1]:8088", "[::1]:8088", true},
      {"null", "127.0.0.1:8088", false},
      {"http://localhost:8088", "127.0.0.1:8088", false},
      {"http://LOCALHOST:8088", "localhost:8088", false},
      {"http://127.0.0.1", "127.0.0.1:8088", false},
      {"http://evil.example", "127.0.0.1:8088", false},
      {"127.0.0.1:8088", "127.0.0.1:8088", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("Origin ") + c.origin + " Host " + c.host);
    RequestFixture f;
    f.origin = c.origin;
    f.host = c.host;
    Call call(f);
    EXPECT_EQ(sameOrigin(call.In(kLocalPeer)), c.same);
  }
}

TEST(HostIsThisComputer, TakesIPLiteralsLocalhostAndOwnNamesOnly) {
  const std::vector<std::string> names = {"studio", "studio.local"};
  struct Case {
    const char* host;
    bool ours;
  };
  constexpr Case kCases[] = {
      {"127.0.0.1:8088", true},
      {"192.168.1.20:8088", true},
      {"192.168.1.20", true},
      {"[::1]:8088", true},
      {"[fd00::7]", true},
      {"localhost:8088", true},
      {"LOCALHOST", true},
      {"studio:8088", true},
      {"Studio.Local:8088", true},
      // Names a DNS server of someone else's can point here.
      {"rebind.evil.example", false},
      {"rebind.evil.example:8088", false},
      {"studio.evil.example", false},
      {"localhost.evil.example", false},
      {"192.168.1.20.evil.example", false},
      {"", false},
      {"192.168.1.20:80x", false},
      {"[::1", false},
      {"[nonsense]", false},
      {"::1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("Host ") + c.host);
    RequestFixture f;
    f.host = c.host;
    Call call(f);
    EXPECT_EQ(HostIsThisComputer(call.In("192.168.1.30"), names), c.ours);
  }
}

TEST(OriginIsOwn, TakesNoOriginItsOwnAndThisComputersPanelUnderAnotherLoopbackName) {
  struct Case {
    const char* peer;
    const char* host;
    const char* origin;
    bool own;
  };
  constexpr Case kCases[] = {
      {"127.0.0.1", "127.0.0.1:8088", "", true},
      {"127.0.0.1", "127.0.0.1:8088", "http://127.0.0.1:8088", true},
      {"192.168.1.30", "192.168.1.20:8088", "http://192.168.1.20:8088", true},
      // The panel opened at localhost reaches OBS at 127.0.0.1.
      {"127.0.0.1", "127.0.0.1:8088", "http://localhost:8088", true},
      {"::1", "[::1]:8088", "http://127.0.0.1:8088", true},
      // Pages of other sites, wherever the browser runs.
      {"127.0.0.1", "127.0.0.1:8088", "http://evil.example", false},
      {"127.0.0.1", "127.0.0.1:8088", "https://evil.example:8088", false},
      {"127.0.0.1", "127.0.0.1:8088", "null", false},
      {"127.0.0.1", "127.0.0.1:8088", "http://localhost:9000", false},
      {"127.0.0.1", "127.0.0.1:8088", "http://localhost", false},
      {"127.0.0.1", "127.0.0.1:8088", "https://localhost:8088", false},
      {"192.168.1.30", "192.168.1.20:8088", "http://localhost:8088", false},
      {"192.168.1.30", "192.168.1.20:8088", "http://192.168.1.40:8088", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.peer) + " Host " + c.host + " Origin " + c.origin);
    RequestFixture f;
    f.host = c.host;
    f.origin = c.origin;
    Call call(f);
    EXPECT_EQ(OriginIsOwn(call.In(c.peer), 8088), c.own);
  }
}

// The last password mixes characters that would break the fragment if left raw: '&' and '=' divide
// fields, '+' reads back as a space and '%' starts an escape. The characters "~-_." stay as they
// are, and the two UTF-8 bytes become "%C3%A9". An empty password still keeps its key.
TEST(PhoneURL, FormEncodesTheFragmentInSortedOrder) {
  struct Case {
    const char* password;
    const char* url;
  };
  constexpr Case kCases[] = {
      {"abc",
       "http://192.168.1.20:8088/panel/"
       "mobile.html#host=192.168.1.20&password=abc&path=%2Fobs&port=8088"},
      {"",
       "http://192.168.1.20:8088/panel/"
       "mobile.html#host=192.168.1.20&password=&path=%2Fobs&port=8088"},
      {"a b&c=d/\xC3\xA9~-_.#+%",
       "http://192.168.1.20:8088/panel/"
       "mobile.html#host=192.168.1.20&password=a+b%26c%3Dd%2F%C3%A9~-_.%23%2B%25&path=%2Fobs&port="
       "8088"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(PhoneURL("192.168.1.20", 8088, c.password), c.url);
  }
}

TEST(HandleConnection, AnswersTheRelayRecordToLocalCallersWithAnyMethod) {
  const Options options = TestOptions();
  for (const http::verb method : {http::verb::get, http::verb::post}) {
    RequestFixture f;
    f.method = method;
    Call call(f);
    const Response response = HandleConnection(options, call.In(kLocalPeer), options.OBSPassword);
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response[http::field::content_type], "application/json");
    EXPECT_EQ(response[http::field::cache_control], "no-store");
    EXPECT_EQ(response.body(),
              R"({"host":"127.0.0.1","password":"s3cret pass/word","path":"/obs","port":8088})"
              "\n");
  }
}

TEST(HandleConnection, RefusesOtherComputersAndRebindingNames) {
  const Options options = TestOptions();
  // Host and Origin agree here, so sameOrigin alone would let this request through; what marks it
  // is that the Host name is not loopback, even though the peer is.
  RequestFixture rebound;
  rebound.host = "rebind.example:8088";
  rebound.origin = "http://rebind.example:8088";
  for (const auto& [fixture, peer] :
       {std::pair{RequestFixture{}, "192.168.1.30"}, std::pair{rebound, kLocalPeer}}) {
    Call call(fixture);
    const Response response = HandleConnection(options, call.In(peer), options.OBSPassword);
    EXPECT_EQ(response.result_int(), 403);
    EXPECT_EQ(response.body(), "Only available on the computer running Nuvra Live\n");
  }
}

TEST(HandleInfo, LocalCallerGetsPathsPanelAddressesAndPhoneLink) {
  Call call(RequestFixture{});
  const Response response = HandleInfo(TestOptions(), call.In("::1"), TestOptions().OBSPassword);
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(response[http::field::content_type], "application/json");
  EXPECT_EQ(
      response.body(),
      R"({"product":"Nuvra Live","version":"1.0.0","obsFound":true,"obsPath":"/usr/bin/obs","obsRunning":true,)"
      R"("restartObs":false,"configPath":"/home/u/.config/obs-studio/plugin_config/obs-websocket/config.json",)"
      R"("platform":"linux",)"
      R"("phoneUrl":"http://192.168.1.20:8088/panel/mobile.html#host=192.168.1.20\u0026password=s3cret+pass%2Fword\u0026path=%2Fobs\u0026port=8088",)"
      R"("panelUrls":["http://192.168.1.20:8088/panel/","http://10.0.0.5:8088/panel/"]})"
      "\n");
}

// The withheld paths stay in the record as empty strings, whereas phoneUrl is missing altogether.
// The panel addresses are still listed, since they hold neither a password nor a local path.
TEST(HandleInfo, OtherComputerGetsNoPathsAndNoPhoneLink) {
  Call call(RequestFixture{});
  const Response response = HandleInfo(TestOptions(), call.In("192.168.1.30"), "");
  EXPECT_EQ(
      response.body(),
      R"({"product":"Nuvra Live","version":"1.0.0","obsFound":true,"obsPath":"","obsRunning":true,)"
      R"("restartObs":false,"configPath":"","platform":"linux",)"
      R"("panelUrls":["http://192.168.1.20:8088/panel/","http://10.0.0.5:8088/panel/"]})"
      "\n");
}

// A null Status makes HandleInfo start from a default record, hence the empty strings and false
// values. The caller is local, so the absent phoneUrl comes from the empty address list and not
// from a refusal.
TEST(HandleInfo, WithoutLANAddressOrStatusProviderListsNullAndNoPhoneLink) {
  Options options = TestOptions();
  options.LANAddrs = [] { return std::vector<std::string>{}; };
  options.Status = nullptr;
  Call call(RequestFixture{});
  const Response response = HandleInfo(options, call.In(kLocalPeer), options.OBSPassword);
  EXPECT_EQ(
      response.body(),
      R"({"product":"Nuvra Live","version":"","obsFound":false,"obsPath":"","obsRunning":false,)"
      R"("restartObs":false,"configPath":"","platform":"","panelUrls":null})"
      "\n");
}

TEST(HandleAction, RunsOnlyLocalSameOriginPostsOfKnownNames) {
  struct Case {
    const char* name;
    RequestFixture request;
    int status;
    const char* body;
    int runs;  // how often the "quit" action ran
  };
  const std::string post = "/api/action/quit";
  // Takes the method first for readable rows and puts the values into RequestFixture's own field
  // order.
  auto fixture = [&](http::verb method, std::string peer, std::string host, std::string origin,
                     std::string target) {
    return RequestFixture{std::move(peer), std::move(host), std::move(origin), method,
                          std::move(target)};
  };
  const http::verb kPost = http::verb::post;
  const Case kCases[] = {
      {"no Origin", fixture(kPost, kLocalPeer, kLocalHost, "", post), 200, "{\"ok\":true}\n", 1},
      {"same Origin", fixture(kPost, "::1", "localhost:8088", "http://localhost:8088", post), 200,
       "{\"ok\":true}\n", 1},
      {"query ignored", fixture(kPost, kLocalPeer, kLocalHost, "", post + "?now=1"), 200,
       "{\"ok\":true}\n", 1},
      {"name as the router decoded it",
       fixture(kPost, kLocalPeer, kLocalHost, "", "/api/action/qu%69t"), 200, "{\"ok\":true}\n", 1},
      {"GET", fixture(http::verb::get, kLocalPeer, kLocalHost, "", post), 403, "Not allowed\n", 0},
      {"other computer", fixture(kPost, "192.168.1.30", kLocalHost, "", post), 403, "Not allowed\n",
       0},
      {"Origin null", fixture(kPost, kLocalPeer, kLocalHost, "null", post), 403, "Not allowed\n",
       0},
      {"Origin localhost, Host 127.0.0.1",
       fixture(kPost, kLocalPeer, kLocalHost, "http://localhost:8088", post), 403, "Not allowed\n",
       0},
      {"rebinding name",
       fixture(kPost, kLocalPeer, "rebind.example:8088", "http://rebind.example:8088", post), 403,
       "Not allowed\n", 0},
      {"unknown name", fixture(kPost, kLocalPeer, kLocalHost, "", "/api/action/reboot"), 404,
       "404 page not found\n", 0},
      {"no name", fixture(kPost, kLocalPeer, kLocalHost, "", "/api/action/"), 404,
       "404 page not found\n", 0},
      {"failing action", fixture(kPost, kLocalPeer, kLocalHost, "", "/api/action/launch-obs"), 500,
       "OBS Studio is not installed. Download it from obsproject.com\n", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Counted afresh for each row, and declared before options so that it outlives the lambda that
    // refers to it.
    int runs = 0;
    Options options = TestOptions();
    options.Actions["quit"] = [&runs]() -> Result<void> {
      ++runs;
      return {};
    };
    // Registered under a known name but failing, which separates the 500 answer with its message
    // from the 404 of an unknown name.
    options.Actions["launch-obs"] = []() -> Result<void> {
      return Error("OBS Studio is not installed. Download it from obsproject.com");
    };
    Call call(c.request);
    // The target goes through SplitTarget first, so the query is dropped and "qu%69t" becomes
    // "quit" before HandleAction looks the name up. The dereference requires every target in the
    // table to split successfully.
    const Response response =
        HandleAction(options, call.In(c.request.peer), *SplitTarget(c.request.target));
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response.body(), c.body);
    EXPECT_EQ(runs, c.runs);
  }
}

}  // namespace
}  // namespace nuvra::server
