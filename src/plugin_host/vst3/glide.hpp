#pragma once
// The parameter glide a plug-in shares with its lane. Only what a reload needs to carry a
// running glide across is here so far; the stepping itself comes with parameter edits.

#include <atomic>
#include <cstdint>

namespace plugin_host::vst3 {

struct Glide {
  std::atomic<std::uint32_t> generation{0};  // bumped for every new glide
  std::atomic<std::uint32_t> count{0};       // parameters still gliding; 0 when finished
};

}  // namespace plugin_host::vst3
