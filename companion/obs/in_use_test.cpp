/*
 * Runs OBSInUse against real settings files in a temporary directory, with a callback playing OBS.
 * Each test writes config.json and global.ini, builds an OBSInUse on them and drives it through
 * Ask, then compares the answer, the logins collected in `tried` and the logged `lines`. The
 * callback reads `obs` and `accepted` at each login, so a test can change how OBS behaves between
 * two requests on the same OBSInUse.
 */
#include "companion/obs/in_use.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "companion/obsconfig/temp_dir_test.h"

namespace nuvra {
namespace {

namespace net = boost::asio;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

class OBSInUseTest : public obsconfig::TempDirTest {
 protected:
  void WriteConfig(const std::string& password, int port = 4460) {
    WriteText(Path("config.json"), R"({"server_enabled": true, "server_password": ")" + password +
                                       R"(", "server_port": )" + std::to_string(port) + "}");
  }
  void WriteIni(const std::string& password, int port = 4460) {
    WriteText(Path("global.ini"), "[General]\nFirstRun=true\n[OBSWebSocket]\nServerPassword=" +
                                      password + "\nServerPort=" + std::to_string(port) + "\n");
  }

  // The pause defaults to an hour so that no login is repeated merely because a test ran slowly; a
  // test that wants the repeat passes a pause of zero.
  OBSInUse InUse(std::chrono::steady_clock::duration askAgainAfter = std::chrono::hours(1)) {
    // The callbacks keep a pointer to the fixture, so the OBSInUse must not outlive it; the tests
    // hold theirs as locals.
    return OBSInUse({
        .configPath = Path("config.json"),
        .iniPath = Path("global.ini"),
        .defaultPort = 4455,
        .start = {4455, "from-start"},
        .login =
            [this](const std::vector<OBSLogin>& logins) {
              // `obs` runs before the lock is taken, so a login that blocks, as in the last test,
              // does not hold the mutex meanwhile.
              std::vector<Result<bool>> outcomes;
              for (const OBSLogin& login : logins) outcomes.push_back(obs(login));
              std::lock_guard lock(mutex);
              tried.push_back(logins);
              return outcomes;
            },
        .log = [this](std::string_view line) { lines.emplace_back(line); },
        .askAgainAfter = askAgainAfter,
    });
  }

  // Asks on a loop of its own and returns the answer.
  static OBSLogin Ask(const OBSInUse& inUse) {
    net::io_context io;
    std::optional<OBSLogin> answer;
    net::co_spawn(
        io, [&]() -> net::awaitable<void> { answer = co_await inUse.Current(); }, net::detached);
    // Returns once the coroutine has finished, as nothing else is queued on this loop. value()
    // would throw if the coroutine had ended without an answer.
    io.run();
    return answer.value();
  }

  // The running OBS: accepts this one login, refuses the others.
  std::function<Result<bool>(const OBSLogin&)> obs = [this](const OBSLogin& login) {
    // Port and password must both match: with {4470, "x"} accepted, {4460, "x"} is refused.
    return Result<bool>(login == accepted);
  };
  OBSLogin accepted;

  std::mutex mutex;
  std::vector<std::vector<OBSLogin>> tried;  // guarded by mutex
  std::vector<std::string> lines;
};

TEST_F(OBSInUseTest, NeedsNoLoginWhenTheFilesAgreeOrOnlyOneNamesAnything) {
  const OBSInUse inUse = InUse();
  WriteConfig("same-password");
  WriteIni("same-password");
  EXPECT_EQ(Ask(inUse), (OBSLogin{4460, "same-password"}));

  // OBS 30 opened before the companion: no [OBSWebSocket] section, and the
  // user picks a new password in OBS's own dialog.
  WriteText(Path("global.ini"), "[General]\nFirstRun=true\n");
  WriteConfig("new-in-obs-30", 4461);
  EXPECT_EQ(Ask(inUse), (OBSLogin{4461, "new-in-obs-30"}));

  // OBS 29 without config.json.
  std::filesystem::remove(Path("config.json"));
  WriteIni("only-in-ini", 4470);
  EXPECT_EQ(Ask(inUse), (OBSLogin{4470, "only-in-ini"}));

  // Neither file names anything now, one being unreadable as JSON and the other gone, so the
  // settings from start-up are left.
  WriteText(Path("config.json"), "not JSON");
  std::filesystem::remove(Path("global.ini"));
  EXPECT_EQ(Ask(inUse), (OBSLogin{4455, "from-start"}));
  // A password global.ini cannot hold is refused at start-up, and here too.
  WriteConfig("two\\nlines");
  // WriteConfig does not escape the password, so the file holds a backslash and an n, which JSON
  // reads as a line break. The file's port 4460 is dropped together with its password.
  EXPECT_EQ(Ask(inUse), (OBSLogin{4455, "from-start"}));
  // None of the five requests above left a choice between two differing logins, so OBS was not
  // asked once.
  EXPECT_THAT(tried, IsEmpty());
  EXPECT_THAT(lines, IsEmpty());
}

TEST_F(OBSInUseTest, AsksOBSOncePerChangeAndDialsThePortOfTheFileItAccepts) {
  const OBSInUse inUse = InUse();
  WriteConfig("json-password", 4460);
  WriteIni("ini-password", 4470);
  accepted = {4470, "ini-password"};
  EXPECT_EQ(Ask(inUse), accepted);
  EXPECT_EQ(Ask(inUse), accepted);
  // The outer list holds the calls and the inner one the logins of a call: two requests made one
  // call, with config.json's login first.
  EXPECT_THAT(tried, ElementsAre(ElementsAre(OBSLogin{4460, "json-password"}, accepted)));

  // The user picks another password in OBS 29's own dialog.
  WriteIni("newer-password", 4470);
  accepted = {4470, "newer-password"};
  EXPECT_EQ(Ask(inUse), accepted);
  EXPECT_EQ(tried.size(), 2u);

  // Only the port differs: that too takes a login.
  WriteConfig("newer-password", 4460);
  // The passwords are equal here, so comparing them alone would settle on config.json and its port
  // 4460, where this OBS does not accept the login.
  EXPECT_EQ(Ask(inUse), accepted);
  EXPECT_EQ(tried.size(), 3u);
  EXPECT_THAT(lines, IsEmpty());
}

TEST_F(OBSInUseTest, SettlesOnConfigJsonWhenOBSRefusesBoth) {
  const OBSInUse inUse = InUse();
  WriteConfig("json-password");
  WriteIni("ini-password");
  // A login that neither file holds, so both candidates are refused.
  accepted = {4460, "something else"};
  EXPECT_EQ(Ask(inUse), (OBSLogin{4460, "json-password"}));
  EXPECT_EQ(Ask(inUse), (OBSLogin{4460, "json-password"}));
  EXPECT_EQ(tried.size(), 1u) << "a refusal of both is not asked again";
  EXPECT_THAT(lines, ElementsAre(StartsWith("OBS refuses the WebSocket passwords of both")));
}

TEST_F(OBSInUseTest, SaysSoWhenOBSCouldNotBeAskedAndAsksAgainLater) {
  WriteConfig("json-password", 4460);
  WriteIni("ini-password", 4470);
  obs = [](const OBSLogin&) -> Result<bool> {
    return Error("OBS did not answer the login in time");
  };
  {
    // The block ends this OBSInUse, so that the second half starts with one that remembers no
    // outcome and no logged trouble.
    const OBSInUse inUse = InUse();
    // Neither login was refused, so the first in order is handed out, which is config.json's.
    EXPECT_EQ(Ask(inUse), (OBSLogin{4460, "json-password"}));
    EXPECT_EQ(Ask(inUse), (OBSLogin{4460, "json-password"}));
    EXPECT_EQ(tried.size(), 1u) << "an OBS that did not answer is not asked at every request";
    EXPECT_THAT(lines, ElementsAre("could not ask OBS at port 4460 which WebSocket password it "
                                   "uses (OBS did not answer the login in time); handing out the "
                                   "port and password of config.json, which OBS may refuse"));
  }

  // Refused at config.json's port, no answer at global.ini's: not the refused one.
  lines.clear();
  tried.clear();
  obs = [](const OBSLogin& login) -> Result<bool> {
    if (login.port == 4460) return false;
    return Error("connect: Connection refused");
  };
  // With a pause of zero the next request may already ask OBS again, without the test having to
  // sleep.
  const OBSInUse inUse = InUse(std::chrono::seconds(0));
  EXPECT_EQ(Ask(inUse), (OBSLogin{4470, "ini-password"}));
  EXPECT_EQ(Ask(inUse), (OBSLogin{4470, "ini-password"}));
  EXPECT_EQ(tried.size(), 2u) << "asked again once the pause is over";
  EXPECT_EQ(lines.size(), 1u) << "the same trouble is logged once";

  // Once OBS answers, its answer holds.
  accepted = {4470, "ini-password"};
  obs = [this](const OBSLogin& login) { return Result<bool>(login == accepted); };
  EXPECT_EQ(Ask(inUse), accepted);
  EXPECT_EQ(Ask(inUse), accepted);
  // Two logins without an answer and one with it make three; the fourth request is served from the
  // held outcome.
  EXPECT_EQ(tried.size(), 3u);
}

TEST_F(OBSInUseTest, CallersThatComeMeanwhileWaitForTheOneLoginWithoutHoldingTheThread) {
  WriteConfig("json-password", 4460);
  WriteIni("ini-password", 4470);
  accepted = {4470, "ini-password"};
  std::promise<void> loginStarted;
  std::promise<void> obsAnswers;
  std::shared_future<void> answering = obsAnswers.get_future().share();
  // A login round calls this twice, once for each file, but a promise can be set only once, hence
  // `first`. The shared future may be waited on repeatedly, so the second call returns at once
  // when OBS has answered.
  obs = [&, answering, first = true](const OBSLogin& login) mutable {
    if (std::exchange(first, false)) loginStarted.set_value();
    answering.wait();
    return Result<bool>(login == accepted);
  };
  const OBSInUse inUse = InUse();

  // One thread serves every caller, as a server's loop would.
  net::io_context io;
  std::vector<OBSLogin> answers;
  for (int i = 0; i < 5; ++i) {
    net::co_spawn(
        io, [&]() -> net::awaitable<void> { answers.push_back(co_await inUse.Current()); },
        net::detached);
  }
  // This coroutine is spawned last, so the five callers have run up to their wait before it
  // starts. If Current() blocked its thread instead of suspending, this one would never run,
  // obsAnswers would stay unset and the test would hang.
  bool otherRouteRan = false;
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        // Every caller is waiting for the login by now, and this thread is free.
        loginStarted.get_future().wait();
        EXPECT_TRUE(answers.empty());
        otherRouteRan = true;
        obsAnswers.set_value();
        co_return;
      },
      net::detached);
  io.run();

  EXPECT_TRUE(otherRouteRan);
  // One login served all five callers.
  EXPECT_EQ(answers, std::vector<OBSLogin>(5, accepted));
  EXPECT_EQ(tried.size(), 1u);
}

}  // namespace
}  // namespace nuvra
