// The status record, looked up at most once a second however many clients
// ask: finding OBS and looking at the process list cost far more than the
// answer, and a client asking hundreds of times a second must not keep
// cores busy with them.
//
//   std::function<Status()> status = SharedForASecond(options.Status);
//   status();  // looks
//   status();  // within the second: the same record, no look
#pragma once

#include <chrono>
#include <functional>

#include "companion/server/options.h"

namespace nuvra::server {

using StatusClock = std::function<std::chrono::steady_clock::time_point()>;

// Callers that come while a look is under way wait for it and share it.
// An empty provider stays empty.
std::function<Status()> SharedForASecond(std::function<Status()> provider,
                                         StatusClock now = std::chrono::steady_clock::now);

}  // namespace nuvra::server
