#pragma once
// The one place meter keys are made: what the feed names a state by and what the widgets
// bind to.

#include <cstdint>
#include <string>
#include <string_view>

#include "src/proto/records/ids.hpp"

namespace ui::meter::key {

inline std::string strip(proto::StripId id) {
  return std::to_string(id.value);
}
inline std::string connection(proto::ConnId id) {
  return "c" + std::to_string(id.value);
}
inline std::string input(std::string_view device, std::uint32_t channel) {
  return "i" + std::string(device) + ":" + std::to_string(channel);
}
inline std::string osc(std::uint32_t index) {
  return "x" + std::to_string(index);
}

}  // namespace ui::meter::key
