// The companion's route table: the API, the relay at "/obs" and the file
// server for everything else, behind a redirect of uncleaned paths.
//
//   Route route = Handler(options);
//   Reply reply = co_await route(Incoming{request, peer});
#pragma once

#include "companion/server/http.h"
#include "companion/server/options.h"

namespace nuvra::server {

Route Handler(const Options& options);

}  // namespace nuvra::server
