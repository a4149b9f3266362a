#include "src/engine/secondary/live.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

namespace engine::secondary {

bool Live::notice(std::string text) {
  {
    std::lock_guard g(mu);
    if (std::find(notices.begin(), notices.end(), text) != notices.end()) return false;
    notices.push_back(text);
  }
  spdlog::warn("{}", text);
  return true;
}

std::optional<std::uint8_t> Live::press(std::uint8_t kind, std::uint64_t now) {
  std::lock_guard g(mu);
  if (kind == 3) {
    presses.clear();
    presses.push_back({kind, now});
    return std::nullopt;
  }
  if (presses.size() < kPresses) {
    presses.push_back({kind, now});
    return std::nullopt;
  }
  if (kind == 2) {
    auto it = std::find_if(presses.begin(), presses.end(),
                           [](const Press& p) { return p.kind != 2 && p.kind != 3; });
    if (it == presses.end()) return kind;
    const std::uint8_t dropped = it->kind;
    presses.erase(it);
    presses.push_back({kind, now});
    return dropped;
  }
  return kind;
}

std::vector<std::string> Live::take_notices() {
  std::lock_guard g(mu);
  return std::exchange(notices, {});
}

void EndStatus::set_name(std::string n) {
  std::lock_guard g(mu);
  name = std::move(n);
}
void EndStatus::set_network(std::string n) {
  std::lock_guard g(mu);
  network = std::move(n);
}

std::pair<std::uint32_t, std::uint64_t> EndStatus::last_hour(std::uint64_t now) {
  constexpr std::uint64_t kHour = 3600ULL * 1'000'000'000ULL;
  std::lock_guard g(mu);
  std::erase_if(dropouts, [&](const Dropout& d) { return now > d.at_ns && now - d.at_ns > kHour; });
  std::uint64_t longest = 0;
  for (const auto& d : dropouts) longest = std::max(longest, d.frames);
  return {static_cast<std::uint32_t>(dropouts.size()), longest};
}

const char* press_name(std::uint8_t kind) noexcept {
  switch (kind) {
    case 1: return "Play";
    case 2: return "Stop";
    case 3: return "Stop All";
    case 4: return "Next";
    case 5: return "Previous";
    default: return "A command";
  }
}

}  // namespace engine::secondary
