#pragma once
// Order statistics of a benchmark's own samples.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace bench {

// The sample at position size x q of the sorted samples (the upper middle for q = 0.5); 0 for
// none.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const auto at =
      std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q));
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(at);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

inline double median(std::vector<double> v) {
  return quantile(std::move(v), 0.5);
}

}  // namespace bench
