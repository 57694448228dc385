/*
 * Checks SetIniSection and GetIniValue against fixed tables and random INI texts held in memory.
 * The tables give the whole expected text, so a change to a byte elsewhere fails too. Random texts
 * have no stored result: a seeded generator makes a text and its pairs, the edit runs twice, and
 * the lines before and after are compared. The helpers for that find headers with rules of their
 * own instead of calling the code under test.
 */
#include "companion/obsconfig/ini.h"

#include <gtest/gtest.h>

#include <random>

namespace nuvra::obsconfig {
namespace {

using namespace std::string_literals;

const IniPairs kWebSocketPairs = {
    {"FirstLoad", "false"},           {"ServerEnabled", "true"}, {"AuthRequired", "true"},
    {"ServerPassword", "s3cretPass"}, {"ServerPort", "4455"},
};

TEST(SetIniSection, WorkedExample) {
  const std::string input =
      "[General]\r\nName=Main\r\n\r\n[obswebsocket]\r\nServerPort = 4444\r\nAlertsEnabled=true\r\n"
      "\r\n[Video]\r\nWidth=1920";
  // ServerPort is already in the section, so its line changes where it stands and loses the spaces
  // around "=". The other four keys follow AlertsEnabled in the order of the pairs, ahead of the
  // blank line. Width=1920 gains the CRLF it lacked.
  EXPECT_EQ(
      SetIniSection(input, "OBSWebSocket", kWebSocketPairs),
      "[General]\r\nName=Main\r\n\r\n[obswebsocket]\r\nServerPort=4455\r\nAlertsEnabled=true\r\n"
      "FirstLoad=false\r\nServerEnabled=true\r\nAuthRequired=true\r\nServerPassword=s3cretPass\r\n"
      "\r\n[Video]\r\nWidth=1920\r\n");
}

TEST(SetIniSection, EditCases) {
  struct Case {
    const char* name;
    std::string input;
    IniPairs pairs;
    std::string want;
  };
  // The first three cases fix the spacing before a new section: none in an empty text, one blank
  // line added after "Name=Main\n", and none added when the text already ends in a blank line.
  const Case cases[] = {
      {"empty text", "", kWebSocketPairs,
       "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nAuthRequired=true\n"
       "ServerPassword=s3cretPass\nServerPort=4455\n"},
      {"other sections, last line a key",
       "[General]\nName=Main\n",
       {{"K", "v"}},
       "[General]\nName=Main\n\n[OBSWebSocket]\nK=v\n"},
      {"other sections, ending in a blank line",
       "[General]\nName=Main\n\n",
       {{"K", "v"}},
       "[General]\nName=Main\n\n[OBSWebSocket]\nK=v\n"},
      {"header in small letters stays so",
       "[obswebsocket]\nK=old\n",
       {{"K", "v"}},
       "[obswebsocket]\nK=v\n"},
      {"header with spaces around it",
       "  [OBSWebSocket]\t\nK=old\n",
       {{"K", "v"}},
       "  [OBSWebSocket]\t\nK=v\n"},
      {"header with spaces inside is another section",
       "[ OBSWebSocket ]\nK=old\n",
       {{"K", "v"}},
       "[ OBSWebSocket ]\nK=old\n\n[OBSWebSocket]\nK=v\n"},
      {"spaces around = go",
       "[OBSWebSocket]\nServerPort = 4444\n",
       {{"ServerPort", "4455"}},
       "[OBSWebSocket]\nServerPort=4455\n"},
      // OBS reads keys whatever their case: a second line would be one OBS ignores.
      {"key in other letter case is the one replaced",
       "[OBSWebSocket]\nserverpassword=old\nServerPassword=ours\n",
       {{"ServerPassword", "new"}},
       "[OBSWebSocket]\nServerPassword=new\nServerPassword=ours\n"},
      {"key without = does not match",
       "[OBSWebSocket]\nServerPort\n",
       {{"ServerPort", "2"}},
       "[OBSWebSocket]\nServerPort\nServerPort=2\n"},
      {"only the first of two is replaced",
       "[OBSWebSocket]\nK=1\nK=2\n",
       {{"K", "3"}},
       "[OBSWebSocket]\nK=3\nK=2\n"},
      {"missing keys go before the blank line that ends the section",
       "[OBSWebSocket]\nA=1\n\n\n[Next]\nB=2\n",
       {{"X", "x"}, {"Y", "y"}},
       "[OBSWebSocket]\nA=1\nX=x\nY=y\n\n\n[Next]\nB=2\n"},
      {"last section: keys at the end of the file",
       "[A]\na=1\n[OBSWebSocket]\nK=1",
       {{"L", "2"}},
       "[A]\na=1\n[OBSWebSocket]\nK=1\nL=2\n"},
      {"empty body with blank lines",
       "[OBSWebSocket]\n\n[Next]\n",
       {{"K", "v"}},
       "[OBSWebSocket]\nK=v\n\n[Next]\n"},
      {"only the first header counts",
       "[OBSWebSocket]\nA=1\n[OBSWEBSOCKET]\nK=1\n",
       {{"K", "v"}},
       "[OBSWebSocket]\nA=1\nK=v\n[OBSWEBSOCKET]\nK=1\n"},
      {"a bracket line with a comment does not end the section",
       "[OBSWebSocket]\n[x] ; note\nK=1\n",
       {{"K", "v"}},
       "[OBSWebSocket]\n[x] ; note\nK=v\n"},
      {"comments stay and never match",
       "[OBSWebSocket]\n;K=1\n#K=2\n",
       {{"K", "v"}},
       "[OBSWebSocket]\n;K=1\n#K=2\nK=v\n"},
      {"a key's value may hold =",
       "[OBSWebSocket]\nK=a=b\n",
       {{"K", "c=d"}},
       "[OBSWebSocket]\nK=c=d\n"},
      {"the same key twice in the pairs: the last value wins",
       "[OBSWebSocket]\n",
       {{"K", "1"}, {"K", "2"}},
       "[OBSWebSocket]\nK=2\n"},
      {"Unicode spaces are trimmed",
       "\xC2\xA0[OBSWebSocket]\xE3\x80\x80\nK\xE2\x80\x83=1\n",
       {{"K", "v"}},
       "\xC2\xA0[OBSWebSocket]\xE3\x80\x80\nK=v\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT, not ASSERT, so that the cases after a failing one still run.
    EXPECT_EQ(SetIniSection(c.input, "OBSWebSocket", c.pairs), c.want);
  }
}

TEST(SetIniSection, KeepsTheFilesBytesAndLineEnds) {
  struct Case {
    const char* name;
    // std::string, because one case holds a zero byte. Its literals need the s suffix: without it
    // the text would stop at that byte, leaving only the header line.
    std::string input;
    std::string want;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"byte-order mark kept", bom + "[OBSWebSocket]\nK=1\n", bom + "[OBSWebSocket]\nK=v\n"},
      {"byte-order mark before a new section", bom + "[General]\n",
       bom + "[General]\n\n[OBSWebSocket]\nK=v\n"},
      {"CRLF everywhere, also on LF-only lines and new ones",
       "[General]\r\nA=1\n[OBSWebSocket]\r\nB=2\n",
       "[General]\r\nA=1\r\n[OBSWebSocket]\r\nB=2\r\nK=v\r\n"},
      {"a lone CR stays inside its line", "[OBSWebSocket]\nA=1\rB=2\n",
       "[OBSWebSocket]\nA=1\rB=2\nK=v\n"},
      {"a lone CR ends no line", "[General]\rK=1\n", "[General]\rK=1\n\n[OBSWebSocket]\nK=v\n"},
      {"no final line end", "[OBSWebSocket]\nK=1", "[OBSWebSocket]\nK=v\n"},
      // The line feed added after it makes a CRLF, which the next edit will see.
      {"a lone CR at the very end", "[General]\nA=1\r",
       "[General]\nA=1\r\n\n[OBSWebSocket]\nK=v\n"},
      {"binary junk line kept byte for byte", "[OBSWebSocket]\n\x00\xFF\xFE=\x01\x80\n"s,
       "[OBSWebSocket]\n\x00\xFF\xFE=\x01\x80\nK=v\n"s},
      {"junk before the section", "\xFF\xC2[\n"s, "\xFF\xC2[\n\n[OBSWebSocket]\nK=v\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetIniSection(c.input, "OBSWebSocket", {{"K", "v"}}), c.want);
  }
}

// Random INI texts built from lines that exercise every rule.
class IniGenerator {
 public:
  // A seed repeats the same text and pairs with the same standard library. Another library may
  // draw differently, since the standard leaves the algorithms of uniform_int_distribution and
  // shuffle open.
  explicit IniGenerator(unsigned seed) : random_(seed) {}

  std::string Text() {
    // Lines are drawn with repeats, so doubled headers and keys turn up. Near misses are mixed in:
    // "[ OBSWebSocket ]" names another section, "[x] ; note" ends none, and "=" has an empty key.
    static const char* const kLines[] = {
        "[OBSWebSocket]",
        "[obswebsocket]",
        "  [OBSWebSocket]  ",
        "[ OBSWebSocket ]",
        "[General]",
        "[Video]",
        "[x] ; note",
        "ServerPort=1",
        "ServerPort = 2",
        "serverport=3",
        "ServerPassword=",
        "Name=Main",
        ";ServerPort=9",
        "#FirstLoad=true",
        "",
        "   ",
        "\t",
        "junk\rline",
        "=",
        "==x",
        "\x01\xFF\xFE",
        "ServerPort",
        "AlertsEnabled=true",
    };
    std::string text = Pick(4) == 0 ? "\xEF\xBB\xBF" : "";
    const bool crlf = Pick(2) == 0;
    const size_t count = Pick(12);
    for (size_t i = 0; i < count; ++i) {
      text += kLines[Pick(std::size(kLines))];
      // The last line goes without a line end half the time. In a CRLF text about one line end in
      // five is a bare LF, to exercise the change to a single style. No text ends in a lone CR,
      // which would break the check that a second edit changes nothing.
      if (i + 1 < count || Pick(2) == 0) text += crlf && Pick(5) != 0 ? "\r\n" : "\n";
    }
    return text;
  }

  // Distinct keys, as every caller gives: a new section gets one line per pair.
  IniPairs Pairs() {
    static const char* const kKeys[] = {"ServerPort", "ServerPassword", "FirstLoad", "New"};
    static const char* const kValues[] = {"", "4455", "a b", "x=y", "[OBSWebSocket]", ";c"};
    IniPairs pairs;
    for (const char* key : kKeys) {
      // Each key is kept half the time, so the list can be empty. The 6 is the number of entries
      // in kValues and has to change with it.
      if (Pick(2) == 0) pairs.emplace_back(key, kValues[Pick(6)]);
    }
    std::shuffle(pairs.begin(), pairs.end(), random_);
    return pairs;
  }

 private:
  // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap to the largest size_t.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  std::mt19937 random_;
};

// Splits a text into lines without byte-order mark or line-end style, since an edit may turn LF
// into CRLF and the lines should still compare equal. Only a CR right before a line feed goes, so
// "junk\rline" stays whole. "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> Lines(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string TrimAscii(const std::string& line) {
  size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  return line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
}

bool IsOurHeader(const std::string& line) {
  std::string trimmed = TrimAscii(line);
  // The cast matters for bytes such as 0xFF: where char is signed they are negative, and
  // std::tolower is undefined for those.
  for (char& c : trimmed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return trimmed == "[obswebsocket]";
}

// The size check keeps front() and back() off an empty string. "[x] ; note" does not count,
// because its last character is no bracket.
bool EndsSection(const std::string& line) {
  std::string trimmed = TrimAscii(line);
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

TEST(SetIniSection, IsIdempotentAndLeavesOtherLinesAlone) {
  for (unsigned seed = 0; seed < 3000; ++seed) {
    IniGenerator generate(seed);
    const std::string input = generate.Text();
    const IniPairs pairs = generate.Pairs();
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << testing::PrintToString(input));
    const std::string once = SetIniSection(input, "OBSWebSocket", pairs);
    ASSERT_EQ(SetIniSection(once, "OBSWebSocket", pairs), once);

    const std::vector<std::string> before = Lines(input), after = Lines(once);
    auto header = std::find_if(before.begin(), before.end(), IsOurHeader);
    if (header == before.end()) {
      // Comes before std::equal, which would read past the end of a shorter `after`.
      ASSERT_GE(after.size(), before.size());
      EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
      continue;
    }
    // Everything up to the header and from the next section on is unchanged.
    const size_t headerAt = header - before.begin();
    const size_t tailAt = std::find_if(header + 1, before.end(), EndsSection) - before.begin();
    // The tail is counted from the end because added keys shift it. With the lines [General],
    // [OBSWebSocket], ServerPort=1, [Video], headerAt is 1, tailAt 3 and tail 1, so [Video] is
    // compared with the last line of `after`. Without a next section, tail is 0.
    const size_t tail = before.size() - tailAt;
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + headerAt + 1, after.begin()));
    EXPECT_TRUE(std::equal(before.end() - tail, before.end(), after.end() - tail));
    // And the section now sets each key.
    for (const auto& [key, value] : pairs) {
      // The search stops before the tail, so a key in a second [OBSWebSocket] section does not
      // count. The match is exact: a line "serverport=3" must have taken the caller's spelling.
      EXPECT_NE(std::find(after.begin() + headerAt + 1, after.end() - tail, key + "=" + value),
                after.end() - tail)
          << key;
    }
  }
}

TEST(GetIniValue, ReadsWhatSetIniSectionWrites) {
  // The same key stands in [General] first, so a read that ignored sections would return "not
  // this". The text uses CRLF, so these reads also show that the CR is not part of the value.
  const std::string text = SetIniSection("\xEF\xBB\xBF[General]\r\nServerPassword=not this\r\n",
                                         "OBSWebSocket", {{"ServerPassword", "a=b c"}});
  EXPECT_EQ(GetIniValue(text, "obswebsocket", "ServerPassword"), "a=b c");
  EXPECT_EQ(GetIniValue(text, "General", "ServerPassword"), "not this");
  EXPECT_EQ(GetIniValue(text, "OBSWebSocket", "serverpassword"), "a=b c");
  EXPECT_EQ(GetIniValue("[OBSWebSocket]\nserverPASSWORD=first\nServerPassword=second\n",
                        "OBSWebSocket", "ServerPassword"),
            "first");
  EXPECT_EQ(GetIniValue(text, "OBSWebSocket", "ServerPort"), std::nullopt);
  // A key with nothing after "=" gives an empty string, which is distinct from the nullopt of a
  // missing key.
  EXPECT_EQ(GetIniValue("[OBSWebSocket]\nServerPassword=\n", "OBSWebSocket", "ServerPassword"), "");
  EXPECT_EQ(GetIniValue("", "OBSWebSocket", "ServerPassword"), std::nullopt);
}

}  // namespace
}  // namespace nuvra::obsconfig
