#pragma once
// Links from device aliases to the outside consoles whose preamps feed their inputs, and
// the check a new link list must pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/proto/records/devices/alias.hpp"
#include "src/proto/records/devices/network_addr.hpp"
#include "src/serde/codec.hpp"

namespace proto {

// The console's output group that carries its channels onto the network.
enum class Card : std::uint8_t { Mod, Crd };
CV_ENUM(Card, Mod, Crd)

// "MOD" or "CRD", as people read it.
std::string_view card_label(Card card);

struct PreampLink {
  std::uint32_t alias = 0;  // the alias whose input run the console's preamps feed
  std::string serial;       // may be empty
  std::string name;
  Card card = Card::Mod;
  std::string transmitter;      // the network-audio device sending the card's outputs
  std::optional<Ipv4> address;  // for a console discovery does not reach
  bool writes = false;          // without it the link is watch only
  bool lock = false;            // the Lock writing mode; only with writes
  bool operator==(const PreampLink&) const = default;
};
CV_RECORD(PreampLink, alias, serial, name, card, transmitter, address, writes, lock)
CV_DEFAULT_FIELDS(PreampLink, lock)
CV_POSITIONAL_COMPLETE(PreampLink)

inline constexpr std::size_t kMaxPreampLinks = 256;
inline constexpr std::size_t kConsoleTextBytes = 64;

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 or 169.254.0.0/16.
bool local_address(const Ipv4& address);

// The first fault of a link list against the aliases it refers to.
std::optional<std::string> check_preamp_links(std::span<const PreampLink> links,
                                              std::span<const DeviceAlias> aliases);

}  // namespace proto

CV_SERDE_EXTERN(proto::Card)
CV_SERDE_EXTERN(proto::PreampLink)
