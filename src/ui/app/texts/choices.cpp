#include "src/ui/app/texts/choices.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "shared-ui/src/number_text.hpp"

namespace ui::app::texts {

Choices block_sizes(std::optional<std::uint32_t> current) {
  std::vector<std::uint32_t> sizes{16, 32, 64, 128, 256, 512, 1024, 2048};
  if (current && std::find(sizes.begin(), sizes.end(), *current) == sizes.end())
    sizes.insert(std::upper_bound(sizes.begin(), sizes.end(), *current), *current);
  Choices out;
  for (auto n : sizes) out.emplace_back(std::to_string(n), std::to_string(n));
  return out;
}

Choices ms_values(const std::vector<float>& values, std::string_view unit, float current) {
  std::vector<float> v = values;
  if (std::find(v.begin(), v.end(), current) == v.end()) {
    v.push_back(current);
    // The total order: -0 before +0, and a NaN in force sorts to its end.
    std::stable_sort(v.begin(), v.end(), [](float a, float b) {
      const bool na = std::isnan(a), nb = std::isnan(b);
      if (na || nb) return !na && nb;
      if (a == b) return std::signbit(a) && !std::signbit(b);
      return a < b;
    });
  }
  Choices out;
  for (float x : v) {
    auto t = shared_ui::shortest(x);
    if (x == 0 && std::signbit(x)) t = "-0";
    // The value parses back; its label reads the minus the console writes everywhere.
    auto label = t.starts_with('-') ? "\u2212" + t.substr(1) : t;
    out.emplace_back(t, label + " " + std::string(unit));
  }
  return out;
}

std::string ms_label(float ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(ms));
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s + " ms";
}

Choices thread_choices(std::uint8_t automatic) {
  const auto word = [](unsigned n) { return n == 1 ? "worker" : "workers"; };
  Choices out;
  out.emplace_back("", "Auto (up to " + std::to_string(automatic) + " " + word(automatic) + ")");
  out.emplace_back("0", "Off: one core");
  for (unsigned n = 1; n <= 8; ++n)
    out.emplace_back(std::to_string(n), std::to_string(n) + " " + word(n));
  return out;
}

std::string fade_label(std::uint32_t ms) {
  if (ms == 0) return "At once";
  if (ms % 1000 != 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
    return buf;
  }
  return std::to_string(ms / 1000) + " s";
}

std::string file_name(std::string_view path) {
  namespace fs = std::filesystem;
  fs::path p{std::string(path)};
  // A trailing separator leaves an empty last component: the one before it counts.
  while (!p.empty() && !p.has_filename() && p.has_relative_path() && p != p.root_path())
    p = p.parent_path();
  const auto last = p.filename();
  if (last.empty() || last == "." || last == "..") return std::string(path);
  return last.string();
}

std::function<bool(std::uint16_t)> kept_by(std::optional<ChannelRange> old_range,
                                           std::optional<ChannelRange> new_range) {
  return [old_range, new_range](std::uint16_t index) {
    const auto c = static_cast<std::uint16_t>(index + 1);
    const auto inside = [c](const ChannelRange& r) { return c >= r.first && c <= r.second; };
    if (!old_range || !inside(*old_range)) return true;
    return new_range && inside(*new_range);
  };
}

}  // namespace ui::app::texts
