/*
 * Checks the config.json decoder and encoder on plain text, then runs the ensure and read
 * functions on real files in a fresh folder for each test. Files are compared byte for byte, so a
 * needless rewrite or a lost member shows up even when the decoded settings agree. Folder entries
 * are also counted, to catch temporary files left behind by a failed write. Checks that depend on
 * permission bits run in a child process as an unprivileged user, since root is not held back by
 * them; the child reports through one bool, so their conditions are joined into a single
 * expression.
 */
#include "companion/obsconfig/websocket_config.h"

#include <gtest/gtest.h>

#include <boost/json/error.hpp>

#include "companion/obsconfig/password.h"
#include "companion/obsconfig/temp_dir_test.h"
#ifndef _WIN32
#include "companion/obsconfig/unprivileged_test.h"
#endif

namespace nuvra::obsconfig {
namespace {

// The closing line break and brace are exactly two characters, which LeavesAReadyFileUntouched
// relies on when it cuts them off to add a member.
std::string ConfigText(const std::string& members) { return "{\n" + members + "\n}"; }

// A file that needs no change: server and authentication on, first load
// done, a long enough password and a port.
const std::string kReadyConfig = ConfigText(
    "    \"alerts_enabled\": false,\n    \"auth_required\": true,\n    \"first_load\": false,\n"
    "    \"server_enabled\": true,\n    \"server_password\": \"abcdefgh\",\n    \"server_port\": "
    "4460");

TEST(EncodeWebSocketConfig, WritesTheLayoutByteForByte) {
  // The password holds one of each kind of character the encoder treats differently: markup,
  // quote, backslash, line feed, a control byte, U+2028 as three bytes, and an "é" that must stay
  // as its two raw bytes.
  WebSocketConfig config{.AlertsEnabled = true,
                         .AuthRequired = true,
                         .FirstLoad = false,
                         .ServerEnabled = true,
                         .ServerPassword = "a<b>&\"\\\n\x01\xE2\x80\xA8\xC3\xA9",
                         .ServerPort = 4455};
  EXPECT_EQ(
      EncodeWebSocketConfig(config),
      "{\n"
      "    \"alerts_enabled\": true,\n"
      "    \"auth_required\": true,\n"
      "    \"first_load\": false,\n"
      "    \"server_enabled\": true,\n"
      "    \"server_password\": \"a\\u003cb\\u003e\\u0026\\\"\\\\\\n\\u0001\\u2028\xC3\xA9\",\n"
      "    \"server_port\": 4455\n"
      "}");

  // The members are texts, not values: 2.50 must not come back as 2.5, nor the escaped key as
  // "ab".
  config.otherMembers = {{"\"z\"", "[1, 2.50]"}, {"\"a\\u0062\"", "{\"x\": null}"}};
  EXPECT_TRUE(EncodeWebSocketConfig(config).ends_with(
      "    \"server_port\": 4455,\n    \"z\": [1, 2.50],\n    \"a\\u0062\": {\"x\": null}\n}"));
}

TEST(DecodeWebSocketConfig, ReadsMembersInAnyOrderAndRoundTrips) {
  // Both values differ from a fresh record's false and 0, so the test can tell "kept" from
  // "reset".
  WebSocketConfig config{.AlertsEnabled = true, .ServerPort = 99};
  ASSERT_TRUE(DecodeWebSocketConfig(
      R"({"server_password": "p\u00e9", "other": {"deep": [1, {"a": "}"}]}, "first_load": true})",
      config));
  // Absent members keep what the record had.
  EXPECT_TRUE(config.AlertsEnabled);
  EXPECT_EQ(config.ServerPort, 99);
  EXPECT_TRUE(config.FirstLoad);
  EXPECT_EQ(config.ServerPassword, "p\xC3\xA9");
  EXPECT_EQ(config.otherMembers,
            (std::vector<RawMember>{{"\"other\"", R"({"deep": [1, {"a": "}"}]})"}}));

  // A fresh record, so equality shows that what the first one held was in the encoded text and was
  // not merely left over.
  WebSocketConfig again;
  ASSERT_TRUE(DecodeWebSocketConfig(EncodeWebSocketConfig(config), again));
  EXPECT_EQ(again, config);
}

using EnsureWebSocketTest = TempDirTest;

TEST_F(EnsureWebSocketTest, CreatesAMissingFileAndFolder) {
  const std::string path = Path("obs-studio/plugin_config/obs-websocket/config.json");
  // With the mask fixed at 022, folders made with 0777 come out as 0755 whatever mask the test
  // runner has. It is put back right after the call, before an ASSERT can leave the test.
  mode_t mask = umask(022);
  Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
  umask(mask);
  ASSERT_TRUE(ensured) << ensured.error().message();
  EXPECT_TRUE(ensured->Changed);
  EXPECT_EQ(ensured->Path, path);
  const WebSocketConfig& config = ensured->Config;
  EXPECT_FALSE(config.AlertsEnabled);
  EXPECT_TRUE(config.AuthRequired);
  EXPECT_FALSE(config.FirstLoad);
  EXPECT_TRUE(config.ServerEnabled);
  EXPECT_EQ(config.ServerPort, 4455);
  ASSERT_EQ(config.ServerPassword.size(), 16u);
  EXPECT_EQ(config.ServerPassword.find_first_not_of(kPasswordAlphabet), std::string::npos);

  EXPECT_EQ(ReadText(path), EncodeWebSocketConfig(config));
#ifndef _WIN32  // Windows files have no permission bits
  // 0600 is tighter than the mask alone would give (0666 less 022 is 0644), so the writer must
  // have asked for it.
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(Path("obs-studio/plugin_config")), 0755u);
  EXPECT_EQ(ModeOf(Path("obs-studio/plugin_config/obs-websocket")), 0755u);
#endif
}

TEST_F(EnsureWebSocketTest, LeavesAReadyFileUntouched) {
  const std::string path = Path("config.json");
  // Cuts off the final "\n}" and appends a member that the decoder does not know; it must not make
  // the file count as changed.
  const std::string text =
      kReadyConfig.substr(0, kReadyConfig.size() - 2) + ",\n    \"future_setting\": [1, 2]\n}";
  WriteText(path, text);
#ifndef _WIN32
  chmod(path.c_str(), 0640);
#endif
  Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
  ASSERT_TRUE(ensured);
  EXPECT_FALSE(ensured->Changed);
  EXPECT_EQ(ensured->Config.ServerPort, 4460);
  EXPECT_EQ(ensured->Config.ServerPassword, "abcdefgh");
  EXPECT_EQ(ReadText(path), text);
#ifndef _WIN32
  EXPECT_EQ(ModeOf(path), 0640u);
#endif
}

TEST_F(EnsureWebSocketTest, RewritesWhatIsMissing) {
  struct Case {
    const char* name;
    std::string file;
    bool changed;
    int port;
    const char* password;  // empty: a new one is expected
    bool alerts;
  };
  // The rows stay close to the limits: 7 bytes are replaced and 8 kept, and four "é" count as 8. A
  // missing port is not a change, because the default is filled in before decoding, while a port
  // of 0 is one. "alerts stay on" names neither the server nor the authentication switch, so both
  // start as false and force a write.
  const Case cases[] = {
      {"7-character password",
       R"({"server_enabled":true,"auth_required":true,"server_password":"abcdefg","server_port":1})",
       true, 1, "", false},
      {"8-character password",
       R"({"server_enabled":true,"auth_required":true,"server_password":"abcdefgh","server_port":1})",
       false, 1, "abcdefgh", false},
      {"four two-byte characters",
       R"({"server_enabled":true,"auth_required":true,"server_password":"\u00e9\u00e9\u00e9\u00e9","server_port":1})",
       false, 1, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},
      {"port 0",
       R"({"server_enabled":true,"auth_required":true,"server_password":"abcdefgh","server_port":0})",
       true, 4455, "abcdefgh", false},
      {"port absent",
       R"({"server_enabled":true,"auth_required":true,"server_password":"abcdefgh"})", false, 4455,
       "abcdefgh", false},
      {"first load",
       R"({"first_load":true,"server_enabled":true,"auth_required":true,"server_password":"abcdefgh","server_port":1})",
       true, 1, "abcdefgh", false},
      {"alerts stay on", R"({"alerts_enabled":true,"server_password":"abcdefgh","server_port":1})",
       true, 1, "abcdefgh", true},
      {"server off",
       R"({"server_enabled":false,"auth_required":true,"server_password":"abcdefgh","server_port":1})",
       true, 1, "abcdefgh", false},
      {"empty object", "{}", true, 4455, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("config.json");
    WriteText(path, c.file);
    Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
    ASSERT_TRUE(ensured) << ensured.error().message();
    const WebSocketConfig& config = ensured->Config;
    EXPECT_EQ(ensured->Changed, c.changed);
    EXPECT_EQ(config.ServerPort, c.port);
    EXPECT_EQ(config.AlertsEnabled, c.alerts);
    EXPECT_TRUE(config.ServerEnabled && config.AuthRequired && !config.FirstLoad);
    if (*c.password) {
      EXPECT_EQ(config.ServerPassword, c.password);
    } else {
      EXPECT_EQ(config.ServerPassword.size(), 16u);
    }
    // An untouched row's file is on one line and the encoder's text is not, so a rewrite with
    // equal settings would be noticed.
    EXPECT_EQ(ReadText(path), c.changed ? EncodeWebSocketConfig(config) : c.file);
  }
}

TEST_F(EnsureWebSocketTest, KeepsUnknownMembersAfterOursInTheirOrder) {
  const std::string path = Path("config.json");
  // Known and unknown members are mixed, one value spans two lines, and 2.50 and 1e3 are spellings
  // a number type would not keep.
  WriteText(path, R"({
  "zeta": {"list": [1, 2.50, "x"],
           "flag": true},
  "server_port": 4444,
  "alpha": 1e3,
  "server_enabled": false,
  "empty": ""
})");
  Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
  ASSERT_TRUE(ensured);
  ASSERT_TRUE(ensured->Changed);
  // zeta, alpha and empty keep their order after our six, and the line break inside zeta's value
  // stays with its original indentation. server_port 4444 moves up to its fixed place.
  EXPECT_EQ(ReadText(path),
            "{\n    \"alerts_enabled\": false,\n    \"auth_required\": true,\n    \"first_load\": "
            "false,\n"
            "    \"server_enabled\": true,\n    \"server_password\": \"" +
                ensured->Config.ServerPassword +
                "\",\n    \"server_port\": 4444,\n"
                "    \"zeta\": {\"list\": [1, 2.50, \"x\"],\n           \"flag\": true},\n"
                "    \"alpha\": 1e3,\n    \"empty\": \"\"\n}");
}

TEST_F(EnsureWebSocketTest, RejectsBadFilesAndWritesNothing) {
  struct Case {
    const char* name;
    std::string file;
    const char* cause;
  };
  // "cut short" is 21 bytes long and every one of them is accepted; the error comes at the end, so
  // the position equals the length. "{} {}" fails at index 3, where the second value starts. The
  // row of 100000 brackets stops at the depth limit of 512, without working through the rest.
  const Case cases[] = {
      {"empty", "", "not valid JSON: incomplete JSON at byte 0"},
      {"not JSON", "server_port=4455", "not valid JSON: syntax error at byte 0"},
      {"cut short", "{\"server_port\": 4455,", "not valid JSON: incomplete JSON at byte 21"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "not valid JSON: syntax error at byte 0"},
      {"two values", "{} {}", "not valid JSON: extra data at byte 3"},
      {"an array", R"([{"server_port": 4455}])", "not a JSON object but an array"},
      {"a string", R"("x")", "not a JSON object but a string"},
      {"port as text", R"({"server_port": "4455"})",
       "\"server_port\" is a string, not a whole number that fits a port"},
      {"port with a fraction", R"({"server_port": 4455.5})",
       "\"server_port\" is a number, not a whole number that fits a port"},
      {"port too large", R"({"server_port": 99999999999})",
       "\"server_port\" is a number, not a whole number that fits a port"},
      {"switch as number", R"({"server_enabled": 1})",
       "\"server_enabled\" is a number, not a boolean"},
      {"switch as null", R"({"auth_required": null})", "\"auth_required\" is null, not a boolean"},
      {"password as number", R"({"server_password": 12345678})",
       "\"server_password\" is a number, not a string"},
      {"several MB of junk", std::string(4 << 20, '#'), "not valid JSON: syntax error at byte 0"},
      {"nested too deep", std::string(100000, '['), "not valid JSON: too deep at byte 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("config.json");
    WriteText(path, c.file);
    Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().message(),
              "OBS WebSocket settings are unreadable (" + path + "): " + c.cause);
    // The decoder's own error must stay reachable under the message that names the path.
    ASSERT_NE(ensured.error().cause(), nullptr);
    EXPECT_EQ(ensured.error().cause()->message(), c.cause);
    EXPECT_EQ(ReadText(path), c.file);
    EXPECT_EQ(EntriesIn(dir_), 1u);

    // readOnly wraps decoding failures in the same words, so its message must be equal.
    Result<WebSocketConfig> read = readOnly(path, 4455);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), ensured.error().message());
  }
}

TEST_F(EnsureWebSocketTest, KeepsTheDecodersErrorTestable) {
  const std::string path = Path("config.json");
  // A brace stands where a value should start, which is a syntax error and not an incomplete text;
  // Is must find that code through the wrapping error.
  WriteText(path, "{\"server_port\": }");
  Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
  ASSERT_FALSE(ensured);
  EXPECT_TRUE(ensured.error().Is(boost::system::error_code(boost::json::error::syntax)));
  EXPECT_FALSE(ensured.error().Is(boost::system::error_code(boost::json::error::incomplete)));
  EXPECT_TRUE(
      readOnly(path, 4455).error().Is(boost::system::error_code(boost::json::error::syntax)));
}

TEST_F(EnsureWebSocketTest, AcceptsALargeValidFile) {
  const std::string path = Path("config.json");
  // 5 << 20 is 5242880 bytes. The file names no switches, so it has to be rewritten, and the large
  // member passes through the parser, the scanner and the encoder.
  const std::string big(5 << 20, 'x');
  WriteText(path, R"({"server_port": 4460, "blob": ")" + big + "\"}");
  Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
  ASSERT_TRUE(ensured);
  EXPECT_EQ(ensured->Config.ServerPort, 4460);
  EXPECT_TRUE(ReadText(path).ends_with("    \"blob\": \"" + big + "\"\n}"));
}

TEST_F(EnsureWebSocketTest, ReturnsReadErrorsUnchanged) {
  const std::string path = Path("config.json");
  // A folder where the file should be makes the read fail with an error other than "no such file",
  // so it is returned and not treated as a missing file. The message starts with "read", without
  // the prefix used for bad JSON.
  std::filesystem::create_directory(path);
  Result<EnsureResult> folder = EnsureWebSocket(path, 4455);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().Is(std::errc::is_a_directory));
  EXPECT_EQ(folder.error().message(), "read " + path + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_empty(path));
  EXPECT_TRUE(readOnly(path, 4455).error().Is(std::errc::is_a_directory));

  // Below a file instead of a folder.
  WriteText(Path("plugin_config"), "");
  // The parent is a plain file, so the system reports "not a directory". Treated as absent, it
  // would lead on to making folders under a file.
  Result<EnsureResult> underFile = EnsureWebSocket(Path("plugin_config/config.json"), 4455);
  ASSERT_FALSE(underFile);
  EXPECT_TRUE(underFile.error().Is(std::errc::not_a_directory));
}

#ifndef _WIN32  // POSIX permission bits, checked as an unprivileged user
TEST_F(EnsureWebSocketTest, UnreadableByPermissionsWritesNothing) {
  const std::string path = Path("config.json");
  WriteText(path, "{}");
  chmod(path.c_str(), 0);
  // mkdtemp makes the folder for its owner alone. Opened to all, it lets the other user in, so
  // that just the file's own mode can cause the failure.
  chmod(dir_.c_str(), 0777);
  ExpectUnprivileged([&] {
    Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
    Result<WebSocketConfig> read = readOnly(path, 4455);
    return !ensured && ensured.error().Is(std::errc::permission_denied) && !read &&
           read.error().Is(std::errc::permission_denied) && EntriesIn(dir_) == 1;
  });
  EXPECT_EQ(ReadText(path), "{}");
}

TEST_F(EnsureWebSocketTest, ReturnsWriteErrors) {
  // A settings folder we may not change: the folder cannot be made, or the
  // file cannot be put in it.
  std::filesystem::create_directories(Path("locked/obs-websocket"));
  // 0555 lets the child list and enter the folder but not create anything in it.
  chmod(Path("locked/obs-websocket").c_str(), 0555);
  chmod(Path("locked").c_str(), 0555);
  chmod(dir_.c_str(), 0777);
  ExpectUnprivileged([&] {
    // The two calls fail at different steps: the first while making its folder, the second while
    // writing into a folder that exists. The counts then show that neither left anything behind.
    Result<EnsureResult> noFolder = EnsureWebSocket(Path("locked/plugin/config.json"), 4455);
    Result<EnsureResult> noFile = EnsureWebSocket(Path("locked/obs-websocket/config.json"), 4455);
    return !noFolder && noFolder.error().Is(std::errc::permission_denied) &&
           noFolder.error().message() == "mkdir " + Path("locked/plugin") + ": Permission denied" &&
           !noFile && noFile.error().Is(std::errc::permission_denied) &&
           EntriesIn(Path("locked")) == 1 && EntriesIn(Path("locked/obs-websocket")) == 0;
  });
}
#endif

using ReadOnlyTest = TempDirTest;

TEST_F(ReadOnlyTest, ReadsWithoutWriting) {
  const std::string path = Path("config.json");
  // A missing file is an error here, where EnsureWebSocket would create one.
  Result<WebSocketConfig> missing = readOnly(path, 4455);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(std::filesystem::exists(path));

  // The password is below 8 bytes and the server and authentication are not on, which
  // EnsureWebSocket would change; here just the port is filled in.
  WriteText(path, R"({"server_password": "short", "alerts_enabled": true})");
  Result<WebSocketConfig> read = readOnly(path, 4455);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ServerPort, 4455);
  EXPECT_EQ(read->ServerPassword, "short");
  EXPECT_TRUE(read->AlertsEnabled);
  EXPECT_FALSE(read->ServerEnabled || read->AuthRequired || read->FirstLoad);
  EXPECT_EQ(ReadText(path), R"({"server_password": "short", "alerts_enabled": true})");

  WriteText(path, kReadyConfig);
  EXPECT_EQ(readOnly(path, 4455)->ServerPort, 4460);
}

// OBS 28 and 29 keep their settings only in global.ini: without config.json,
// those are the user's, and other remote tools rely on their port and
// password.
TEST_F(EnsureWebSocketTest, StartsFromGlobalIniWhenConfigJsonIsMissing) {
  struct Case {
    const char* name;
    const char* configJson;  // null: none
    const char* ini;
    int wantPort;
    const char* wantPassword;  // null: a new one
    bool wantTakenFromIni;
    bool wantAlerts;
  };
  // The default port passed below is 4999, which no row's files contain, so wantPort tells where a
  // port came from. In the row without [OBSWebSocket], a ServerPort under [General] must be
  // ignored. In the last row config.json is complete already, so neither file may change.
  static constexpr Case kCases[] = {
      {"a good password", nullptr,
       "[General]\nFirstRun=true\n\n[OBSWebSocket]\nServerEnabled=true\nServerPort=4456\n"
       "ServerPassword=userpass123\n",
       4456, "userpass123", true, false},
      {"a password shorter than 8 bytes", nullptr,
       "[OBSWebSocket]\nServerEnabled=true\nServerPort=4456\nServerPassword=userpas\n", 4456,
       nullptr, true, false},
      {"no password at all", nullptr, "[OBSWebSocket]\nServerEnabled=true\nServerPort=4456\n", 4456,
       nullptr, true, false},
      {"the server and the password check off, alerts on", nullptr,
       "[OBSWebSocket]\nServerEnabled=false\nAuthRequired=false\nAlertsEnabled=true\n"
       "ServerPort=4456\nServerPassword=userpass123\n",
       4456, "userpass123", true, true},
      {"port 0", nullptr,
       "[OBSWebSocket]\nServerEnabled=true\nServerPort=0\nServerPassword=userpass123\n", 4999,
       "userpass123", true, false},
      {"keys in other letters, as OBS reads them", nullptr,
       "[obswebsocket]\r\nserverport=4456\r\nserverpassword=userpass123\r\n", 4456, "userpass123",
       true, false},
      {"no [OBSWebSocket] section", nullptr, "[General]\nServerPort=4456\n", 4999, nullptr, false,
       false},
      {"config.json there too, disagreeing: it wins",
       R"({"server_enabled":true,"auth_required":true,"server_password":"abcdefgh","server_port":4460})",
       "[OBSWebSocket]\nServerEnabled=true\nServerPort=4456\nServerPassword=userpass123\n", 4460,
       "abcdefgh", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the config.json written for the previous row, which would otherwise win over this
    // row's global.ini.
    std::filesystem::remove_all(Path("obs-studio"));
    const std::string path = Path("obs-studio/plugin_config/obs-websocket/config.json");
    const std::string ini = Path("obs-studio/global.ini");
    WriteText(ini, c.ini);
    if (c.configJson) WriteText(path, c.configJson);

    Result<EnsureResult> ensured = EnsureWebSocket(path, 4999, ini);
    ASSERT_TRUE(ensured) << ensured.error().message();
    const WebSocketConfig& config = ensured->Config;
    EXPECT_EQ(config.ServerPort, c.wantPort);
    if (c.wantPassword) {
      EXPECT_EQ(config.ServerPassword, c.wantPassword);
    } else {
      EXPECT_EQ(config.ServerPassword.size(), 16u);
    }
    EXPECT_TRUE(config.ServerEnabled && config.AuthRequired && !config.FirstLoad);
    EXPECT_EQ(config.AlertsEnabled, c.wantAlerts);
    // Empty when the section is missing, even though global.ini itself exists.
    EXPECT_EQ(ensured->takenFrom, c.wantTakenFromIni ? ini : "");
    // Where a row has its own config.json, it needs no change and must keep its text.
    EXPECT_EQ(ReadText(path), c.configJson ? c.configJson : EncodeWebSocketConfig(config));
    EXPECT_EQ(ReadText(ini), c.ini) << "global.ini is EnsureLegacyWebSocket's to write";
  }
}

TEST_F(EnsureWebSocketTest, ReportsWhatGlobalIniHeldAndRefusesWhatCannotBeUsed) {
  const std::string path = Path("config.json");
  const std::string ini = Path("global.ini");
  // The section has no port, so asFound must show 0 and not the 4999 filled in afterwards; "short"
  // is 5 bytes and has to be replaced in Config alone.
  WriteText(ini, "[OBSWebSocket]\nServerEnabled=false\nServerPassword=short\n");
  Result<EnsureResult> ensured = EnsureWebSocket(path, 4999, ini);
  ASSERT_TRUE(ensured);
  // Switches the section does not name have obs-websocket's own defaults.
  EXPECT_EQ(ensured->asFound, (WebSocketConfig{.AlertsEnabled = false,
                                               .AuthRequired = true,
                                               .FirstLoad = true,
                                               .ServerEnabled = false,
                                               .ServerPassword = "short",
                                               .ServerPort = 0}));
  EXPECT_NE(ensured->Config.ServerPassword, "short");

  // A control character is refused as in config.json, naming the file it is in.
  std::filesystem::remove(path);
  // The password is 12 bytes long, so it is not replaced for its length and reaches the check for
  // control characters.
  WriteText(ini, "[OBSWebSocket]\nServerPassword=user\tpass123\n");
  Result<EnsureResult> refused = EnsureWebSocket(path, 4999, ini);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("OBS WebSocket settings cannot be used (" +
                                                    ini + "): "))
      << refused.error().message();
  EXPECT_FALSE(std::filesystem::exists(path));
}

using ReadLegacyWebSocketTest = TempDirTest;

TEST_F(ReadLegacyWebSocketTest, ReadsTheSectionAsOBSDoes) {
  struct Case {
    const char* name;
    std::string text;  // empty: no file
    bool found;
    bool enabled;
    std::string password;
    int port;
  };
  // "a=b c" shows that the value starts after the first equals sign and keeps its inner blank. The
  // [obswebsocket] row checks letter case, CRLF, blanks around the equals sign and "1" as a
  // switch. An empty ServerPassword still counts as found, while a section without that key does
  // not.
  const Case kCases[] = {
      {"no file", "", false, false, "", 0},
      {"no section", "[General]\nServerPassword=not this\n", false, false, "", 0},
      {"section without a password", "[OBSWebSocket]\nServerEnabled=true\n", false, false, "", 0},
      {"as the companion writes it",
       "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nAuthRequired=true\n"
       "ServerPassword=a=b c\nServerPort=4460\n",
       true, true, "a=b c", 4460},
      {"keys in any letter case, the first one counting",
       "[obswebsocket]\r\nserverenabled=1\r\nserverpassword=first\r\nServerPassword=second\r\n"
       "SERVERPORT = 4470\r\n",
       true, true, "first", 4470},
      {"switched off, no port: the default port",
       "[OBSWebSocket]\nServerEnabled=false\nServerPassword=pw\n", true, false, "pw", 4455},
      {"a port that is no port: the default", "[OBSWebSocket]\nServerPassword=pw\nServerPort=44x\n",
       true, false, "pw", 4455},
      {"an empty password is a password", "[OBSWebSocket]\nServerEnabled=on\nServerPassword=\n",
       true, true, "", 4455},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("global.ini");
    std::filesystem::remove(path);
    if (!c.text.empty()) WriteText(path, c.text);
    Result<std::optional<WebSocketConfig>> read = ReadLegacyWebSocket(path, 4455);
    ASSERT_TRUE(read) << read.error().message();
    // The ASSERT stops before the dereferences below when the two disagree; rows with nothing
    // found have no more to check.
    ASSERT_EQ(read->has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ((*read)->ServerEnabled, c.enabled);
    EXPECT_EQ((*read)->ServerPassword, c.password);
    EXPECT_EQ((*read)->ServerPort, c.port);
  }
}

using EnsureLegacyWebSocketTest = TempDirTest;

// The switches stay at false, yet the section must say true: EnsureLegacyWebSocket writes them as
// constants. Just the password and port are taken from here.
const WebSocketConfig kSettings{.ServerPassword = "Pass2345word6789", .ServerPort = 4460};

TEST_F(EnsureLegacyWebSocketTest, CreatesAMissingFile) {
  const std::string path = Path("obs-studio/global.ini");
#ifndef _WIN32
  mode_t mask = umask(022);
#endif
  Result<void> written = EnsureLegacyWebSocket(path, kSettings);
#ifndef _WIN32
  umask(mask);
#endif
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(ReadText(path),
            "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nAuthRequired=true\n"
            "ServerPassword=Pass2345word6789\nServerPort=4460\n");
#ifndef _WIN32  // Windows files have no permission bits
  EXPECT_EQ(ModeOf(Path("obs-studio")), 0755u);
  EXPECT_EQ(ModeOf(path), 0600u);
#endif
}

TEST_F(EnsureLegacyWebSocketTest, EditsTheSectionAndWritesOnlyWhatChanges) {
  const std::string path = Path("global.ini");
  // The section already has a port with another value and AlertsEnabled, which is not ours to
  // write. The port must change in its place and the four missing keys go after the last line,
  // with CRLF ends like the rest; the byte-order mark stays in front.
  const std::string text =
      "\xEF\xBB\xBF[General]\r\nName=Main\r\n\r\n[OBSWebSocket]\r\nServerPort="
      "4444\r\nAlertsEnabled=true\r\n";
  WriteText(path, text);
#ifndef _WIN32
  chmod(path.c_str(), 0644);
#endif
  ASSERT_TRUE(EnsureLegacyWebSocket(path, kSettings));
  const std::string edited =
      "\xEF\xBB\xBF[General]\r\nName=Main\r\n\r\n[OBSWebSocket]\r\nServerPort="
      "4460\r\nAlertsEnabled=true\r\n"
      "FirstLoad=false\r\nServerEnabled=true\r\nAuthRequired=true\r\nServerPassword="
      "Pass2345word6789\r\n";
  EXPECT_EQ(ReadText(path), edited);
#ifndef _WIN32  // Windows files have neither permission bits nor inode numbers
  EXPECT_EQ(ModeOf(path), 0644u);

  // Not written again when nothing changes: the file is the same one.
  struct stat before, after;
  // An atomic write puts a new file in place of the old one, so an equal inode number means that
  // nothing was written.
  stat(path.c_str(), &before);
  ASSERT_TRUE(EnsureLegacyWebSocket(path, kSettings));
  stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
#endif
  EXPECT_EQ(ReadText(path), edited);
  // A change of password is.
  ASSERT_TRUE(EnsureLegacyWebSocket(
      path, {.ServerPassword = "Other2345word6789", .ServerPort = kSettings.ServerPort}));
#ifndef _WIN32
  // before now takes the newest state, and after still holds the one from the previous call.
  stat(path.c_str(), &before);
  EXPECT_NE(before.st_ino, after.st_ino);
#endif
  EXPECT_NE(ReadText(path).find("ServerPassword=Other2345word6789\r\n"), std::string::npos);
}

TEST_F(EnsureLegacyWebSocketTest, EditsOddFilesByteForByte) {
  using namespace std::string_literals;
  const std::string section =
      "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nAuthRequired=true\n"
      "ServerPassword=Pass2345word6789\nServerPort=4460\n";
  struct Case {
    const char* name;
    std::string file;
    std::string want;
  };
  // The section goes after one blank line at the end, and a missing final line end is added first.
  // A lone CR is kept and does not switch the new lines to CRLF. The junk row needs the s suffix:
  // without it the string would stop at the zero byte.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[General]\n", "\xEF\xBB\xBF[General]\n\n" + section},
      {"CRLF", "[OBSWebSocket]\r\nServerPort=1\r\n",
       "[OBSWebSocket]\r\nServerPort=4460\r\nFirstLoad=false\r\nServerEnabled=true\r\n"
       "AuthRequired=true\r\nServerPassword=Pass2345word6789\r\n"},
      {"lone CR", "[General]\rName=x\n", "[General]\rName=x\n\n" + section},
      {"no final line end", "[General]\nName=x", "[General]\nName=x\n\n" + section},
      {"binary junk line", "[General]\n\x00\xFF\x01junk\xC3\n"s,
       "[General]\n\x00\xFF\x01junk\xC3\n\n"s + section},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("global.ini");
    WriteText(path, c.file);
    ASSERT_TRUE(EnsureLegacyWebSocket(path, kSettings));
    EXPECT_EQ(ReadText(path), c.want);
  }
}

TEST_F(EnsureLegacyWebSocketTest, ReturnsReadErrorsAndWritesNothing) {
  const std::string path = Path("global.ini");
  std::filesystem::create_directory(path);
  Result<void> folder = EnsureLegacyWebSocket(path, kSettings);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().Is(std::errc::is_a_directory));
  std::filesystem::remove(path);

#ifndef _WIN32  // POSIX permission bits, checked as an unprivileged user
  WriteText(path, "[General]\n");
  chmod(path.c_str(), 0);
  chmod(dir_.c_str(), 0777);
  ExpectUnprivileged([&] {
    Result<void> written = EnsureLegacyWebSocket(path, kSettings);
    return !written && written.error().Is(std::errc::permission_denied) && EntriesIn(dir_) == 1;
  });
  EXPECT_EQ(ReadText(path), "[General]\n");
#endif
}

TEST_F(EnsureWebSocketTest, RefusesPortsOutsideTheRangeAndControlCharactersInPasswords) {
  struct Case {
    const char* name;
    std::string file;
    const char* cause;
  };
  // In the raw strings, \n and the like are JSON escapes, so the parser accepts them and the check
  // on the decoded password is what refuses. Each password has at least 8 bytes, or it would be
  // replaced instead. The line feed row shows why: written to global.ini, it would open a
  // [General] section of its own. Rows with a null cause check the refusal alone.
  const Case kRefused[] = {
      {"negative port", R"({"server_port": -1})",
       "\"server_port\" is a number, not a whole number that fits a port"},
      {"port 65536", R"({"server_port": 65536})",
       "\"server_port\" is a number, not a whole number that fits a port"},
      {"line feed", R"({"server_password": "secret-pass\n[General]\nFirstRun=false"})",
       "the OBS WebSocket password holds a line break or another control character; choose "
       "another password in OBS"},
      {"carriage return", R"({"server_password": "secret-pass\rx"})", nullptr},
      {"tab", R"({"server_password": "secret\tpass"})", nullptr},
      {"NUL", R"({"server_password": "secret-pass\u0000"})", nullptr},
      {"DEL", R"({"server_password": "secret-pass\u007f"})", nullptr},
  };
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("config.json");
    WriteText(path, c.file);
    Result<EnsureResult> ensured = EnsureWebSocket(path, 4455);
    ASSERT_FALSE(ensured);
    if (c.cause) {
      EXPECT_TRUE(ensured.error().message().ends_with(c.cause)) << ensured.error().message();
    }
    EXPECT_EQ(ReadText(path), c.file);
    EXPECT_EQ(EntriesIn(dir_), 1u);
  }
  // A password too short to keep is replaced, line break and all.
  WriteText(Path("config.json"), R"({"server_password": "a\nb"})");
  // "a\nb" decodes to 3 bytes, so a new password takes its place before the control-character
  // check runs.
  Result<EnsureResult> replaced = EnsureWebSocket(Path("config.json"), 4455);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->Config.ServerPassword.size(), 16u);
  // The lowest and highest port that can be kept; 0 would be taken as none set and 65536 is
  // refused.
  for (const int port : {1, 65535}) {
    WriteText(Path("config.json"), R"({"server_port": )" + std::to_string(port) + "}");
    Result<EnsureResult> ensured = EnsureWebSocket(Path("config.json"), 4455);
    ASSERT_TRUE(ensured);
    EXPECT_EQ(ensured->Config.ServerPort, port);
  }
}

TEST_F(EnsureLegacyWebSocketTest, NeverWritesAPasswordWithAControlCharacter) {
  const std::string path = Path("global.ini");
  WriteText(path, "[General]\nName=x\n");
  // Two of the four would break a line; 0x01 and 0x7F would not, yet they are refused with the
  // same message.
  for (const char* password :
       {"pass\nword-one", "pass\rword-one", "password\x01", "password\x7f"}) {
    SCOPED_TRACE(password);
    const WebSocketConfig config{.ServerPassword = password, .ServerPort = 4460};
    Result<void> written = EnsureLegacyWebSocket(path, config);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              "the OBS WebSocket password holds a line break or another control character; "
              "choose another password in OBS");
    EXPECT_EQ(ReadText(path), "[General]\nName=x\n");
  }
  // There is no replacement of short passwords here: three bytes with a line break are refused,
  // and the missing file is not created.
  EXPECT_FALSE(EnsureLegacyWebSocket(Path("missing.ini"), {.ServerPassword = "a\nb"}));
  EXPECT_FALSE(std::filesystem::exists(Path("missing.ini")));
}

#ifndef _WIN32  // POSIX permission bits, checked as an unprivileged user
TEST_F(EnsureWebSocketTest, LeavesSettingsFilesTheUserMadeReadOnly) {
  const std::string config = Path("config.json");
  const std::string ini = Path("global.ini");
  // Both files hold something that would have to change, the switches in one and the port in the
  // other, so each call gets as far as writing.
  WriteText(config, R"({"server_port": 4460})");
  WriteText(ini, "[OBSWebSocket]\nServerPort=1\n");
  chmod(config.c_str(), 0444);
  chmod(ini.c_str(), 0444);
  // The folder is writable, so replacing the files would be possible; their own read-only mode
  // must be what stops the write.
  chmod(dir_.c_str(), 0777);
  ExpectUnprivileged([&] {
    Result<EnsureResult> ensured = EnsureWebSocket(config, 4455);
    Result<void> legacy = EnsureLegacyWebSocket(ini, kSettings);
    return !ensured && ensured.error().Is(std::errc::permission_denied) &&
           ensured.error().message().ends_with(": Permission denied") && !legacy &&
           legacy.error().Is(std::errc::permission_denied) && EntriesIn(dir_) == 2;
  });
  EXPECT_EQ(ReadText(config), R"({"server_port": 4460})");
  EXPECT_EQ(ReadText(ini), "[OBSWebSocket]\nServerPort=1\n");
}
#endif

}  // namespace
}  // namespace nuvra::obsconfig
