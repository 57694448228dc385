// The web tree compiled into the companion at build time.
#pragma once

#include <span>
#include <string_view>

namespace nuvra::server {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root, "/"-separated, e.g. "panel/index.html"
  std::string_view data;
  // The same bytes gzip-compressed; empty for a file that is not text or
  // that compression would shrink by less than a tenth.
  std::string_view gzip;
  // A strong entity tag of `data`, quoted: "\"4f81d7f249e81cb7b6daebc5c52afb8c\"".
  std::string_view etag;
};

// Every file of the built-in tree, sorted by path.
std::span<const EmbeddedFile> EmbeddedWebFiles();

}  // namespace nuvra::server
