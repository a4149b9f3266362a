#pragma once
// What the Devices tab shows of the mirrored state, and the pure steps behind its actions:
// the device rows, the add-device choices, new device ids, endpoints and streams, and what a
// channel-count cut leaves behind.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/devices/device_meter.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/texts/choices.hpp"
#include "src/ui/settings_screen/net_rates.hpp"

namespace ui::settings_screen {

struct DeviceRow {
  proto::DeviceInfo device;
  std::string title;
  std::string status;
  app::texts::Choices blocks;
  std::string block;
  std::optional<std::uint32_t> endpoint;
  std::optional<std::uint32_t> link;
  std::string kind;
  std::size_t patches = 0;
  std::optional<std::pair<float, float>> latency;  // (in, out) ms
  bool open = false;
  bool input_only = false;
  bool first = false;
  bool clock = false;
  bool acting = false;
  bool master_back = false;
  bool backup = false;
  bool outsider = false;
  bool fault = false;
  bool operator==(const DeviceRow&) const = default;
};

std::vector<DeviceRow> device_rows(const proto::MixerState& state);
// "Holds the clock", "Master", "Backup" or "Follower".
std::string role_of(const DeviceRow& row);
// The device that takes the clock when the master goes: the open backup first.
std::optional<proto::DeviceInfo> successor_of(const std::vector<DeviceRow>& rows);
std::size_t follower_count(const std::vector<DeviceRow>& rows);

// The pane's status span: its text and whether it warns.
std::pair<std::string, bool> pane_status(const DeviceRow& row, const proto::DeviceMeter* meter);
// A network endpoint's PTP and packet line, when it is open with a meter entry.
std::optional<std::pair<std::string, bool>> network_line(const DeviceRow& row,
                                                         const proto::DeviceMeter* meter,
                                                         const NetRates* rates);
// The remove question's text; `successor` only when the master hands the clock over.
std::string remove_text(const DeviceRow& row, const std::optional<proto::DeviceInfo>& successor);

// The add-device popup's value.
struct LinkOffer {
  bool accepted = false;
  std::string text;
  bool operator==(const LinkOffer&) const = default;
};
struct AddChoices {
  std::vector<std::pair<std::string, std::string>> interfaces;
  bool network_ok = false;
  bool no_adapter = false;
  bool slots_full = false;
  LinkOffer link_offer;
  bool native_ok = false;
  bool ids_full = false;  // every endpoint number is taken
  bool operator==(const AddChoices&) const = default;
};
std::string native_subtitle(const AddChoices& c);
std::string aes67_subtitle(const AddChoices& c);
inline constexpr std::size_t kMaxFollowers = 8;
inline constexpr std::size_t kMaxEndpoints = 4;
inline constexpr std::size_t kMaxLinks = 16;

// Known devices not yet in the console; no input-only one while there is no master.
std::vector<std::pair<std::string, std::string>> add_choices(
    const std::vector<proto::DeviceInfo>& known, const std::vector<proto::DeviceInfo>& present,
    bool has_master, const std::vector<std::string>& input_only);
AddChoices add_device_choices(const proto::MixerState& state);
// A new link for the state, numbered `id`.
proto::LinkConfig new_link(const proto::MixerState& state, std::uint32_t id);

// The number after `prefix` in a device name: one leading "+", then decimal digits in 32 bits.
std::optional<std::uint32_t> device_number(std::string_view name, std::string_view prefix);
// One more than the largest number any trace of a prefixed device carries, 1 without one;
// none once 4294967295 is taken, so no live number is given twice.
std::optional<std::uint32_t> next_device_id(const proto::MixerState& state,
                                            std::string_view prefix);
std::optional<proto::AoipConfig> new_endpoint(const proto::MixerState& state,
                                              std::string_view kind);
proto::AoipTx new_stream(const proto::MixerState& state, const proto::AoipConfig& endpoint);

// A patch's hardware-port ends, or none.
const proto::HwPort* hw_from(const proto::Connection& c);
const proto::HwPort* hw_to(const proto::Connection& c);

// Channel-count cuts.
using KeepFn = std::function<bool(std::uint16_t)>;
struct Orphans {
  std::vector<proto::ConnId> patches;
  std::size_t group_outputs = 0;
  bool operator==(const Orphans&) const = default;
};
Orphans orphans(const proto::MixerState& state, std::string_view device, bool outputs,
                const KeepFn& keep);
std::string orphans_text(std::size_t patches, std::size_t group_outputs);
void cut_aliases(std::vector<proto::DeviceAlias>& aliases, std::string_view device, bool outputs,
                 std::uint16_t cut);
// A patch found at a question, with the ends it had then.
struct CheckedPatch {
  proto::ConnId id;
  proto::Source from;
  proto::Dest to;
  bool operator==(const CheckedPatch&) const = default;
};
std::vector<CheckedPatch> checked_patches(const proto::MixerState& state,
                                          const std::vector<proto::ConnId>& ids);
// The ids whose connection still joins the same ends in `state`.
std::vector<proto::ConnId> still_same(const proto::MixerState& state,
                                      const std::vector<CheckedPatch>& patches);
// The question of a count cut: (title, content), none when nothing is lost.
std::optional<std::pair<std::string, std::string>> cut_question(
    const proto::MixerState& state, std::string_view device, bool outputs, std::uint16_t old_count,
    std::uint16_t new_count, std::uint16_t cut);

// The parts of the state the Devices and Groups tabs build from, so that a fader's delta
// leaves their memos still.
proto::MixerState device_slice(const proto::MixerState& state);

// What the link pane shows.
struct LinkView {
  proto::LinkConfig config;
  std::optional<proto::LinkStatus> status;
  std::uint32_t rate = 48000;
  std::string status_text;
  bool warn = false;
  app::texts::Choices networks;
  bool missing = false;
  bool operator==(const LinkView&) const = default;
};
std::optional<LinkView> link_view(const proto::MixerState& state, std::uint32_t id);
// The Latency pick's entries at `rate`, with the current leeway and Auto.
app::texts::Choices latency_entries(const proto::LinkConfig& link, std::uint32_t rate);
// A count pick's entries with the current count added when it is none of them.
app::texts::Choices count_entries(std::vector<std::uint16_t> counts, std::uint16_t current);
// The lines under the link's picks: (text, warn) each.
std::vector<std::pair<std::string, bool>> link_lines(const LinkView& view);
// The link after the Network pick chose `network`.
proto::LinkConfig with_network(proto::LinkConfig link, const std::string& network,
                               const std::vector<proto::NetIface>& ifaces, std::uint32_t rate);

}  // namespace ui::settings_screen
