// Running other programs: for their exit status and output, or started and
// left to run on their own.
//
//   Result<CommandOutcome> r = Run({.program = "/usr/bin/pgrep", .args = {"-x", "obs"}});
//   bool running = r && r->exitStatus == 0;
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/base/result.h"

namespace nuvra::obsconfig {

struct Command {
  // A path, or a bare name looked up on the program search path.
  std::string program{};
  std::vector<std::string> args{};
  // The working folder; empty keeps this process's.
  std::string dir{};

  bool operator==(const Command&) const = default;
};

struct CommandOutcome {
  // The exit status; -1 when the program was ended by a signal.
  int exitStatus = -1;
  // Everything the program wrote to its standard output.
  std::string output{};
};

// Runs the command with no input, its error output discarded, and waits for it.
Result<CommandOutcome> Run(const Command& command);

// A console program's output as UTF-8. Windows' console programs write in
// the console's code page (437, 850, 932, ...), and a command run here gets a
// console of its own with the system's default one; other systems' programs
// write UTF-8 already and their text is returned as it is.
std::string ConsoleTextToUtf8(std::string_view text);

// Called from another thread once a started program ends, with its exit
// status (-1 when a signal ended it).
using EndWatch = std::function<void(int exitStatus)>;
// Called from another thread with each line a started program writes, to its
// standard output or error, without the line end.
using LineWatch = std::function<void(std::string_view line)>;

// Starts the command with no input and its output discarded, without waiting
// for it. It keeps running when this process ends, and is reaped when it exits
// first, so it never lingers as a zombie; `ended`, when given, hears of that.
// With `output`, what it writes goes there instead, and `ended` is told once
// the output has ended too (a program it starts may keep writing).
Result<void> Start(const Command& command, EndWatch ended = {}, LineWatch output = {});

}  // namespace nuvra::obsconfig
