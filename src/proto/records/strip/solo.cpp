/*
 * Supplies the default solo target, bus 0, and a bus's shown name, numbered from 1 when its own is
 * empty.
 */
#include "src/proto/records/strip/solo.hpp"

namespace proto {

std::vector<std::uint8_t> first_bus() {
  return {0};
}

std::string solo_name(const SoloBus& bus, std::size_t number) {
  if (!bus.name.empty()) return bus.name;
  return "Solo " + std::to_string(number + 1);
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::SoloMode)
CV_SERDE_INSTANTIATE(proto::SoloBus)
CV_SERDE_INSTANTIATE(std::vector<proto::SoloBus>)
