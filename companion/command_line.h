// The companion's command line: "-name" and "--name" alike, values after
// "=" or as the next argument, switches alone or as "-name=false". The
// companion takes no other arguments, so one that is not an option is
// refused rather than quietly ending the options: "nuvra-live 9000" or
// "-no-obs false" would otherwise start a companion the user did not ask
// for. Windows users ask for help with "/?".
//
//   ParsedCommandLine parsed = ParseCommandLine({"--port", "9000", "-no-obs"});
//   if (auto* options = std::get_if<CommandLine>(&parsed)) ...
//   ParseCommandLine({"/?"}, ArgumentStyle::Windows);  // HelpRequested
//   ParseCommandLine({"9000"});  // CommandLineError{"unexpected argument: 9000"}
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace nuvra {

struct CommandLine {
  int port = 8088;
  int obsPort = 4455;
  bool noBrowser = false;
  bool noOBS = false;
  std::string web;
  bool version = false;
};

// "-h" or "-help" was given (on Windows also "/?", "/h" or "/help"): print the usage text and end
// with status 0.
struct HelpRequested {};

// An unknown option, a bad value or an argument that is no option: print the message and the usage
// text, end with status 2.
struct CommandLineError {
  std::string message;
};

using ParsedCommandLine = std::variant<CommandLine, HelpRequested, CommandLineError>;

// Whether "/?", "/h" and "/help" ask for help, as Windows programs' do.
enum class ArgumentStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr ArgumentStyle kNativeArgumentStyle = ArgumentStyle::Windows;
#else
inline constexpr ArgumentStyle kNativeArgumentStyle = ArgumentStyle::Posix;
#endif

// Parses the arguments after the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   ArgumentStyle style = kNativeArgumentStyle);

// Every option with its help text and its non-empty default.
std::string UsageText();

}  // namespace nuvra
