// What the registry asks of one console session: the mixer inputs wanted from it, and the
// messages it sends the session's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/devices/network_addr.hpp"
#include "src/proto/records/devices/preamp.hpp"
#include "src/proto/records/devices/preamp_link.hpp"
#include "src/proto/records/routing/port.hpp"

namespace proto {

// One mixer input wanted from one console. It has no serialised form.
struct PreampWant {
  std::string serial;
  HwPort port;
  std::variant<std::uint16_t, std::string> feed;  // the card channel (1..64), or why none
  std::uint32_t alias = 0;
  Card card = Card::Mod;
  bool writes = false;
  bool lock = false;
  bool operator==(const PreampWant&) const = default;
};

}  // namespace proto

namespace engine::preamp {

struct Gain {
  float db = 0;
  bool operator==(const Gain&) const = default;
};
struct Phantom {
  bool on = false;
  bool operator==(const Phantom&) const = default;
};
// The value of one client write.
using PreampValue = std::variant<Gain, Phantom>;

using SavedList = std::vector<std::pair<proto::HwPort, proto::SavedPreamp>>;

namespace to_console {
struct Address {
  std::optional<proto::Ipv4> address;
};
struct Wants {
  std::vector<proto::PreampWant> wants;
};
struct Write {
  std::string group;
  std::uint16_t channel = 0;
  PreampValue value;
};
struct Saved {
  SavedList saved;
  std::uint64_t generation = 0;
};
}  // namespace to_console

using ToConsole =
    std::variant<to_console::Address, to_console::Wants, to_console::Write, to_console::Saved>;

}  // namespace engine::preamp
