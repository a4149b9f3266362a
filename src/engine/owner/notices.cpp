/*
 * Words and throttles the messages for users; both throttles get the time from the caller and keep
 * their own history.
 */
#include "src/engine/owner/notices.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/engine/owner/log.hpp"

namespace engine {

using namespace std::chrono_literals;

std::string offer_text(std::string_view text, bool raise_and_load) {
  constexpr std::string_view tail = ": raise it in Settings";
  while (text.ends_with(tail)) text.remove_suffix(tail.size());
  std::string out(text);
  out += ".";
  if (raise_and_load) out += " Raise and load again.";
  return out;
}

bool OneSecond::first(std::string_view key, SteadyTime now) {
  // Age is not checked here: a key blocks until expire() drops it, and a repeat does not renew its
  // time.
  for (const auto& [k, at] : keys_)
    if (k == key) return false;
  keys_.emplace_back(std::string(key), now);
  return true;
}

void OneSecond::expire(SteadyTime now) {
  std::erase_if(keys_, [&](const auto& entry) { return now - entry.second >= 1s; });
}

std::string left_out(const std::vector<std::string>& items) {
  for (const auto& item : items) log().info("left out: {}", item);
  if (items.size() == 1) return items.front();
  return fmt::format("{}, and {} more (in the engine log)", items.front(), items.size() - 1);
}

bool RefusalGate::show(std::string_view text, SteadyTime now) {
  if (text == "already connected") return false;
  if (last_) {
    // A clock that went backwards counts as less.
    const auto age = now - last_->second;
    if (age < 100ms) return false;
    if (last_->first == text && age < 1s) return false;
  }
  // Only a shown text is remembered, so a steady stream of refusals cannot hold back the next one
  // for good: different texts pass again 100 ms after the last shown.
  last_.emplace(std::string(text), now);
  return true;
}

}  // namespace engine
