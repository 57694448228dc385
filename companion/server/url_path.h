// URL paths as the router and the file server see them: decoded from the
// request target, cleaned of "." and ".." segments, and escaped again for
// the Location of a redirect.
//
//   SplitTarget("/panel/../x?a=1")        -> {path "/panel/../x", query "a=1"}
//   CleanRequestPath("/panel/../x//y/")   -> "/x/y/"
//   EscapePath("/a b/ü")                  -> "/a%20b/%C3%BC"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvra::server {

struct Target {
  std::string path;   // percent-decoded, always beginning with "/"
  std::string query;  // as sent, without the "?"
};

// Splits a request target in origin form ("/p?q") or absolute form
// ("http://host/p?q"). Empty when the target is neither or its path holds a
// malformed percent escape.
std::optional<Target> SplitTarget(std::string_view target);

// Decodes "%XX" escapes; "+" stays as it is. Empty on a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text);

// The rooted path with "." and ".." segments and doubled slashes resolved;
// ".." never climbs above the root. "/" for an empty result.
std::string CleanPath(std::string_view path);

// CleanPath that keeps a final slash, as the router compares paths with it.
std::string CleanRequestPath(std::string_view path);

// Escapes every byte that may not stand as it is in a URL path.
std::string EscapePath(std::string_view path);

}  // namespace nuvra::server
