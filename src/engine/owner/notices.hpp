#pragma once
// What the owner tells the users: the text of an offer, messages let out once a second,
// the short form of a list of items left out of a load, and the rate rule for refusals.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

using SteadyTime = std::chrono::steady_clock::time_point;

// The offer's text: every trailing ": raise it in Settings" removed, then "." and, when the
// offer loads again after raising, " Raise and load again.".
std::string offer_text(std::string_view text, bool raise_and_load);

// Keys of messages shown within the last second; the 500 ms tick expires them.
class OneSecond {
 public:
  // True when the key is new (the caller then shows its message).
  bool first(std::string_view key, SteadyTime now);
  // Drops the keys that are 1 s old or older.
  void expire(SteadyTime now);
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<std::pair<std::string, SteadyTime>> keys_;
};

// Logs INFO "left out: {}" per item and returns the item, or "{first}, and {n} more (in the
// engine log)". `items` is not empty.
std::string left_out(const std::vector<std::string>& items);

// Refusal notices: none for "already connected", none within 100 ms of the last shown one,
// and the same text again only after 1 s.
class RefusalGate {
 public:
  bool show(std::string_view text, SteadyTime now);

 private:
  std::optional<std::pair<std::string, SteadyTime>> last_;
};

}  // namespace engine
