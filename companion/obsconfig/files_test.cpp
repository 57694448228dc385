#include "companion/obsconfig/files.h"

#include <gtest/gtest.h>

#include "companion/obsconfig/temp_dir_test.h"
#ifndef _WIN32
#include "companion/obsconfig/unprivileged_test.h"
#endif

namespace nuvra::obsconfig {
namespace {

using FilesTest = TempDirTest;

#ifndef _WIN32
ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}
#endif

TEST_F(FilesTest, ReadFileTellsMissingFilesAndFoldersApart) {
  Result<std::string> missing = ReadFile(Path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(missing.error().message(), "open " + Path("missing") + ": No such file or directory");

  Result<std::string> folder = ReadFile(dir_.string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().Is(std::errc::is_a_directory));

  std::string big(5 << 20, 'x');
  WriteText(Path("big"), big);
  Result<std::string> read = ReadFile(Path("big"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, big);
}

TEST_F(FilesTest, MakeDirsCreatesParentsWith755) {
#ifdef _WIN32
  Result<void> made = MakeDirs(Path("a/b/c"));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/c")));
#else
  mode_t mask = umask(022);
  Result<void> made = MakeDirs(Path("a/b/c"));
  umask(mask);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(ModeOf(Path("a")), 0755u);
  EXPECT_EQ(ModeOf(Path("a/b/c")), 0755u);
#endif
  EXPECT_TRUE(MakeDirs(Path("a/b/c")));  // already there

  WriteText(Path("file"), "x");
  Result<void> overFile = MakeDirs(Path("file/sub"));
  ASSERT_FALSE(overFile);
  EXPECT_TRUE(overFile.error().Is(std::errc::not_a_directory));
  EXPECT_TRUE(MakeDirs(Path("file")).error().Is(std::errc::not_a_directory));
}

TEST_F(FilesTest, WriteGivesNewFiles600AndKeepsExistingPermissions) {
  ASSERT_TRUE(WriteFileAtomically(Path("new"), "one"));
  EXPECT_EQ(ReadText(Path("new")), "one");
#ifndef _WIN32  // Windows files have no permission bits; they inherit their folder's rights
  EXPECT_EQ(ModeOf(Path("new")), 0600u);
#endif

  WriteText(Path("shared"), "old contents that are longer");
#ifndef _WIN32
  chmod(Path("shared").c_str(), 0644);
  ino_t before = InodeOf(Path("shared"));
#endif
  ASSERT_TRUE(WriteFileAtomically(Path("shared"), "new"));
  EXPECT_EQ(ReadText(Path("shared")), "new");
#ifndef _WIN32
  EXPECT_EQ(ModeOf(Path("shared")), 0644u);
  // Replaced by a rename, not rewritten in place where a crash could truncate it.
  EXPECT_NE(InodeOf(Path("shared")), before);
#endif
  EXPECT_EQ(EntriesIn(dir_), 2u);
}

#ifndef _WIN32  // owners, symbolic links and permission bits as POSIX has them

TEST_F(FilesTest, WriteKeepsAnotherUsersFileTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can write another user's file here";
  WriteText(Path("theirs"), "old");
  ASSERT_EQ(chown(Path("theirs").c_str(), 65534, 65534), 0);
  chmod(Path("theirs").c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomically(Path("theirs"), "new"));
  struct stat info;
  ASSERT_EQ(stat(Path("theirs").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadText(Path("theirs")), "new");
}

TEST_F(FilesTest, WriteThroughASymbolicLinkKeepsTheLink) {
  WriteText(Path("real"), "old");
  std::filesystem::create_symlink(Path("real"), Path("link"));
  ASSERT_TRUE(WriteFileAtomically(Path("link"), "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(ReadText(Path("real")), "new");
}

TEST_F(FilesTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  WriteText(Path("locked/settings"), "old");
  chmod(Path("locked").c_str(), 0555);
  chmod(dir_.c_str(), 0755);
  chmod(Path("locked/settings").c_str(), 0666);
  ExpectUnprivileged([&] {
    Result<void> written = WriteFileAtomically(Path("locked/settings"), "new");
    return !written && written.error().Is(std::errc::permission_denied) &&
           ReadText(Path("locked/settings")) == "old" && EntriesIn(Path("locked")) == 1;
  });
}

TEST_F(FilesTest, WriteRefusesAReadOnlyFileInAWritableFolder) {
  WriteText(Path("settings"), "old");
  chmod(Path("settings").c_str(), 0444);
  chmod(dir_.c_str(), 0777);
  const ino_t before = InodeOf(Path("settings"));
  ExpectUnprivileged([&] {
    Result<void> written = WriteFileAtomically(Path("settings"), "new");
    return !written && written.error().Is(std::errc::permission_denied) &&
           written.error().message() == "open " + Path("settings") + ": Permission denied" &&
           EntriesIn(dir_) == 1;
  });
  EXPECT_EQ(ReadText(Path("settings")), "old");
  EXPECT_EQ(InodeOf(Path("settings")), before);
  EXPECT_EQ(ModeOf(Path("settings")), 0444u);
}

#endif

#ifdef _WIN32
TEST_F(FilesTest, RemovesOnlyItsOwnStaleTemporaryFiles) {
  WriteText(Path("config.json"), "{}");
  const char* stale[] = {"config.json.tmp-4242-1234567", "config.json.tmp-1-0"};
  const char* others[] = {
      "config.json.tmp-4242",        // no time
      "config.json.tmp--1234",       // no process id
      "config.json.tmp-42-12a",      // not digits
      "global.ini.tmp-4242-123456",  // another file's
      "config.json.tmp-4242-12.bak",
  };
  for (const char* name : stale) WriteText(Path(name), "{\"server_password\": \"secret\"}");
  for (const char* name : others) WriteText(Path(name), "keep");
  std::filesystem::create_directory(Path("config.json.tmp-1-2"));

  RemoveStaleTempFiles(Path("config.json"));
  for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
  for (const char* name : others) EXPECT_EQ(ReadText(Path(name)), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_directory(Path("config.json.tmp-1-2")));
  EXPECT_EQ(ReadText(Path("config.json")), "{}");

  RemoveStaleTempFiles(Path("missing/config.json"));
}
#else
TEST_F(FilesTest, RemovesOnlyItsOwnStaleTemporaryFiles) {
  WriteText(Path("config.json"), "{}");
  const char* stale[] = {".config.json.tmp-AbC123", ".config.json.tmp-zzzzzz"};
  const char* others[] = {
      ".config.json.tmp-abc",      // too short for mkostemp's suffix
      ".config.json.tmp-abcdefg",  // too long
      ".config.json.tmp-ab.def",   // not mkostemp's letters
      "config.json.tmp-abcdef",    // without the leading dot
      ".global.ini.tmp-abcdef",    // another file's
      ".config.json.tmp-abcdef.bak",
  };
  for (const char* name : stale) WriteText(Path(name), "{\"server_password\": \"secret\"}");
  for (const char* name : others) WriteText(Path(name), "keep");
  std::filesystem::create_directory(Path(".config.json.tmp-dir123"));

  RemoveStaleTempFiles(Path("config.json"));
  for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
  for (const char* name : others) EXPECT_EQ(ReadText(Path(name)), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_directory(Path(".config.json.tmp-dir123")));
  EXPECT_EQ(ReadText(Path("config.json")), "{}");

  // A missing folder is no error.
  RemoveStaleTempFiles(Path("missing/config.json"));
}
#endif

}  // namespace
}  // namespace nuvra::obsconfig
