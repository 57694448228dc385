// The file tree the companion serves: the built-in one compiled from web/,
// or a folder on disk (the --web option) read afresh at every request.
//
// Names are relative to the tree's root and "/"-separated without a leading
// slash ("panel/index.html"); "" is the root folder. Names with "." or ".."
// segments, empty segments, backslashes or NUL bytes name nothing.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "companion/base/result.h"
#include "companion/server/http.h"

namespace nuvra::server {

struct WebNode {
  bool isFolder = false;
  std::string content;                  // a file's bytes, when `source` is absent
  std::optional<std::time_t> modified;  // absent for built-in entries
  // A file's bytes, read only as far as an answer needs them.
  std::shared_ptr<const BodySource> source = nullptr;
  // Built-in files only, empty otherwise: the strong entity tag of the
  // bytes, and the same bytes gzip-compressed with a tag of their own. The
  // texts belong to the tree, which outlives every answer.
  std::string_view etag = {};
  std::shared_ptr<const BodySource> gzipped = nullptr;
  std::string_view gzipEtag = {};
};

struct WebEntry {
  std::string name;
  bool isFolder = false;
};

// Errors carry std::errc::no_such_file_or_directory for a name that names
// nothing and std::errc::permission_denied for one that may not be read.
class WebTree {
 public:
  virtual ~WebTree() = default;
  virtual Result<WebNode> Open(std::string_view name) const = 0;
  // A folder's entries, sorted by name.
  virtual Result<std::vector<WebEntry>> List(std::string_view name) const = 0;
};

std::shared_ptr<const WebTree> BuiltInWebTree();
std::shared_ptr<const WebTree> FolderWebTree(std::filesystem::path root);

// True for a name in the form described above.
bool IsValidTreeName(std::string_view name);

}  // namespace nuvra::server
