// Whole-file reads and crash-safe whole-file writes. Errors are the
// platform's, with the operation and path in front ("open <path>: ...") and
// the platform code attached, so `error().Is(std::errc::no_such_file_or_directory)`
// tells a missing file.
#pragma once

#include <string>
#include <string_view>

#include "companion/base/result.h"

namespace nuvra::obsconfig {

Result<std::string> ReadFile(const std::string& path);

// Creates the folder and its missing parents with permissions octal 755
// (less the process's umask).
Result<void> MakeDirs(const std::string& dir);

// Replaces the file's contents as one step: the data goes to a temporary file
// beside it, is flushed to disk, and is renamed over the file. A crash or a
// full disk leaves the old contents, never a truncated file. An existing file
// keeps its permissions, and its owner where we may set it (a symbolic link
// keeps pointing at it); a new file gets octal 600. A file we may not write
// is refused ("Permission denied") and left as it is.
Result<void> WriteFileAtomically(const std::string& path, std::string_view data);

// Removes the temporary files that WriteFileAtomically leaves beside `path`
// when the process dies in the middle of a write: they may hold the very
// secrets the file protects. Only files of exactly that naming, belonging to
// this user, are removed; nothing else in the folder is touched.
void RemoveStaleTempFiles(const std::string& path);

}  // namespace nuvra::obsconfig
