/*
 * Checks ParseCommandLine by its results alone, as the variant it returns says which of three ways
 * parsing ended: options, help or an error. Most tests walk a table whose rows pair an argument
 * list with the expected outcome, and each row is parsed afresh, so no row depends on another.
 * Error texts are mostly compared whole, so rewording a message in the parser means editing the
 * rows here. The last test pins the usage text to the character.
 */
#include "companion/command_line.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  CommandLine want;
};

// Starts from the defaults, so a row names only the fields its arguments change and the comparison
// also proves the others untouched. It takes a plain function pointer, so the lambdas passed in
// cannot capture.
CommandLine With(void (*change)(CommandLine&)) {
  CommandLine options;
  change(options);
  return options;
}

// The later of two settings wins, so "-no-obs" followed by "-no-obs=false" ends at the default. An
// option that needs a value takes the next argument even if it looks like an option: "-web",
// "-port" sets web to "-port". Only the first "=" separates, so "-web=a=b" gives "a=b".
// Hexadecimal is read too: 0x1F90 is 4096 + 3840 + 144 = 8080.
TEST(ParseCommandLine, AcceptsTheFormsGoProgramsAccept) {
  const ParseCase kCases[] = {
      {{}, CommandLine{}},
      {{"-port", "9000"}, With([](CommandLine& o) { o.port = 9000; })},
      {{"--port", "9000"}, With([](CommandLine& o) { o.port = 9000; })},
      {{"-port=9000"}, With([](CommandLine& o) { o.port = 9000; })},
      {{"--obs-port=4456"}, With([](CommandLine& o) { o.obsPort = 4456; })},
      {{"-port", "0x1F90"}, With([](CommandLine& o) { o.port = 8080; })},
      {{"-port", "0"}, With([](CommandLine& o) { o.port = 0; })},
      {{"-no-obs"}, With([](CommandLine& o) { o.noOBS = true; })},
      {{"--no-browser"}, With([](CommandLine& o) { o.noBrowser = true; })},
      {{"-no-browser=true"}, With([](CommandLine& o) { o.noBrowser = true; })},
      {{"-no-browser=1"}, With([](CommandLine& o) { o.noBrowser = true; })},
      {{"-no-obs", "-no-obs=false"}, CommandLine{}},
      {{"-no-obs=F"}, CommandLine{}},
      {{"-web", "/tmp/site"}, With([](CommandLine& o) { o.web = "/tmp/site"; })},
      {{"-web="}, CommandLine{}},
      {{"-web", "-port"}, With([](CommandLine& o) { o.web = "-port"; })},
      {{"-web=a=b"}, With([](CommandLine& o) { o.web = "a=b"; })},
      {{"-version", "-port", "1"}, With([](CommandLine& o) {
         o.version = true;
         o.port = 1;
       })},
      {{"-port", "1", "--"}, With([](CommandLine& o) { o.port = 1; })},
      {{"-port", "1", "-port", "2"}, With([](CommandLine& o) { o.port = 2; })},
  };
  for (const ParseCase& c : kCases) {
    // Brackets keep the argument boundaries visible in a failure message, even around an empty
    // argument.
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    const auto* got = std::get_if<CommandLine>(&parsed);
    // get_if gives null for help or an error, so this must stop the test before the fields are
    // read; the rows after it are then not run.
    ASSERT_NE(got, nullptr);
    // CommandLine has no equality operator, so a new field goes unchecked until it gets its own
    // line here.
    EXPECT_EQ(got->port, c.want.port);
    EXPECT_EQ(got->obsPort, c.want.obsPort);
    EXPECT_EQ(got->noBrowser, c.want.noBrowser);
    EXPECT_EQ(got->noOBS, c.want.noOBS);
    EXPECT_EQ(got->web, c.want.web);
    EXPECT_EQ(got->version, c.want.version);
  }
}

// Messages name a recognised or unknown option with one dash however it was typed, so
// "--nobrowser=true" is reported as "-nobrowser", while bad syntax is quoted as given. "-1" after
// "-port" is taken as its value and fails on range, not as an unknown option.
TEST(ParseCommandLine, RefusesUnknownOptionsAndBadValues) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case kCases[] = {
      {{"-verbose"}, "flag provided but not defined: -verbose"},
      {{"--nobrowser=true"}, "flag provided but not defined: -nobrowser"},
      {{"-port", "80a"}, "invalid value \"80a\" for flag -port: parse error"},
      {{"-port="}, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "08"}, "invalid value \"08\" for flag -port: parse error"},
      {{"-port", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      // Not a port: listening on it could only fail, and would read as "already running".
      {{"-obs-port", "65536"}, "invalid value \"65536\" for flag -obs-port: value out of range"},
      // OBS would listen on a port of its own choosing, which the relay cannot know.
      {{"-obs-port", "0"}, "invalid value \"0\" for flag -obs-port: value out of range"},
      {{"-obs-port=0x0"}, "invalid value \"0x0\" for flag -obs-port: value out of range"},
      {{"-port", "-1"}, "invalid value \"-1\" for flag -port: value out of range"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-no-obs", "-web"}, "flag needs an argument: -web"},
      {{"-no-obs=yes"}, "invalid boolean value \"yes\" for -no-obs: parse error"},
      {{"-no-obs="}, "invalid boolean value \"\" for -no-obs: parse error"},
      {{"---port", "1"}, "bad flag syntax: ---port"},
      {{"-=1"}, "bad flag syntax: -=1"},
      // The companion takes no arguments besides its options, so none may
      // end them unnoticed and leave the rest unread.
      {{"extra"}, "unexpected argument: extra"},
      {{"-port", "1", "extra", "-port", "2"}, "unexpected argument: extra"},
      // A switch never takes the next argument.
      {{"-no-obs", "false"}, "unexpected argument: false"},
      {{"-", "-port", "2"}, "unexpected argument: -"},
      {{"--", "-port", "2"}, "unexpected argument: -port"},
      {{""}, "unexpected argument: "},
      // Windows' forms of help mean nothing elsewhere.
      {{"/?"}, "unexpected argument: /?"},
      {{"/help"}, "unexpected argument: /help"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    // The style is given outright because the native one on Windows would turn the "/?" and
    // "/help" rows into help requests.
    const ParsedCommandLine parsed = ParseCommandLine(c.args, ArgumentStyle::Posix);
    const auto* error = std::get_if<CommandLineError>(&parsed);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.message);
  }
}

// Arguments are judged from left to right and the first help request or error settles the result:
// "-port 1 -h -bogus" never gets to "-bogus", while "-bogus -h" never gets to "-h". A value given
// to help, as in "-help=x", changes nothing.
TEST(ParseCommandLine, HelpWinsOverLaterOptionsButNotEarlierErrors) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-help=x"}, {"-port", "1", "-h", "-bogus"}}) {
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(ParseCommandLine(args)));
  }
  EXPECT_TRUE(std::holds_alternative<CommandLineError>(ParseCommandLine({"-bogus", "-h"})));
  EXPECT_TRUE(std::holds_alternative<CommandLineError>(ParseCommandLine({"run", "-h"})));
}

// A slash form counts only as a whole argument, so "/?x" and "/" are refused, and the slash
// introduces no other option: "/port" is refused too. The dash forms keep working beside it.
TEST(ParseCommandLine, WindowsStyleAsksForHelpWithASlash) {
  struct Case {
    std::vector<std::string> args;
    bool help;  // otherwise refused as an unexpected argument
  };
  const Case kCases[] = {
      {{"/?"}, true},    {{"/h"}, true},
      {{"/help"}, true}, {{"/HELP"}, true},  // cmd's commands take their switches in any case
      {{"/H"}, true},    {{"-port", "1", "/?"}, true},
      {{"-h"}, true},    {{"/port"}, false},
      {{"/?x"}, false},  {{"/"}, false},
      {{"?"}, false},    {{"extra", "/?"}, false},
  };
  for (const Case& c : kCases) {
    // Needs at least one argument in each row, since front() on an empty vector is undefined.
    SCOPED_TRACE(c.args.front());
    const ParsedCommandLine parsed = ParseCommandLine(c.args, ArgumentStyle::Windows);
    if (c.help) {
      EXPECT_TRUE(std::holds_alternative<HelpRequested>(parsed));
    } else {
      const auto* error = std::get_if<CommandLineError>(&parsed);
      ASSERT_NE(error, nullptr);
      // The rest of the message differs by row, so only its start is compared; the whole text is
      // printed on failure.
      EXPECT_TRUE(error->message.starts_with("unexpected argument: ")) << error->message;
    }
  }
  // Kept out of the table because an unknown option has a different message from the "unexpected
  // argument: " that refused rows must start with.
  EXPECT_TRUE(std::holds_alternative<CommandLineError>(
      ParseCommandLine({"-bogus", "/?"}, ArgumentStyle::Windows)));
}

// Options are listed by name, not in the order of CommandLine's fields. Only the two ports show a
// default, as switches start false and web starts empty; 4455 and 8088 are written out here, so
// they must change along with the struct's.
TEST(UsageText, ListsEveryOptionWithHelpAndNonEmptyDefault) {
  EXPECT_EQ(UsageText(),
            "Usage of nuvra-live:\n"
            "  -no-browser\n"
            "    \tdo not open the browser\n"
            "  -no-obs\n"
            "    \tdo not start OBS\n"
            "  -obs-port int\n"
            "    \tOBS WebSocket port to use if none is set (default 4455)\n"
            "  -port int\n"
            "    \tport for the control panel (default 8088)\n"
            "  -version\n"
            "    \tprint the version and exit\n"
            "  -web string\n"
            "    \tserve web files from this folder instead of the built-in ones (for "
            "development)\n");
}

}  // namespace
}  // namespace nuvra
