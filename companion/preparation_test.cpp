/*
 * Runs Prepare, LaunchRoutine, StatusProvider and QuitRoutine against a made-up computer: the
 * settings are real files, while the environment, the running test, the start, the log and the
 * exit are callbacks of FakeComputer. A test sets the computer's fields, writes the settings files
 * it needs, makes the call, and compares the result with the files, the recorded starts and the
 * log lines. The callbacks read the fields when they are called, so a change made after Host()
 * still reaches a host, action or status provider built earlier. The table tests empty the
 * settings folder or build a new computer for each row, so that no row sees another's traces.
 */
#include "companion/preparation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "companion/actions.h"
#include "companion/obsconfig/temp_dir_test.h"

namespace nuvra {
namespace {

using obsconfig::Command;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// The settings are real files in a temporary folder, so the made-up computer
// is of the kind the test runs on.
#ifdef _WIN32
constexpr const char* kGoos = "windows";
// Getenv answers this variable with the temporary folder, which is how the code under test finds
// the settings files there.
constexpr const char* kConfigVariable = "APPDATA";
// Empty off Windows, where this reads the same as an unset variable and the program is found
// through LookPath instead.
constexpr const char* kProgramFiles = "C:\\Program Files";
constexpr const char* kOBS = "C:\\Program Files\\obs-studio\\bin\\64bit\\obs64.exe";
// The error expected when no settings folder can be found. Off Windows the text has to match the
// one the fake HomeDir returns.
constexpr const char* kNoSettingsFolder = "APPDATA is not set";
#else
constexpr const char* kGoos = "linux";
constexpr const char* kConfigVariable = "XDG_CONFIG_HOME";
constexpr const char* kProgramFiles = "";
constexpr const char* kOBS = "/opt/obs/bin/obs";
constexpr const char* kNoSettingsFolder = "HOME is not set";
#endif
constexpr const char* kGoodConfig =
    R"({"alerts_enabled":false,"auth_required":true,"first_load":false,)"
    R"("server_enabled":true,"server_password":"secret-password","server_port":4460})";
// Off in both ways, without a server or a password, yet with a port of its own: a running OBS with
// these settings needs a restart and still hands on 4460.
constexpr const char* kServerOff =
    R"({"auth_required":false,"server_enabled":false,"server_password":"","server_port":4460})";

// A computer whose OBS settings live in a temporary folder, with OBS
// installed or not, running or not, and a start that only records.
class FakeComputer {
 public:
  std::string configHome;  // kConfigVariable; empty together with no HOME: no settings folder
  // Read by both Getenv and LookPath. Stat succeeds for every path, so on Windows the answer to
  // "ProgramFiles" alone decides whether OBS is found.
  bool installed = true;
  bool running = false;
  // When set, start returns this error and records nothing.
  std::optional<Error> startError;

  // Counts the calls of isOBSRunning, so that a test can show the question was not even asked.
  int runningChecks = 0;
  std::vector<Command> started;
  // Kept so that a test can report the end of the started program itself, with an exit status it
  // chooses.
  std::vector<obsconfig::EndWatch> watches;  // one per start
  std::vector<std::string> lines;
  // Takes one value only: a second exit on the same computer would make set_value throw.
  std::promise<int> exited;

  // The callbacks hold a pointer to this object, so it must stay alive and in place for as long as
  // the host, or anything built from it, is in use.
  OBSHost Host() {
    obsconfig::Env env{
        .GOOS = kGoos,
        .Getenv =
            [this](const std::string& name) {
              if (name == "ProgramFiles" && installed) return std::string(kProgramFiles);
              // Any other variable, HOME included, reads as empty.
              return name == kConfigVariable ? configHome : std::string();
            },
        .HomeDir = []() -> Result<std::string> { return Error("HOME is not set"); },
        .Stat = [](const std::string&) -> Result<void> { return {}; },
        .LookPath = [this](const std::string& name) -> Result<std::string> {
          // Only the bare name is found, so a lookup under another name counts as not installed.
          if (installed && name == "obs") return std::string(kOBS);
          return Error("executable file not found");
        },
        .currentUser = [] { return std::string("1000"); },
    };
    // The host gets its own copy of env, which lets a test replace GOOS or HomeDir in one host
    // without touching the computer. The running test counts the call first and then answers with
    // the field as it is at that moment.
    return OBSHost{
        .env = env,
        .isOBSRunning = [this] { return ++runningChecks, running; },
        .start = [this](const Command& command, obsconfig::EndWatch ended) -> Result<void> {
          // Checked before anything is recorded, so a failed start leaves `started` and `watches`
          // as they were.
          if (startError) return *startError;
          started.push_back(command);
          watches.push_back(std::move(ended));
          return {};
        },
        .log = [this](std::string_view line) { lines.emplace_back(line); },
        .exit = [this](int status) { exited.set_value(status); },
    };
  }
};

// The command a start should carry, built by the environment's own LaunchCommand: comparing with
// it proves which program is started, not how the command is made up. The temporary computer lives
// until the end of the full expression, long enough for the callbacks that point to it.
Command OBSLaunch() { return FakeComputer().Host().env.LaunchCommand(kOBS); }

class PrepareTest : public obsconfig::TempDirTest {
 protected:
  void SetUp() override {
    // The base goes first, as the next line reads dir_.
    TempDirTest::SetUp();
    computer_.configHome = dir_.string();
  }

  // Where config.json is expected: the same folder that Getenv hands out, joined by the rules of
  // the platform the test runs on.
  std::string ConfigPath() const {
    return obsconfig::JoinPath(
        kGoos, {dir_.string(), "obs-studio", "plugin_config", "obs-websocket", "config.json"});
  }
  std::string IniPath() const {
    return obsconfig::JoinPath(kGoos, {dir_.string(), "obs-studio", "global.ini"});
  }

  // Replaces every occurrence of `name`. Each search starts again at the front, so `value` must
  // not contain `name`, or the loop would not end.
  static std::string Expand(std::string text, const std::string& name, const std::string& value) {
    for (size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), value);
    return text;
  }

  // Fresh for each test, as GoogleTest builds a new fixture every time. The table tests make one
  // of their own per row instead.
  FakeComputer computer_;
};

// One row of the decision table: the state OBS is found in, then what Prepare may write, start,
// report and log for it.
struct DecisionCase {
  const char* name;
  bool installed;
  bool running;
  bool noOBS;
  const char* configJson;  // null: no config.json
  bool wantConfigWritten;
  bool wantIniWritten;
  bool wantLaunched;
  bool wantRestart;
  int wantPort;                        // -1: the obs-port option's 4999
  std::vector<std::string> wantLines;  // prefixes; $CONFIG is config.json's path
};

// Closed or missing, OBS gets its settings written; open, they are only read. Unreadable settings
// are left as they are and give port 0, yet a closed OBS is still started.
TEST_F(PrepareTest, WritesOnlyWhileOBSIsClosedAndStartsItUnlessAskedNotTo) {
  const std::string turnedOn = "turned on OBS WebSocket server in $CONFIG";
  const std::string startedFrom = std::string("started OBS from ") + kOBS;
  const std::string restart =
      "OBS is open but its WebSocket server is off; close OBS and open Nuvra Live again";
  // clang-format off
  // name: installed, running, no-obs, config.json;
  //       config.json written, global.ini written, launched, restart, port; log lines
  const DecisionCase kCases[] = {
      {"closed, no settings yet", true, false, false, nullptr, true, true, true, false, -1,
       {turnedOn, startedFrom}},
      {"closed with no-obs", true, false, true, nullptr, true, true, false, false, -1, {turnedOn}},
      {"not installed", false, false, false, nullptr, true, true, false, false, -1, {turnedOn}},
      {"closed, settings already on", true, false, false, kGoodConfig, false, true, true, false,
       4460, {startedFrom}},
      {"closed, settings unreadable", true, false, false, "not json", false, false, true, false, 0,
       {"could not update OBS WebSocket settings: OBS WebSocket settings are unreadable ($CONFIG): ",
        startedFrom}},
      {"running, server on", true, true, false, kGoodConfig, false, false, false, false, 4460, {}},
      {"running, server off", true, true, false, kServerOff, false, false, false, true, 4460,
       {restart}},
      {"running, no settings", true, true, false, nullptr, false, false, false, true, 0, {restart}},
      {"running, settings unreadable", true, true, false, "[]", false, false, false, true, 0,
       {restart}},
  };
  // clang-format on
  for (const DecisionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes both files of the row before, so that finding one later means this row wrote it.
    std::filesystem::remove_all(dir_ / "obs-studio");
    FakeComputer computer;
    computer.configHome = dir_.string();
    computer.installed = c.installed;
    computer.running = c.running;
    if (c.configJson) WriteText(ConfigPath(), c.configJson);

    Result<Prepared> prepared = Prepare(computer.Host(), {.obsPort = 4999, .noOBS = c.noOBS});
    ASSERT_TRUE(prepared) << prepared.error().message();

    // A file that was there counts as written when its text changed, one that was not when it now
    // exists. Writing back the same text would therefore count as not written.
    const bool configWritten = c.configJson ? ReadText(ConfigPath()) != c.configJson
                                            : std::filesystem::exists(ConfigPath());
    EXPECT_EQ(configWritten, c.wantConfigWritten);
    // No row sets up global.ini, so its mere existence shows that Prepare wrote it.
    EXPECT_EQ(std::filesystem::exists(IniPath()), c.wantIniWritten);
    EXPECT_EQ(computer.started.size(), c.wantLaunched ? 1u : 0u);
    if (c.wantLaunched) {
      EXPECT_EQ(computer.started[0], OBSLaunch());
    }
    EXPECT_EQ(prepared->restartObs, c.wantRestart);
    // The web server learns of the restart through status, so both must say the same.
    EXPECT_EQ(prepared->status().RestartOBS, c.wantRestart);
    // Zero is a real expectation, for settings without a usable port, which is why the option's
    // 4999 is marked by -1.
    EXPECT_EQ(prepared->obsPort, c.wantPort < 0 ? 4999 : c.wantPort);
    // Without an installed OBS there is nothing that could run, so the question is not put at all.
    if (!c.installed) {
      EXPECT_EQ(computer.runningChecks, 0);
    }

    // An assertion and not an expectation: the loop below indexes both lists by the same count.
    ASSERT_EQ(computer.lines.size(), c.wantLines.size());
    for (size_t i = 0; i < c.wantLines.size(); ++i) {
      // Prefixes are enough, and needed for the unreadable settings, whose line ends with a reason
      // the table leaves open.
      EXPECT_THAT(computer.lines[i], StartsWith(Expand(c.wantLines[i], "$CONFIG", ConfigPath())));
    }
  }
}

// Starting with no files, one new password of 16 characters must reach the caller, config.json and
// global.ini alike, with the requested port next to it in global.ini.
TEST_F(PrepareTest, HandsOnTheSettingsItWroteInBothFiles) {
  Result<Prepared> prepared = Prepare(computer_.Host(), {.obsPort = 4999});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->obsPassword.size(), 16u);
  EXPECT_THAT(ReadText(ConfigPath()), testing::HasSubstr("\"" + prepared->obsPassword + "\""));
  EXPECT_THAT(ReadText(IniPath()), testing::HasSubstr("ServerPassword=" + prepared->obsPassword +
                                                      "\nServerPort=4999\n"));
}

// The port 4460 from the file beats the requested 4999, as a running OBS listens where its own
// settings say.
TEST_F(PrepareTest, HandsOnTheSettingsOfARunningOBSAsRead) {
  WriteText(ConfigPath(), kGoodConfig);
  computer_.running = true;
  Result<Prepared> prepared = Prepare(computer_.Host(), {.obsPort = 4999});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->obsPassword, "secret-password");
  EXPECT_EQ(prepared->obsPort, 4460);
}

// While OBS runs, a config.json that is switched on comes first, then a global.ini that is
// switched on. A restart is asked for only when neither is: with config.json off at 4460 and
// global.ini on at 4470, 4470 is handed on.
TEST_F(PrepareTest, ReadsGlobalIniTooWhileOBSRuns) {
  const std::string iniOn =
      "[OBSWebSocket]\nServerEnabled=true\nServerPassword=ini-password\nServerPort=4470\n";
  struct Case {
    const char* name;
    const char* configJson;  // null: no config.json
    std::string ini;
    bool wantRestart;
    int wantPort;
    std::string wantPassword;
  };
  const Case kCases[] = {
      {"OBS 29 without config.json", nullptr, iniOn, false, 4470, "ini-password"},
      {"config.json switched off", kServerOff, iniOn, false, 4470, "ini-password"},
      {"config.json on: it comes first", kGoodConfig, iniOn, false, 4460, "secret-password"},
      {"global.ini switched off", nullptr,
       "[OBSWebSocket]\nServerEnabled=false\nServerPassword=ini-password\n", true, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "obs-studio");
    if (c.configJson) WriteText(ConfigPath(), c.configJson);
    WriteText(IniPath(), c.ini);
    FakeComputer computer;
    computer.configHome = dir_.string();
    computer.running = true;
    Result<Prepared> prepared = Prepare(computer.Host(), {.obsPort = 4999});
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->restartObs, c.wantRestart);
    // The request to restart is the only line a running OBS may cause here.
    EXPECT_EQ(computer.lines.size(), c.wantRestart ? 1u : 0u);
    // The port and password of the row that needs a restart are placeholders and are not compared.
    if (!c.wantRestart) {
      EXPECT_EQ(prepared->obsPort, c.wantPort);
      EXPECT_EQ(prepared->obsPassword, c.wantPassword);
    }
    EXPECT_EQ(ReadText(IniPath()), c.ini) << "OBS runs: nothing is written";
  }
}

// OBS 29's user's own settings, kept where they may be and changed where
// they must, with a log line that says which, never the password.
TEST_F(PrepareTest, KeepsTheSettingsOfGlobalIniWithoutConfigJson) {
  struct Case {
    const char* name;
    const char* configJson;  // null: none
    const char* section;     // the [OBSWebSocket] lines
    int wantPort;
    const char* wantPassword;  // null: a new one
    const char* wantLine;      // after "took the OBS WebSocket settings from $INI: "; null: none
  };
  // Each row changes one thing about the section. "userpa" has 6 bytes, below the 8 required, so
  // only the password is replaced and port 4456 stays; port 0 names none, so 4999 is set and the
  // password stays.
  static constexpr Case kCases[] = {
      {"a good password", nullptr,
       "ServerEnabled=true\nAuthRequired=true\nServerPort=4456\nServerPassword=userpass123\n", 4456,
       "userpass123", "kept its port 4456 and password"},
      {"a short password", nullptr,
       "ServerEnabled=true\nAuthRequired=true\nServerPort=4456\nServerPassword=userpa\n", 4456,
       nullptr, "kept its port 4456; set a new password, as its own was shorter than 8 bytes"},
      {"no password", nullptr, "ServerEnabled=true\nServerPort=4456\n", 4456, nullptr,
       "kept its port 4456; set a new password, as it had none"},
      {"the server off", nullptr,
       "ServerEnabled=false\nAuthRequired=true\nServerPort=4456\nServerPassword=userpass123\n",
       4456, "userpass123",
       "kept its port 4456 and password; switched the server on, as it was off"},
      {"the password check off", nullptr,
       "ServerEnabled=true\nAuthRequired=false\nServerPort=4456\nServerPassword=userpass123\n",
       4456, "userpass123",
       "kept its port 4456 and password; switched the password check on, as it was off"},
      {"port 0", nullptr, "ServerEnabled=true\nServerPort=0\nServerPassword=userpass123\n", 4999,
       "userpass123", "set port 4999, as it named none; kept its password"},
      {"config.json disagreeing: it wins", kGoodConfig,
       "ServerEnabled=true\nServerPort=4456\nServerPassword=userpass123\n", 4460, "secret-password",
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "obs-studio");
    FakeComputer computer;
    computer.configHome = dir_.string();
    // Keeps a start and its log line out of the way, so the log holds nothing but what was said
    // about the settings.
    computer.installed = false;
    if (c.configJson) WriteText(ConfigPath(), c.configJson);
    // Surrounds the section under test with others, to show that rewriting it leaves its
    // neighbours and the blank lines as they were.
    const std::string ini = std::string("[General]\nFirstRun=true\n\n[OBSWebSocket]\n") +
                            c.section + "\n[Other]\nK=v\n";
    WriteText(IniPath(), ini);

    Result<Prepared> prepared = Prepare(computer.Host(), {.obsPort = 4999});
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->obsPort, c.wantPort);
    // A new password cannot be known beforehand, so only its length is checked here; the files are
    // compared with the one handed out.
    if (c.wantPassword) {
      EXPECT_EQ(prepared->obsPassword, c.wantPassword);
    } else {
      EXPECT_EQ(prepared->obsPassword.size(), 16u);
    }
    // Both files name what is handed out, and the rest of global.ini stays.
    const std::string written = ReadText(IniPath());
    EXPECT_THAT(written, testing::HasSubstr("ServerPassword=" + prepared->obsPassword + "\n"));
    EXPECT_THAT(written, testing::HasSubstr("ServerPort=" + std::to_string(c.wantPort) + "\n"));
    EXPECT_THAT(written, StartsWith("[General]\nFirstRun=true\n\n[OBSWebSocket]\n"));
    EXPECT_THAT(written, testing::EndsWith("\n[Other]\nK=v\n"));
    EXPECT_THAT(ReadText(ConfigPath()), testing::HasSubstr("\"" + prepared->obsPassword + "\""));

    // The whole line is compared and is the only one allowed, so a password slipping into the log
    // would fail the row. When config.json wins, global.ini is brought into line with it silently.
    if (c.wantLine) {
      EXPECT_THAT(computer.lines,
                  ElementsAre("took the OBS WebSocket settings from " + IniPath() + ": " +
                              c.wantLine + "; wrote them into " + ConfigPath() + " too"));
    } else {
      EXPECT_THAT(computer.lines, IsEmpty());
    }
  }
}

TEST_F(PrepareTest, AGlobalIniThatCannotBeWrittenIsLoggedAndChangesNothingElse) {
  // The path is taken by a folder, so writing a file there fails on any platform.
  std::filesystem::create_directories(IniPath());  // a folder where the file should be
  Result<Prepared> prepared = Prepare(computer_.Host(), {.obsPort = 4999});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->obsPort, 4999);
  EXPECT_EQ(prepared->obsPassword.size(), 16u);
  // Config.json switched on, global.ini failed, OBS started: the failure sits in the middle and
  // stops neither the handing on of port and password nor the start.
  ASSERT_EQ(computer_.lines.size(), 3u);
  EXPECT_THAT(computer_.lines[1], StartsWith("could not update " + IniPath() + ": "));
  EXPECT_EQ(computer_.started.size(), 1u);
}

// Prepare still succeeds when the start fails; the error reaches the user through the log alone,
// after the settings have been written.
TEST_F(PrepareTest, AFailedStartIsLoggedWithItsError) {
  computer_.startError = Error("start /opt/obs/bin/obs: Permission denied");
  Result<Prepared> prepared = Prepare(computer_.Host(), {.obsPort = 4999});
  ASSERT_TRUE(prepared);
  EXPECT_THAT(computer_.lines,
              ElementsAre(StartsWith("turned on"),
                          "could not start OBS: start /opt/obs/bin/obs: Permission denied"));
}

// With the variable empty and HomeDir failing, neither way to a settings folder is left. This is
// the one problem that makes Prepare fail, and it must come before any log line or start.
TEST_F(PrepareTest, FailsWithoutASettingsFolderBeforeTouchingAnything) {
  computer_.configHome.clear();
  Result<Prepared> prepared = Prepare(computer_.Host(), {.obsPort = 4999});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), kNoSettingsFolder);
  EXPECT_THAT(computer_.lines, IsEmpty());
  EXPECT_THAT(computer_.started, IsEmpty());
}

TEST_F(PrepareTest, LaunchStartsOBSOnlyWhenItIsInstalledAndClosed) {
  // Built once and called four times: the action must look at the computer on each call and not
  // remember what it found first.
  server::Action launch = LaunchRoutine(computer_.Host());

  computer_.installed = false;
  Result<void> notInstalled = launch();
  ASSERT_FALSE(notInstalled);
  EXPECT_EQ(notInstalled.error().message(),
            "OBS Studio is not installed. Download it from obsproject.com");

  computer_.installed = true;
  // An OBS that is already open counts as success, but a second one must not be started.
  computer_.running = true;
  EXPECT_TRUE(launch());
  EXPECT_THAT(computer_.started, IsEmpty());

  computer_.running = false;
  EXPECT_TRUE(launch());
  EXPECT_THAT(computer_.started, ElementsAre(OBSLaunch()));

  // The caller gets the start's error unchanged, without the "could not start OBS: " that Prepare
  // puts before it in the log.
  computer_.startError = Error("start /opt/obs/bin/obs: No such file or directory");
  Result<void> failed = launch();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "start /opt/obs/bin/obs: No such file or directory");
}

// The end watch given to start turns an early exit into a log line. Only status 0 on macOS stays
// silent, since there the command started is "open", which ends once it has handed over; elsewhere
// even 0 means that OBS itself is gone.
TEST_F(PrepareTest, AnOBSThatEndsRightAfterItsStartIsLogged) {
  struct Case {
    const char* name;
    const char* platform;
    int exitStatus;
    std::vector<std::string> wantLines;
  };
  const Case kCases[] = {
      {"exited", "linux", 1, {"OBS exited right after it was started, with exit status 1"}},
      {"exited without an error",
       "linux",
       0,
       {"OBS exited right after it was started, with exit status 0"}},
      {"a signal", "linux", -1, {"OBS was ended by a signal right after it was started"}},
      {"macOS's open has done its job", "darwin", 0, {}},
      {"macOS's open failed",
       "darwin",
       1,
       {"OBS exited right after it was started, with exit status 1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeComputer computer;
    computer.configHome = dir_.string();
    OBSHost host = computer.Host();
    host.env.GOOS = c.platform;
    // The computer's own HomeDir fails, so every row is given a home folder that works.
    host.env.HomeDir = []() -> Result<std::string> { return std::string("/Users/ann"); };
    // The action is a temporary and is gone after this line, while its watch is called later: the
    // watch must not depend on the action still being there.
    ASSERT_TRUE(LaunchRoutine(host)());
    ASSERT_EQ(computer.watches.size(), 1u);
    // Plays the end of the program by hand, with no process involved; -1 stands for an end by a
    // signal.
    computer.watches[0](c.exitStatus);
    EXPECT_EQ(computer.lines, c.wantLines);
  }
}

TEST_F(PrepareTest, StatusFollowsTheComputerOnEveryCall) {
  // The restart flag and the config path are fixed when the provider is made; whether OBS is found
  // and running is asked anew on each call.
  auto status = StatusProvider(computer_.Host(), true, "/cfg/config.json");
  computer_.running = true;
  server::Status now = status();
  EXPECT_EQ(now.Version, "1.0.0");
  EXPECT_TRUE(now.OBSFound);
  EXPECT_EQ(now.OBSPath, kOBS);
  EXPECT_TRUE(now.OBSRunning);
  EXPECT_TRUE(now.RestartOBS);
  EXPECT_EQ(now.ConfigPath, "/cfg/config.json");
  EXPECT_EQ(now.Platform, kGoos);
  // The provider leaves the phone and panel addresses empty.
  EXPECT_EQ(now.PhoneURL, "");
  EXPECT_FALSE(now.PanelURLs);

  computer_.running = false;
  EXPECT_FALSE(status().OBSRunning);

  // Without OBS the running test is not even made.
  computer_.installed = false;
  computer_.running = true;
  // Remembered to show below that the next status asks nothing, although `running` is set.
  const int checks = computer_.runningChecks;
  now = status();
  EXPECT_FALSE(now.OBSFound);
  EXPECT_EQ(now.OBSPath, "");
  EXPECT_FALSE(now.OBSRunning);
  EXPECT_EQ(computer_.runningChecks, checks);
}

TEST_F(PrepareTest, QuitAnswersAtOnceAndEndsWithStatusZeroLater) {
  // Fetched before quitting, so the exit has somewhere to report to whenever it comes.
  std::future<int> exited = computer_.exited.get_future();
  // Taken before the call, so the 300 ms below cover the whole delay. The steady clock does not
  // jump when the computer's time is set.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(QuitRoutine(computer_.Host())());
  // Nothing may happen in the first 100 ms, which leaves time for the answer to reach the browser.
  // This thread is blocked while waiting, so the exit has to come from another one.
  EXPECT_EQ(exited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Waiting for the exit also keeps computer_ alive until its callback has been used.
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(exited.get(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace nuvra
