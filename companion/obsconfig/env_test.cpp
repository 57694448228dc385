/*
 * Checks the path rules, the search for OBS, the launch command and the running check, mostly on
 * made-up computers. A FakeSystem holds a computer's facts as plain data and turns them into an
 * Env, so macOS, Windows and Linux rules are tested on whichever system builds this. The running
 * check really starts a process, so its tests put shell scripts in place of pgrep and tasklist and
 * hand their paths out through LookPath. The SystemEnv tests at the end ask the real computer
 * instead, with one set for Windows and one for Linux.
 */
#include "companion/obsconfig/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace nuvra::obsconfig {
namespace {

// A computer made up for a test: its variables, home folder, existing paths
// and programs on the search path.
struct FakeSystem {
  std::string platform{};
  std::map<std::string, std::string> vars{};
  std::string home{};  // empty: the lookup fails
  std::set<std::string> paths{};
  std::map<std::string, std::string> programs{};
  std::string user{};

  // Each hook captures its own copy of the data, so the Env stays valid after the FakeSystem is
  // gone. The tests rely on that when they call ToEnv on a temporary.
  Env ToEnv() const {
    return Env{
        .GOOS = platform,
        .Getenv =
            [vars = vars](const std::string& name) {
              auto it = vars.find(name);
              return it == vars.end() ? std::string() : it->second;
            },
        .HomeDir = [home = home]() -> Result<std::string> {
          if (home.empty()) return Error("no home folder");
          return home;
        },
        .Stat = [paths = paths](const std::string& path) -> Result<void> {
          // Paths are compared as exact text, so a candidate spelled with the wrong separator
          // counts as missing.
          if (!paths.contains(path)) return Error("missing");
          return {};
        },
        .LookPath = [programs = programs](const std::string& name) -> Result<std::string> {
          auto it = programs.find(name);
          if (it == programs.end()) return Error("not found");
          return it->second;
        },
        .currentUser = [user = user] { return user; },
    };
  }
};

TEST(JoinPath, UsesTheModelledSystemsSeparatorAndCleans) {
  EXPECT_EQ(JoinPath("linux", {"/home/ann", ".config", "obs-studio"}),
            "/home/ann/.config/obs-studio");
  // The empty part vanishes, the doubled separators shrink to one and the trailing one goes.
  EXPECT_EQ(JoinPath("linux", {"/home/ann/", "", "//x//", "y/"}), "/home/ann/x/y");
  EXPECT_EQ(JoinPath("linux", {"relative", "x"}), "relative/x");
  // The root is a lone separator, which the trimming of trailing separators must leave alone.
  EXPECT_EQ(JoinPath("linux", {"/"}), "/");
  EXPECT_EQ(JoinPath("darwin", {"/Users/ann", "Library", "Application Support"}),
            "/Users/ann/Library/Application Support");
  EXPECT_EQ(JoinPath("windows", {"C:\\Users\\ann\\AppData\\Roaming", "obs-studio"}),
            "C:\\Users\\ann\\AppData\\Roaming\\obs-studio");
  // Forward slashes turn into backslashes, and the backslash that opens the second part does not
  // double the one already there.
  EXPECT_EQ(JoinPath("windows", {"C:/Program Files/", "\\obs-studio"}),
            "C:\\Program Files\\obs-studio");
  // Two leading separators in the first part mark a network path and are both kept.
  EXPECT_EQ(JoinPath("windows", {"\\\\server\\share\\ann", "obs-studio"}),
            "\\\\server\\share\\ann\\obs-studio");
  // On Linux a backslash is an ordinary character of a name.
  EXPECT_EQ(JoinPath("linux", {"a\\b", "c"}), "a\\b/c");
  EXPECT_EQ(ParentPath("windows", "C:\\obs\\bin\\64bit\\obs64.exe"), "C:\\obs\\bin\\64bit");
  // The parent keeps its backslash, since "D:" alone means the current folder on that drive, not
  // its root.
  EXPECT_EQ(ParentPath("windows", "D:\\obs64.exe"), "D:\\");
  // The second part is only a separator and adds nothing after "D:\", which is already as short as
  // a drive's root may get.
  EXPECT_EQ(JoinPath("windows", {"D:/", "/"}), "D:\\");
  EXPECT_EQ(ParentPath("linux", "/usr/bin/obs"), "/usr/bin");
  EXPECT_EQ(ParentPath("linux", "/obs"), "/");
  // A bare name has no separator to cut at, so its parent is the current folder.
  EXPECT_EQ(ParentPath("linux", "obs"), ".");
}

TEST(ConfigDir, FollowsEachSystemsRules) {
  struct Case {
    const char* name;
    FakeSystem system;
    const char* dir;  // empty: an error is expected
    const char* error;
  };
  // Fields a row leaves out stay empty, so "without home" means that the home lookup fails. Two
  // rows set a home folder to show that it is no way out: Windows without APPDATA and Linux with a
  // relative XDG_CONFIG_HOME both give errors. An empty XDG_CONFIG_HOME counts as unset, so that
  // row falls back to ~/.config. The freebsd row stands for platform names the code does not know,
  // which follow the Linux rules.
  const Case cases[] = {
      {"darwin",
       {.platform = "darwin", .home = "/Users/ann"},
       "/Users/ann/Library/Application Support/obs-studio",
       ""},
      {"darwin without home", {.platform = "darwin"}, "", "no home folder"},
      {"windows",
       {.platform = "windows", .vars = {{"APPDATA", "C:\\Users\\ann\\AppData\\Roaming"}}},
       "C:\\Users\\ann\\AppData\\Roaming\\obs-studio",
       ""},
      {"windows without APPDATA",
       {.platform = "windows", .home = "C:\\Users\\ann"},
       "",
       "APPDATA is not set"},
      {"linux with XDG_CONFIG_HOME",
       {.platform = "linux", .vars = {{"XDG_CONFIG_HOME", "/xdg/"}}, .home = "/home/ann"},
       "/xdg/obs-studio",
       ""},
      {"linux with XDG_CONFIG_HOME relative",
       {.platform = "linux", .vars = {{"XDG_CONFIG_HOME", "xdg"}}, .home = "/home/ann"},
       "",
       "path in $XDG_CONFIG_HOME is relative"},
      {"linux with XDG_CONFIG_HOME empty",
       {.platform = "linux", .vars = {{"XDG_CONFIG_HOME", ""}}, .home = "/home/ann"},
       "/home/ann/.config/obs-studio",
       ""},
      {"freebsd",
       {.platform = "freebsd", .home = "/usr/home/ann"},
       "/usr/home/ann/.config/obs-studio",
       ""},
      {"linux without home", {.platform = "linux"}, "", "no home folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = c.system.ToEnv();
    Result<std::string> userDir = env.UserConfigDir();
    Result<std::string> dir = env.ConfigDir();
    Result<std::string> ini = env.GlobalIniPath();
    Result<std::string> websocket = env.WebSocketConfigPath();
    // The first character of an empty C string is the terminating zero, so this is false for rows
    // that expect an error.
    if (*c.dir) {
      ASSERT_TRUE(userDir && dir && ini && websocket);
      EXPECT_EQ(*dir, c.dir);
      // Ties the two folders together: OBS's settings folder must sit directly in the user's
      // configuration folder.
      EXPECT_EQ(*dir, JoinPath(c.system.platform, {*userDir, "obs-studio"}));
      EXPECT_EQ(*ini, JoinPath(c.system.platform, {c.dir, "global.ini"}));
      EXPECT_EQ(*websocket, JoinPath(c.system.platform,
                                     {c.dir, "plugin_config", "obs-websocket", "config.json"}));
    } else {
      // A single success among the four is enough to fail here, and it must stop the test, because
      // error() is read next.
      ASSERT_FALSE(userDir || dir || ini || websocket);
      EXPECT_EQ(userDir.error().message(), c.error);
      // The message from the first step must arrive word for word through every method built on
      // it.
      EXPECT_EQ(dir.error().message(), c.error);
      EXPECT_EQ(ini.error().message(), c.error);
      EXPECT_EQ(websocket.error().message(), c.error);
    }
  }
}

TEST(FindOBS, FollowsEachSystemsCandidates) {
  const std::string x86 = "C:\\Program Files (x86)\\obs-studio\\bin\\64bit\\obs64.exe";
  const std::string local =
      "C:\\Users\\ann\\AppData\\Local\\Programs\\obs-studio\\bin\\64bit\\obs64.exe";
  // ProgramFiles and ProgramW6432 agree here, as they do in a 64-bit process, so one folder is
  // tried twice without changing the outcome.
  const std::map<std::string, std::string> windowsVars = {
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramW6432", "C:\\Program Files"},
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"},
  };
  struct Case {
    const char* name;
    FakeSystem system;
    std::string want;
  };
  // With OBS in both macOS places, the shared folder wins over the user's own. Without a home
  // folder the user's copy cannot be found although its path exists, and the answer is empty
  // rather than an error. In the "variables unset" row a relative path exists on purpose: it is
  // what joining an empty root would produce, so the row fails if unset variables are not skipped.
  const Case cases[] = {
      {"darwin in both places",
       {.platform = "darwin",
        .home = "/Users/ann",
        .paths = {"/Applications/OBS.app", "/Users/ann/Applications/OBS.app"}},
       "/Applications/OBS.app"},
      {"darwin in the user's applications",
       {.platform = "darwin", .home = "/Users/ann", .paths = {"/Users/ann/Applications/OBS.app"}},
       "/Users/ann/Applications/OBS.app"},
      {"darwin without home",
       {.platform = "darwin", .paths = {"/Users/ann/Applications/OBS.app"}},
       ""},
      {"windows, only the x86 folder",
       {.platform = "windows", .vars = windowsVars, .paths = {x86}},
       x86},
      {"windows, per-user install",
       {.platform = "windows", .vars = windowsVars, .paths = {local}},
       local},
      {"windows, not installed", {.platform = "windows", .vars = windowsVars}, ""},
      {"windows, variables unset",
       {.platform = "windows", .paths = {"obs-studio\\bin\\64bit\\obs64.exe"}},
       ""},
      {"linux on the search path",
       {.platform = "linux", .programs = {{"obs", "/usr/bin/obs"}}},
       "/usr/bin/obs"},
      // Only the search path counts on Linux, even when the program exists elsewhere.
      {"linux off the search path", {.platform = "linux", .paths = {"/opt/obs/bin/obs"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.system.ToEnv().FindOBS(), c.want);
  }
}

TEST(LaunchCommand, FollowsEachSystemsRules) {
  // Command's == compares every field, so leaving .dir out also demands that it is empty: on macOS
  // and Linux OBS starts in this process's folder.
  EXPECT_EQ(FakeSystem{.platform = "darwin"}.ToEnv().LaunchCommand("/Applications/OBS.app"),
            (Command{.program = "open", .args = {"-a", "/Applications/OBS.app"}}));
  // The working folder must be the one that holds the program, without a trailing backslash.
  EXPECT_EQ(FakeSystem{.platform = "windows"}.ToEnv().LaunchCommand(
                "C:\\Program Files\\obs-studio\\bin\\64bit\\obs64.exe"),
            (Command{.program = "C:\\Program Files\\obs-studio\\bin\\64bit\\obs64.exe",
                     .args = {"--disable-shutdown-check"},
                     .dir = "C:\\Program Files\\obs-studio\\bin\\64bit"}));
  EXPECT_EQ(FakeSystem{.platform = "linux"}.ToEnv().LaunchCommand("/usr/bin/obs"),
            (Command{.program = "/usr/bin/obs", .args = {"--disable-shutdown-check"}}));
}

#ifndef _WIN32  // the stand-ins are shell scripts

// Stand-ins for pgrep and tasklist: shell scripts that answer as the real ones
// would for the process names given.
class IsOBSRunningTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together give each test a folder of its own, even when
    // several run at once.
    dir_ = std::filesystem::temp_directory_path() /
           ("nuvra-running-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns the full path of the script, ready to be a LookPath answer. A second script of the
  // same name replaces the first, which lets a loop write a new one for each case.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  // A pgrep that knows one process name running for user 1000 and one for
  // user 1001, and insists on "-x".
  std::string Pgrep(const std::string& running, const std::string& otherUsers = "") {
    return Script("pgrep",
                  "if [ \"$1\" = -u ]; then user=$2; shift 2; fi\n"
                  "[ \"$1\" = -x ] || exit 3\n"
                  "[ \"$2\" = '" +
                      running +
                      "' ] && [ \"${user:-1000}\" = 1000 ] && exit 0\n"
                      "[ \"$2\" = '" +
                      otherUsers + "' ] && [ \"${user:-1001}\" = 1001 ]");
  }

  std::filesystem::path dir_;
};

TEST_F(IsOBSRunningTest, MatchesTheProcessNameExactly) {
  struct Case {
    const char* platform;
    const char* running;
    bool want;
  };
  // Each platform meets the right name in the right case, and macOS and Linux also meet the
  // other's spelling, which must not count. The freebsd row shows that unknown names use the
  // lower-case one.
  const Case cases[] = {
      {"darwin", "OBS", true}, {"darwin", "obs", false}, {"linux", "obs", true},
      {"linux", "OBS", false}, {"freebsd", "obs", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.running);
    // User 1000 is the one for whom the script's first name runs.
    FakeSystem system{
        .platform = c.platform, .programs = {{"pgrep", Pgrep(c.running)}}, .user = "1000"};
    EXPECT_EQ(system.ToEnv().IsOBSRunning(), c.want);
  }
}

TEST_F(IsOBSRunningTest, CountsOnlyTheCurrentUsersOBS) {
  struct Case {
    const char* name;
    std::string mine, others;  // process names running for this user and for another
    std::string user;          // empty: unknown
    bool want;
  };
  // In the first row the name matches only for user 1001, so asking with -u 1000 finds nothing.
  // The last row has the same processes but no user to ask for; the -u filter is left out and the
  // other user's OBS is found.
  const Case cases[] = {
      {"another user's OBS only", "", "obs", "1000", false},
      {"this user's OBS", "obs", "obs", "1000", true},
      {"user unknown: anyone's counts", "", "obs", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system{
        .platform = "linux", .programs = {{"pgrep", Pgrep(c.mine, c.others)}}, .user = c.user};
    EXPECT_EQ(system.ToEnv().IsOBSRunning(), c.want);
  }
}

TEST_F(IsOBSRunningTest, ReadsTasklistsAnswerOnWindows) {
  // The script exits with 3 unless it gets exactly these five arguments in this order. A wrong
  // command line therefore reads as "not running" and fails the rows that expect true. The single
  // quotes keep the shell from touching the backslash in the user name.
  const std::string askedRight =
      "[ \"$1\" = /FI ] && [ \"$2\" = 'IMAGENAME eq obs64.exe' ] && [ \"$3\" = /FI ] && "
      "[ \"$4\" = 'USERNAME eq PC\\ann' ] && [ \"$5\" = /NH ] || exit 3\n";
  struct Case {
    const char* name;
    std::string body;
    bool want;
  };
  // The "no such task" row exits with 0, so only its text can tell that OBS is absent. The
  // "failed" row prints the program's name but exits with 1, which proves that the status is
  // checked before the output.
  const Case cases[] = {
      {"listed", askedRight + "echo 'obs64.exe   4242 Console   1  250,000 K'", true},
      {"listed in capitals", askedRight + "echo 'OBS64.EXE   4242 Console   1  250,000 K'", true},
      {"no such task", askedRight + "echo 'INFO: No tasks are running which match the criteria.'",
       false},
      {"failed", askedRight + "echo obs64.exe; exit 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system{.platform = "windows",
                      .programs = {{"tasklist", Script("tasklist", c.body)}},
                      .user = "PC\\ann"};
    EXPECT_EQ(system.ToEnv().IsOBSRunning(), c.want);
  }
}

TEST_F(IsOBSRunningTest, CountsAsNotRunningWhenTheListerIsMissingOrBroken) {
  // No programs are set, so LookPath fails and nothing is started.
  EXPECT_FALSE(FakeSystem{.platform = "linux"}.ToEnv().IsOBSRunning());
  EXPECT_FALSE(FakeSystem{.platform = "windows"}.ToEnv().IsOBSRunning());
  // Here the lookup succeeds but names a file that does not exist, so the failure comes from
  // starting it.
  FakeSystem gone{.platform = "linux", .programs = {{"pgrep", (dir_ / "deleted").string()}}};
  EXPECT_FALSE(gone.ToEnv().IsOBSRunning());
  // This lister starts and then kills itself, which gives the exit status -1 instead of an answer.
  FakeSystem crashing{.platform = "linux", .programs = {{"pgrep", Script("pgrep", "kill -9 $$")}}};
  EXPECT_FALSE(crashing.ToEnv().IsOBSRunning());
}

#endif

#ifdef _WIN32

TEST(SystemEnv, AnswersForThisComputer) {
  Env env = SystemEnv();
  EXPECT_EQ(env.GOOS, "windows");
  EXPECT_EQ(env.Getenv("PATH"), std::getenv("PATH"));
  EXPECT_EQ(env.Getenv("NUVRA_SURELY_UNSET_VARIABLE"), "");
  ASSERT_TRUE(env.HomeDir());
  EXPECT_EQ(*env.HomeDir(), std::getenv("USERPROFILE"));
  EXPECT_EQ(*env.UserConfigDir(), std::getenv("APPDATA"));
  EXPECT_TRUE(env.Stat(std::getenv("SystemRoot")));
  // A missing path must give this particular error code, not just any failure.
  EXPECT_TRUE(env.Stat("C:\\nonexistent\\path").error().Is(std::errc::no_such_file_or_directory));
  // Found with the extensions that PATHEXT lists.
  Result<std::string> cmd = env.LookPath("cmd");
  ASSERT_TRUE(cmd) << cmd.error().message();
  EXPECT_TRUE(std::filesystem::is_regular_file(*cmd));
  // The extension may be spelled in capitals, as PATHEXT usually lists it, so both spellings pass.
  EXPECT_TRUE(std::string_view(*cmd).ends_with(".exe") || std::string_view(*cmd).ends_with(".EXE"))
      << *cmd;
  EXPECT_FALSE(env.LookPath("nuvra-no-such-program"));
}

TEST(SystemEnv, AsksTasklistWhetherOBSRuns) {
  // No obs64.exe runs here; the Windows process test starts one.
  Env env = SystemEnv();
  // IsOBSRunning also answers false when tasklist cannot be found, so without this check the test
  // could pass without having asked anything.
  ASSERT_TRUE(env.LookPath("tasklist"));
  EXPECT_FALSE(env.IsOBSRunning());
}

#else

TEST(SystemEnv, AnswersForThisComputer) {
  Env env = SystemEnv();
  EXPECT_EQ(env.GOOS, "linux");
  EXPECT_EQ(env.Getenv("PATH"), std::getenv("PATH"));
  EXPECT_EQ(env.Getenv("NUVRA_SURELY_UNSET_VARIABLE"), "");
  // The result is read through * and -> below, which needs a success first.
  ASSERT_TRUE(env.HomeDir());
  EXPECT_FALSE(env.HomeDir()->empty());
  EXPECT_TRUE(env.Stat("/"));
  EXPECT_TRUE(env.Stat("/nonexistent/path").error().Is(std::errc::no_such_file_or_directory));
  Result<std::string> sh = env.LookPath("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(std::filesystem::exists(*sh));
  EXPECT_FALSE(env.LookPath("nuvra-no-such-program"));
  // pgrep's -u selects by effective user id, so the hook must give that one, written as a number.
  EXPECT_EQ(env.currentUser(), std::to_string(geteuid()));
}

#endif

}  // namespace
}  // namespace nuvra::obsconfig
