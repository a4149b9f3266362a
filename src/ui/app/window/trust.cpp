#include "src/ui/app/window/trust.hpp"

#include <chrono>
#include <optional>

#include "src/uikit/task/loop.hpp"

namespace ui::app::window {

namespace {
struct Cache {
  bool answer = false;
  task::TimePoint at;
};
thread_local std::optional<Cache> cache;
}  // namespace

void forget_trust() {
  cache.reset();
}

bool trusted(platform::Platform& platform, bool prompt) {
  const auto now = task::loop().now();
  if (!prompt && cache) {
    const auto since = now - cache->at;
    if (now < cache->at || std::chrono::duration_cast<std::chrono::seconds>(since).count() < 2)
      return cache->answer;
  }
  const bool answer = platform.accessibility_trusted(prompt);
  cache = Cache{answer, now};
  return answer;
}

}  // namespace ui::app::window
