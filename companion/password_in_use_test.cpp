#include "companion/password_in_use.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "companion/obsconfig/temp_dir_test.h"

namespace nuvra {
namespace {

class PasswordInUseTest : public obsconfig::TempDirTest {
 protected:
  void WriteConfig(const std::string& password) {
    WriteText(Path("config.json"),
              R"({"server_password": ")" + password + R"(", "server_port": 4460})");
  }
  void WriteIni(const std::string& password) {
    WriteText(Path("global.ini"), "[General]\nFirstRun=true\n[OBSWebSocket]\nServerPassword=" +
                                      password + "\nServerPort=4460\n");
  }

  std::function<std::string()> Password() {
    return PasswordInUse({
        .configPath = Path("config.json"),
        .iniPath = Path("global.ini"),
        .obsPort = 4460,
        .startPassword = "from-start",
        .login = [this](int port, const std::string& password) -> Result<bool> {
          EXPECT_EQ(port, 4460);
          tried.push_back(password);
          if (!obsAnswers) return Error("connection refused");
          return password == accepted;
        },
    });
  }

  std::string accepted;
  bool obsAnswers = true;
  std::vector<std::string> tried;
};

TEST_F(PasswordInUseTest, HandsOutWhatBothFilesHoldWithoutALogin) {
  WriteConfig("same-password");
  WriteIni("same-password");
  EXPECT_EQ(Password()(), "same-password");
  EXPECT_TRUE(tried.empty());
}

TEST_F(PasswordInUseTest, KeepsTheStartPasswordWhenOnlyOneFileHoldsOne) {
  WriteConfig("config-password");
  EXPECT_EQ(Password()(), "from-start");
  WriteText(Path("global.ini"), "[General]\nFirstRun=true\n");
  EXPECT_EQ(Password()(), "from-start");
  std::filesystem::remove(Path("config.json"));
  WriteIni("ini-password");
  EXPECT_EQ(Password()(), "from-start");
  WriteText(Path("config.json"), "not JSON");
  EXPECT_EQ(Password()(), "from-start");
  EXPECT_TRUE(tried.empty());
}

TEST_F(PasswordInUseTest, AsksOBSOncePerChangeWhenTheFilesDisagree) {
  WriteConfig("config-password");
  WriteIni("ini-password");
  accepted = "ini-password";
  const auto password = Password();
  EXPECT_EQ(password(), "ini-password");
  EXPECT_EQ(password(), "ini-password");
  EXPECT_EQ(tried, (std::vector<std::string>{"config-password", "ini-password"}));

  // The user picks another password in OBS 29's own dialog.
  tried.clear();
  WriteIni("newer-password");
  accepted = "newer-password";
  EXPECT_EQ(password(), "newer-password");
  EXPECT_EQ(tried, (std::vector<std::string>{"config-password", "newer-password"}));

  // A newer OBS that accepts config.json's password is asked only once.
  tried.clear();
  WriteConfig("json-password");
  accepted = "json-password";
  EXPECT_EQ(password(), "json-password");
  EXPECT_EQ(password(), "json-password");
  EXPECT_EQ(tried, std::vector<std::string>{"json-password"});
}

TEST_F(PasswordInUseTest, FallsBackToConfigJsonWhenOBSAcceptsNeither) {
  WriteConfig("config-password");
  WriteIni("ini-password");
  accepted = "something else";
  const auto password = Password();
  EXPECT_EQ(password(), "config-password");
  EXPECT_EQ(password(), "config-password");
  EXPECT_EQ(tried.size(), 2u) << "a refusal of both is not asked again";

  // An OBS that cannot be asked is asked again at the next request.
  tried.clear();
  WriteIni("other-password");
  obsAnswers = false;
  EXPECT_EQ(password(), "config-password");
  obsAnswers = true;
  accepted = "other-password";
  EXPECT_EQ(password(), "other-password");
  EXPECT_EQ(tried.size(), 4u);
}

}  // namespace
}  // namespace nuvra
