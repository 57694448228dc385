// A fresh folder for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace nuvra::obsconfig {

class TempDirTest : public testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // No mkdtemp: a name that no other folder has yet, made at once.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      auto candidate =
          std::filesystem::temp_directory_path() / ("nuvra-obsconfig-" + std::to_string(random()));
      // A name that is already taken makes create_directory return false without an error, so dir_
      // stays empty and the loop draws another number.
      if (std::filesystem::create_directory(candidate)) dir_ = candidate;
    }
    ASSERT_FALSE(dir_.empty());
#else
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nuvra-obsconfig-XXXXXX").string();
    // mkdtemp replaces the six X's inside the buffer itself, so pattern holds the real folder name
    // once the call has succeeded.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
#endif
  }
  void TearDown() override {
    std::error_code ignored;
    // Removing entries needs write and search permission on the folder, which a test may have
    // taken away; errors are dropped so that cleanup does not fail a test.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The mask drops the file type and keeps the permission bits, so a regular file gives 0600 and
  // not 0100600. Zero means either no bits at all or a path that stat could not read.
  static unsigned ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  // The folder's entries, to see that nothing was left behind.
  size_t EntriesIn(const std::filesystem::path& dir) const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
  }

  std::filesystem::path dir_;
};

}  // namespace nuvra::obsconfig
