/*
 * Checks running a program to its end, starting one without waiting, and converting console text,
 * using real system programs rather than fakes. The Windows tests drive cmd and the others mostly
 * sh; the last test, a failed start, is built for both. A started program is not waited for, so
 * the tests follow it through a file it writes, its /proc entry or the end watch, each with a time
 * limit.
 */
#include "companion/obsconfig/command.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace nuvra::obsconfig {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32

TEST(Run, GivesExitStatusAndOutput) {
  // cmd's echo prints a space that stands before &, so "echo out&" has none. The script also
  // writes to its error output, which must not appear in the result.
  Result<CommandOutcome> ok =
      obsconfig::Run({.program = "cmd", .args = {"/c", "echo out& echo err 1>&2& exit 0"}});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->exitStatus, 0);
  EXPECT_EQ(ok->output, "out\r\n");

  Result<CommandOutcome> failed = obsconfig::Run({.program = "cmd", .args = {"/c", "exit 7"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitStatus, 7);

  const std::string windows = std::getenv("SystemRoot");
  Result<CommandOutcome> inDir =
      obsconfig::Run({.program = "cmd", .args = {"/c", "cd"}, .dir = windows});
  ASSERT_TRUE(inDir);
  EXPECT_EQ(inDir->output, windows + "\r\n");
}

TEST(Start, ReturnsAtOnceAndRunsTheProgram) {
  // The process id in the name keeps test runs going on at the same time apart. A leftover file
  // must go first, or the wait below would end before the program has written anything.
  const auto marker = std::filesystem::temp_directory_path() /
                      ("nuvra-start-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove(marker);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(Start({.program = "cmd",
                     .args = {"/c", "ping -n 2 127.0.0.1 >NUL & echo done>" + marker.string()}}));
  // Two pings go out about a second apart, so a Start that waited for the command would take far
  // longer than 400 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 400ms);
  // Waits at most 250 × 20 ms = 5 s.
  for (int i = 0; i < 250 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
}

TEST(ConsoleTextToUtf8, ReadsTheConsoleCodePage) {
  EXPECT_EQ(ConsoleTextToUtf8("OBS64.EXE  4242 Console"), "OBS64.EXE  4242 Console");
  EXPECT_EQ(ConsoleTextToUtf8(""), "");
  const UINT page = GetOEMCP();
  // Other code pages may give the byte below another meaning, so the expectation holds only for
  // these two.
  if (page != 437 && page != 850) GTEST_SKIP() << "console code page " << page;
  // "Übertragung" as a German console writes it in either page.
  EXPECT_EQ(ConsoleTextToUtf8("\232bertragung"), "\303\234bertragung");
}

#else

TEST(Run, GivesExitStatusAndOutput) {
  Result<CommandOutcome> ok =
      obsconfig::Run({.program = "sh", .args = {"-c", "echo out; echo err >&2; exit 0"}});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->exitStatus, 0);
  EXPECT_EQ(ok->output, "out\n");

  // A nonzero exit is still a successful Result; errors are for commands that could not be run.
  Result<CommandOutcome> failed = obsconfig::Run({.program = "sh", .args = {"-c", "exit 7"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exitStatus, 7);

  // $$ is the shell's own id, so it kills itself and leaves no exit status to report.
  Result<CommandOutcome> killed = obsconfig::Run({.program = "sh", .args = {"-c", "kill -9 $$"}});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exitStatus, -1);

  // Arguments reach the program one by one, spaces and all, with no shell between.
  Result<CommandOutcome> args =
      obsconfig::Run({.program = "printf", .args = {"[%s]", "a b", "$HOME;"}});
  ASSERT_TRUE(args);
  // printf repeats its format for each remaining argument, hence two bracket pairs. A shell would
  // have split "a b" and expanded $HOME.
  EXPECT_EQ(args->output, "[a b][$HOME;]");

  Result<CommandOutcome> inDir = obsconfig::Run({.program = "pwd", .dir = "/"});
  ASSERT_TRUE(inDir);
  EXPECT_EQ(inDir->output, "/\n");
}

TEST(Run, FailsForAMissingProgram) {
  Result<CommandOutcome> missing = obsconfig::Run({.program = "nuvra-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // system's own wording open.
  EXPECT_EQ(missing.error().message().rfind("start nuvra-no-such-program: ", 0), 0u);
}

bool ProcessExists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(Start, ReturnsAtOnceAndLeavesNoZombie) {
  // The script writes its id to a .part file and renames that to this name, so the loop below
  // cannot read a half-written number.
  std::filesystem::path pidFile =
      std::filesystem::temp_directory_path() / ("nuvra-start-" + std::to_string(getpid()));
  std::filesystem::remove(pidFile);
  auto before = std::chrono::steady_clock::now();
  // The program writes its id and lives a little; Start must not wait for it.
  ASSERT_TRUE(
      Start({.program = "sh",
             .args = {"-c", "echo $$ > " + pidFile.string() + ".part && mv " + pidFile.string() +
                                ".part " + pidFile.string() + " && sleep 0.5"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 400ms);

  pid_t pid = 0;
  // While the file is missing, reading fails and pid stays 0, which means "try again", for up to 2
  // s.
  for (int i = 0; i < 100 && !pid; ++i) {
    std::ifstream(pidFile) >> pid;
    if (!pid) std::this_thread::sleep_for(20ms);
  }
  std::filesystem::remove(pidFile);
  // Id 0 would make getsid answer for this test process. The script's final sleep keeps the
  // program alive for the question.
  ASSERT_GT(pid, 0);
  // Its own session, so a Ctrl+C meant for us does not reach it.
  EXPECT_EQ(getsid(pid), pid);

  // A zombie would keep its /proc entry until its parent collects it.
  for (int i = 0; i < 150 && ProcessExists(pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ProcessExists(pid));
}

TEST(Start, TellsTheWatchHowTheProgramEnded) {
  struct Case {
    const char* script;
    int want;
  };
  const Case kCases[] = {{"exit 3", 3}, {"exit 0", 0}, {"kill -9 $$", -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    std::promise<int> ended;
    ASSERT_TRUE(Start({.program = "sh", .args = {"-c", c.script}},
                      [&ended](int exitStatus) { ended.set_value(exitStatus); }));
    std::future<int> status = ended.get_future();
    // The limit turns a watch that is not called into a failure instead of a hang.
    ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(status.get(), c.want);
  }
}

TEST(ConsoleTextToUtf8, LeavesTextAsItIs) {
  // A lone \x9a is not valid UTF-8, yet it must come back unchanged: nothing is checked or
  // repaired here.
  EXPECT_EQ(ConsoleTextToUtf8("\xc3\x9c obs64.exe \x9a"), "\xc3\x9c obs64.exe \x9a");
}

#endif

TEST(Start, FailsForAMissingProgram) {
  // Start does not wait for the program's end, but a failure to start it must still reach the
  // caller.
  Result<void> missing = Start({.program = "/nonexistent/obs"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace nuvra::obsconfig
