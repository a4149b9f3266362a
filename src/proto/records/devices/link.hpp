#pragma once
// Tessarine links to the companion applications: one configured link (a follower device
// named "link:" plus its id), what the engine observes on an open link, and a leeway change
// offered to the user after a budget raise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/cue.hpp"
#include "src/proto/records/strip/budget.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct DeviceInfo;

struct LinkConfig {
  std::uint32_t id = 0;
  std::string name;  // empty: shown as "Tessarine"
  std::uint16_t ins = 0;
  std::uint16_t outs = 0;
  std::uint32_t leeway = 48;  // frames at the console's rate; not in use while auto_
  bool auto_ = false;         // wire name "auto"
  std::uint32_t period = 32;
  std::string network;  // interface to announce on; empty: all

  static constexpr std::string_view kPrefix = "link:";
  static constexpr std::string_view kDefaultShownName = "Tessarine";

  std::string device_name() const;
  std::string shown_name() const;
  DeviceInfo device() const;

  bool operator==(const LinkConfig&) const = default;
};
CV_RECORD(LinkConfig, id, name, ins, outs, leeway, auto_, period, network)
// Defaulted fields go by their wire names, so "auto" here.
CV_DEFAULT_FIELDS(LinkConfig, name, outs, leeway, auto, period, network)

struct LinkStatus {
  std::uint32_t id = 0;
  std::string peer;  // the application holding the link; empty: none
  std::uint64_t late = 0;
  std::uint64_t holes = 0;
  std::uint64_t empty = 0;
  std::uint64_t saved = 0;
  std::optional<std::int64_t> margin_us;  // absent while not measured
  bool control = false;                   // the peer takes cue control
  std::optional<CueStatus> cue;
  bool no_beacons = false;
  std::uint32_t leeway = 0;  // frames in use now
  std::uint32_t dropouts_hour = 0;
  std::uint64_t dropout_longest = 0;  // frames
  bool operator==(const LinkStatus&) const = default;
};
CV_RECORD(LinkStatus, id, peer, late, holes, empty, saved, margin_us, control, cue, no_beacons,
          leeway, dropouts_hour, dropout_longest)
CV_DEFAULT_FIELDS(LinkStatus, control, no_beacons, leeway, dropouts_hour, dropout_longest)

// A wanted change of one link's leeway; `late` also sets the late handling of some strips.
struct LinkWant {
  std::uint32_t link = 0;
  std::uint32_t leeway = 0;
  bool auto_ = false;  // wire name "auto"
  std::optional<std::pair<std::vector<StripId>, Late>> late;
  bool operator==(const LinkWant&) const = default;
};
CV_RECORD(LinkWant, link, leeway, auto_, late)

}  // namespace proto

CV_SERDE_EXTERN(proto::LinkConfig)
CV_SERDE_EXTERN(proto::LinkStatus)
CV_SERDE_EXTERN(proto::LinkWant)
