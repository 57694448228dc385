// The web tree compiled into the companion at build time.
#pragma once

#include <span>
#include <string_view>

namespace nuvra::server {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root, "/"-separated, e.g. "panel/index.html"
  std::string_view data;
};

// Every file of the built-in tree, sorted by path.
std::span<const EmbeddedFile> EmbeddedWebFiles();

}  // namespace nuvra::server
