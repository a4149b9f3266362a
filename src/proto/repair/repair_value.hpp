#pragma once
// Small counting helpers of the load-time repair: a value brought into its range, list entries
// dropped by a test, and texts cut in bytes without splitting a character.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace proto::repair {

// Within [lo, hi]; NaN and infinities become `otherwise`. True when the value changed.
inline bool clamp_value(float& v, float lo, float hi, float otherwise) {
  const float sane = std::isfinite(v) ? std::clamp(v, lo, hi) : otherwise;
  if (std::isfinite(v) && sane == v) return false;
  v = sane;
  return true;
}

// Drops, in order, every entry the test refuses; the test sees the entries kept so far
// through its own captures. Returns the number dropped.
template <class T, class Keep>
std::size_t keep_if(std::vector<T>& list, Keep&& keep) {
  std::vector<T> kept;
  kept.reserve(list.size());
  std::size_t dropped = 0;
  for (auto& item : list) {
    if (keep(item, std::as_const(kept))) {
      kept.push_back(std::move(item));
    } else {
      ++dropped;
    }
  }
  list = std::move(kept);
  return dropped;
}

// Drops the entries past the first `n`; returns how many went.
template <class T>
std::size_t cut_list(std::vector<T>& list, std::size_t n) {
  if (list.size() <= n) return 0;
  const std::size_t dropped = list.size() - n;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(n), list.end());
  return dropped;
}

// While the text is longer than `bytes`, its last character goes; true when it was cut.
inline bool cut_bytes(std::string& s, std::size_t bytes) {
  bool cut = false;
  while (s.size() > bytes) {
    // Continuation bytes first, at most three, then the byte that starts the character.
    for (int i = 0; i < 3 && !s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80;
         ++i)
      s.pop_back();
    if (!s.empty()) s.pop_back();
    cut = true;
  }
  return cut;
}

}  // namespace proto::repair
