// The file server behind every path that no other route claims.
#pragma once

#include <string_view>

#include "companion/server/http.h"
#include "companion/server/serve_content.h"
#include "companion/server/web_tree.h"

namespace nuvra::server {

// "path" is the decoded, cleaned request path and "query" the raw query,
// which redirects keep. "/" leads to the panel; folders answer their
// index.html or a listing.
FileReply ServeStatic(const WebTree& tree, const Request& request, std::string_view path,
                      std::string_view query);

}  // namespace nuvra::server
