#include "companion/obsconfig/files.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#endif

#include "companion/base/format.h"

namespace nuvra::obsconfig {

namespace {

Error Failed(std::string_view operation, const std::string& path, Error cause) {
  return Errorf("%s %s: %w", operation, path, cause);
}

}  // namespace

#ifndef _WIN32

namespace {

// A descriptor closed on every path; Release() hands the closing back.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The file a write to `path` must replace: a symbolic link's target, so the
// link stays in place.
std::string ReplacedFile(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;  // mkostemp's "XXXXXX"

// ".<name>.tmp-": mkostemp fills in the rest.
std::string TempPrefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + std::string(kTempMarker);
}

bool IsTempName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempSuffixLength) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Makes a rename durable; a failure here leaves the data written, so it is ignored.
void SyncFolder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return Failed("open", path, Error::FromErrno());
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      return Failed("read", path, Error::FromErrno());
    }
  }
}

Result<void> MakeDirs(const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    struct stat info;
    if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return Failed("mkdir", dir, Error::FromErrno(ENOTDIR));
  }
  std::string parent = std::filesystem::path(dir).parent_path().string();
  if (err != ENOENT || parent.empty() || parent == dir)
    return Failed("mkdir", dir, Error::FromErrno(err));
  if (Result<void> made = MakeDirs(parent); !made) return made;
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return {};
  return Failed("mkdir", dir, Error::FromErrno());
}

Result<void> WriteFileAtomically(const std::string& path, std::string_view data) {
  const std::string target = ReplacedFile(path);
  mode_t mode = 0600;
  struct stat existing;
  const bool exists = stat(target.c_str(), &existing) == 0;
  if (exists) {
    mode = existing.st_mode & 07777;
    // Replacing the file needs only the folder's permission; a file its
    // owner made read-only must stay as it is, as an in-place write would.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return Failed("open", path, Error::FromErrno());
    }
  } else if (errno != ENOENT) {
    return Failed("stat", path, Error::FromErrno());
  }

  std::filesystem::path targetPath(target);
  std::string dir = targetPath.parent_path().string();
  if (dir.empty()) dir = ".";
  // mkostemp creates the file with mode 0600, so the data is never open to
  // others before the final mode is set.
  std::string temp = dir + "/" + TempPrefix(targetPath) + "XXXXXX";
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.Get() < 0) return Failed("write", path, Error::FromErrno());

  auto fail = [&](int err) {
    unlink(temp.c_str());
    return Failed("write", path, Error::FromErrno(err));
  };
  if (Result<void> written = WriteAll(fd.Get(), data); !written) {
    unlink(temp.c_str());
    return Failed("write", path, written.error());
  }
  // The new file would belong to us: give it back to the old file's owner, or
  // OBS, running as that user, could no longer save its settings after we ran
  // with more rights (sudo). Without the right to do so the file is ours anyway.
  if (exists && (existing.st_uid != geteuid() || existing.st_gid != getegid())) {
    [[maybe_unused]] int ignored = fchown(fd.Get(), existing.st_uid, existing.st_gid);
  }
  if (fchmod(fd.Get(), mode) != 0 || fsync(fd.Get()) != 0) return fail(errno);
  if (close(fd.Release()) != 0) return fail(errno);
  if (rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  SyncFolder(dir);
  return {};
}

void RemoveStaleTempFiles(const std::string& path) {
  const std::filesystem::path target(ReplacedFile(path));
  std::string dir = target.parent_path().string();
  if (dir.empty()) dir = ".";
  const std::string prefix = TempPrefix(target);
  DIR* folder = opendir(dir.c_str());
  if (!folder) return;
  while (const dirent* entry = readdir(folder)) {
    if (!IsTempName(entry->d_name, prefix)) continue;
    const std::string stale = dir + "/" + entry->d_name;
    struct stat info;
    if (lstat(stale.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
      unlink(stale.c_str());
    }
  }
  closedir(folder);
}

#else  // _WIN32

namespace {

std::filesystem::path NativePath(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

Error LastError() {
  return Error::FromCode(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  std::FILE* file = _wfopen(NativePath(path).c_str(), L"rb");
  if (!file) {
    int err = errno;
    // Windows refuses to open a folder as "access denied"; say what it is.
    std::error_code ignored;
    if (err == EACCES && std::filesystem::is_directory(NativePath(path), ignored)) {
      return Failed("read", path, Error::FromErrno(EISDIR));
    }
    return Failed("open", path, Error::FromErrno(err));
  }
  std::string data;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, n);
  bool failed = std::ferror(file);
  int err = errno;
  std::fclose(file);
  if (failed) return Failed("read", path, Error::FromErrno(err));
  return data;
}

Result<void> MakeDirs(const std::string& dir) {
  std::error_code code;
  std::filesystem::create_directories(NativePath(dir), code);
  if (code) return Failed("mkdir", dir, Error::FromCode(code));
  return {};
}

Result<void> WriteFileAtomically(const std::string& path, std::string_view data) {
  std::filesystem::path target = NativePath(path);
  std::filesystem::path temp = target;
  temp +=
      L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed("write", path, LastError());
  bool ok = true;
  while (ok && !data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    DWORD written = 0;
    ok = WriteFile(file, data.data(), chunk, &written, nullptr);
    data.remove_prefix(written);
  }
  ok = ok && FlushFileBuffers(file);
  Error cause = ok ? Error() : LastError();
  CloseHandle(file);
  // Replacing keeps the old file's security settings only through ReplaceFileW;
  // a new file inherits its folder's, which are the user's own.
  if (ok) {
    std::error_code missing;
    ok = std::filesystem::exists(target, missing)
             ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr)
             : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!ok) cause = LastError();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    return Failed("write", path, cause);
  }
  return {};
}

void RemoveStaleTempFiles(const std::string& path) {
  const std::filesystem::path target = NativePath(path);
  const std::wstring prefix = target.filename().wstring() + L".tmp-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
    const std::wstring name = entry.path().filename().wstring();
    // "<name>.tmp-<process id>-<milliseconds>"
    const std::wstring rest = name.substr(std::min(name.size(), prefix.size()));
    const std::size_t dash = rest.find(L'-');
    const auto digits = [](std::wstring_view text) {
      return !text.empty() && std::all_of(text.begin(), text.end(), iswdigit);
    };
    if (!name.starts_with(prefix) || dash == std::wstring::npos ||
        !digits(std::wstring_view(rest).substr(0, dash)) ||
        !digits(std::wstring_view(rest).substr(dash + 1)) || !entry.is_regular_file(error)) {
      continue;
    }
    std::filesystem::remove(entry.path(), error);
  }
}

#endif

}  // namespace nuvra::obsconfig
