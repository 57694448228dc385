// The companion's command line, parsed the way Go programs parse theirs:
// "-name" or "--name", values after "=" or as the next argument, switches
// alone or as "-name=false", and parsing stops at the first non-option.
//
//   ParsedCommandLine parsed = ParseCommandLine({"--port", "9000", "-no-obs"});
//   if (auto* options = std::get_if<CommandLine>(&parsed)) ...
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace nuvra {

struct CommandLine {
  int port = 8088;
  int obsPort = 4455;
  bool noBrowser = false;
  bool noObs = false;
  std::string web;
  bool version = false;
};

// "-h" or "-help" was given: print the usage text and end with status 0.
struct HelpRequested {};

// An unknown option or a bad value: print the message and the usage text, end with status 2.
struct CommandLineError {
  std::string message;
};

using ParsedCommandLine = std::variant<CommandLine, HelpRequested, CommandLineError>;

// Parses the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// Every option with its help text and its non-empty default.
std::string UsageText();

}  // namespace nuvra
