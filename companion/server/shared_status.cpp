#include "companion/server/shared_status.h"

#include <memory>
#include <mutex>
#include <optional>

namespace nuvra::server {

std::function<Status()> SharedForASecond(std::function<Status()> provider, StatusClock now) {
  if (!provider) return provider;
  struct Shared {
    std::mutex mutex;
    std::optional<Status> last;
    std::chrono::steady_clock::time_point lookedAt;
  };
  auto shared = std::make_shared<Shared>();
  return [shared, provider = std::move(provider), now = std::move(now)] {
    std::lock_guard lock(shared->mutex);
    if (!shared->last || now() - shared->lookedAt >= std::chrono::seconds(1)) {
      shared->last = provider();
      // Counted from the look's end, so a slow look is not followed at once by the next.
      shared->lookedAt = now();
    }
    return *shared->last;
  };
}

}  // namespace nuvra::server
