#include "companion/server/web_tree.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "companion/server/embedded_web.h"

namespace nuvra::server {
namespace {

Error NotFound() {
  return Error::FromCode(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::string_view Parent(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

std::string_view BaseName(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// A built-in file: the program's own bytes, sent without a copy.
class ProgramBytes final : public BodySource {
 public:
  explicit ProgramBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t size) const override {
    if (offset >= bytes_.size()) return std::size_t{0};
    return bytes_.copy(into, size, offset);
  }
  std::optional<std::string_view> View() const override { return bytes_; }

 private:
  std::string_view bytes_;
};

// The tree compiled into the program; its folders are the parents of its files.
class BuiltInTree final : public WebTree {
 public:
  BuiltInTree() {
    folders_[""];
    for (const EmbeddedFile& file : EmbeddedWebFiles()) {
      files_.emplace(std::piecewise_construct, std::forward_as_tuple(file.path),
                     std::forward_as_tuple(file));
      std::string_view child = file.path;
      bool childIsFolder = false;
      while (true) {
        const std::string parent(Parent(child));
        folders_[parent].insert(WebEntry{std::string(BaseName(child)), childIsFolder});
        if (child.find('/') == std::string_view::npos) break;
        child = child.substr(0, parent.size());
        childIsFolder = true;
      }
    }
  }

  Result<WebNode> Open(std::string_view name) const override {
    if (!IsValidTreeName(name)) return NotFound();
    if (auto found = files_.find(name); found != files_.end()) {
      const Stored& file = found->second;
      WebNode node{false, "", std::nullopt, Borrow(file.plain)};
      node.etag = file.etag;
      if (file.gzipped.Size() > 0) {
        node.gzipped = Borrow(file.gzipped);
        node.gzipEtag = file.gzipEtag;
      }
      return node;
    }
    if (folders_.contains(name)) return WebNode{true, "", std::nullopt};
    return NotFound();
  }

  Result<std::vector<WebEntry>> List(std::string_view name) const override {
    if (!IsValidTreeName(name)) return NotFound();
    const auto folder = folders_.find(name);
    if (folder == folders_.end()) return NotFound();
    return std::vector<WebEntry>(folder->second.begin(), folder->second.end());
  }

 private:
  struct ByName {
    bool operator()(const WebEntry& a, const WebEntry& b) const { return a.name < b.name; }
  };
  // The compressed bytes are another representation of the file, so they
  // need a tag of their own: a client that resumes a compressed download
  // with a range must not be sent a piece of the plain bytes as if it fitted.
  static std::string GzipTag(std::string_view etag) {
    std::string tag(etag.substr(0, etag.size() - 1));
    return tag + "-gzip\"";
  }

  struct Stored {
    explicit Stored(const EmbeddedFile& file)
        : plain(file.data),
          gzipped(file.gzip),
          etag(file.etag),
          gzipEtag(file.gzip.empty() ? "" : GzipTag(file.etag)) {}
    ProgramBytes plain;
    ProgramBytes gzipped;
    std::string_view etag;
    std::string gzipEtag;
  };

  // The tree lives as long as the program, so an answer borrows its bytes
  // without a count of its own: serving a file allocates nothing for them.
  static std::shared_ptr<const BodySource> Borrow(const ProgramBytes& bytes) {
    return std::shared_ptr<const BodySource>(std::shared_ptr<const void>(), &bytes);
  }
  std::map<std::string, Stored, std::less<>> files_;
  std::map<std::string, std::set<WebEntry, ByName>, std::less<>> folders_;
};

#ifdef _WIN32

// A file from the folder, open for as long as an answer reads it. Its size
// is the one it had when opened: a file that grows meanwhile shows in full
// on the next request.
class DiskFile final : public BodySource {
 public:
  DiskFile(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  ~DiskFile() override { ::CloseHandle(file_); }
  std::uint64_t Size() const override { return size_; }
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t size) const override {
    if (offset >= size_) return std::size_t{0};
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
    std::size_t filled = 0;
    while (filled < size) {
      // The offset travels with each read, so answers sharing the file never
      // move each other's position.
      const std::uint64_t at = offset + filled;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - filled, 1u << 30));
      if (!::ReadFile(file_, into + filled, chunk, &n, &where)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return SystemError(::GetLastError());
      }
      if (n == 0) break;
      filled += n;
    }
    return filled;
  }

  static Error SystemError(DWORD code) {
    return Error::FromCode(std::error_code(static_cast<int>(code), std::system_category()));
  }

 private:
  HANDLE file_;
  std::uint64_t size_;
};

// A name that cannot be a file in the folder reports "not found", so that
// both trees answer the same way for the same request.
Error OpenError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return NotFound();
    default:
      return DiskFile::SystemError(code);
  }
}

std::time_t UnixTime(const FILETIME& time) {
  // FILETIME counts 100 ns steps from 1601, the Unix clock seconds from 1970.
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  return static_cast<std::time_t>(ticks / 10'000'000 - 11'644'473'600);
}

Result<WebNode> OpenNode(const std::filesystem::path& path) {
  // Backup semantics let a folder be opened like a file, to tell it apart.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OpenError(::GetLastError());
  // Device names such as CON or NUL open in any folder; they are no file of
  // the tree, so they are not found, as in the built-in tree.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return NotFound();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    return DiskFile::SystemError(code);
  }
  WebNode node{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, "",
               UnixTime(info.ftLastWriteTime)};
  if (node.isFolder) {
    ::CloseHandle(file);
    return node;
  }
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  node.source = std::make_shared<DiskFile>(file, size);
  return node;
}

#else

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A file from the folder, open for as long as an answer reads it. Its size
// is the one it had when opened: a file that grows meanwhile shows in full
// on the next request.
class DiskFile final : public BodySource {
 public:
  DiskFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  ~DiskFile() override { ::close(fd_); }
  std::uint64_t Size() const override { return size_; }
#if defined(__linux__)
  std::optional<int> FileDescriptor() const override { return fd_; }  // for sendfile
#endif
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t size) const override {
    if (offset >= size_) return std::size_t{0};
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
    std::size_t filled = 0;
    while (filled < size) {
      const ssize_t n =
          ::pread(fd_, into + filled, size - filled, static_cast<off_t>(offset + filled));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error::FromErrno();
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    return filled;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// A name that cannot be a file in the folder reports "not found", so that
// both trees answer the same way for the same request.
Error OpenError(int err) {
  if (err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP) return NotFound();
  return Error::FromErrno(err);
}

#endif

class FolderTree final : public WebTree {
 public:
  explicit FolderTree(std::filesystem::path root) : root_(std::move(root)) {}

  Result<WebNode> Open(std::string_view name) const override {
    if (!IsValidTreeName(name) || !IsNameOnThisSystem(name)) return NotFound();
#ifdef _WIN32
    return OpenNode(PathOf(name));
#else
    // O_NONBLOCK keeps a named pipe in the folder from stalling the request.
    FileDescriptor fd(::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return OpenError(errno);
    struct stat info;
    if (::fstat(fd.Get(), &info) != 0) return Error::FromErrno();
    WebNode node{S_ISDIR(info.st_mode), "", info.st_mtime};
    if (node.isFolder) return node;
    if (!S_ISREG(info.st_mode)) return Error("not a regular file");
    node.source =
        std::make_shared<DiskFile>(fd.Release(), static_cast<std::uint64_t>(info.st_size));
    return node;
#endif
  }

  Result<std::vector<WebEntry>> List(std::string_view name) const override {
    if (!IsValidTreeName(name) || !IsNameOnThisSystem(name)) return NotFound();
    std::error_code error;
    std::filesystem::directory_iterator it(PathOf(name), error);
    if (error) return Error::FromCode(error);
    std::vector<WebEntry> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) return Error::FromCode(error);
      std::error_code ignored;
      const std::u8string entryName = it->path().filename().u8string();
      entries.push_back(
          {std::string(entryName.begin(), entryName.end()), it->is_directory(ignored)});
    }
    if (error) return Error::FromCode(error);
    std::sort(entries.begin(), entries.end(),
              [](const WebEntry& a, const WebEntry& b) { return a.name < b.name; });
    return entries;
  }

 private:
  // Names are UTF-8 on every system; Windows' paths are wide.
  std::filesystem::path PathOf(std::string_view name) const {
    if (name.empty()) return root_;
    return root_ / std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size());
  }

  // On Windows a colon would name a drive or another stream of a file, and a
  // device name (CON, NUL.txt, COM1) names the device in every folder.
  static bool IsNameOnThisSystem([[maybe_unused]] std::string_view name) {
#ifdef _WIN32
    if (name.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
      const std::size_t end = std::min(name.find('/', start), name.size());
      if (IsDeviceName(name.substr(start, end - start))) return false;
      start = end + 1;
    }
#endif
    return true;
  }

#ifdef _WIN32
  static bool IsDeviceName(std::string_view segment) {
    std::string stem(segment.substr(0, segment.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$") {
      return true;
    }
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
  }
#endif

  std::filesystem::path root_;
};

}  // namespace

bool IsValidTreeName(std::string_view name) {
  if (name.empty()) return true;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

std::shared_ptr<const WebTree> BuiltInWebTree() {
  static const auto tree = std::make_shared<const BuiltInTree>();
  return tree;
}

std::shared_ptr<const WebTree> FolderWebTree(std::filesystem::path root) {
  return std::make_shared<const FolderTree>(std::move(root));
}

}  // namespace nuvra::server
