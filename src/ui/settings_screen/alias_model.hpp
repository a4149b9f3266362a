#pragma once
// What a device's aliases section shows of the mirrored state and the pure steps behind its
// edits: channel bookkeeping, an alias's console view, console links and the plan of a new
// channel block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/texts/choices.hpp"
#include "src/ui/settings_screen/devices_model.hpp"

namespace ui::settings_screen {

// Equal when ASCII letter case is ignored.
bool ascii_iequal(std::string_view a, std::string_view b);

struct ConsoleView {
  app::texts::Choices options;
  std::vector<std::string> sources;
  std::string status;
  std::optional<proto::PreampLink> link;
  std::string blocked;
  bool operator==(const ConsoleView&) const = default;
};
ConsoleView console_view(const proto::MixerState& state, const proto::DeviceAlias& alias);

// Every channel the device's aliases cover on a side (not sorted, not deduplicated).
std::vector<std::uint16_t> taken_channels(const std::vector<proto::DeviceAlias>& aliases,
                                          std::string_view device, bool outputs,
                                          std::optional<std::uint32_t> except);
// The first free run of at most 16 channels.
std::optional<app::texts::ChannelRange> first_free(const std::vector<std::uint16_t>& taken,
                                                   std::uint16_t count);
// The device's (inputs, outputs): open counts, an endpoint's streams, else what aliases reach.
std::pair<std::uint16_t, std::uint16_t> device_channels(const proto::MixerState& state,
                                                        std::string_view device);

struct AliasSectionView {
  std::vector<std::pair<proto::DeviceAlias, ConsoleView>> aliases;
  std::vector<proto::DeviceAlias> all;
  std::uint16_t inputs = 0;
  std::uint16_t outputs = 0;
  std::vector<proto::ConsoleInfo> consoles;
  bool operator==(const AliasSectionView&) const = default;
};
AliasSectionView alias_section_view(const proto::MixerState& state, const std::string& device);

// "—", "5 (1 in)", "1–8 (8 out)".
std::string range_text(const std::optional<proto::AliasRange>& range, std::string_view word);

// Typed console addresses.
std::optional<proto::Ipv4> typed_address(std::string_view text);
std::string address_status(std::string_view text, const std::vector<proto::ConsoleInfo>& consoles);

void link_console(std::vector<proto::PreampLink>& links, std::uint32_t alias,
                  const proto::ConsoleInfo& console, const std::vector<std::string>& names,
                  std::optional<proto::Ipv4> address);

// The patch ids on an alias's channels (its inputs' sources, else its outputs' destinations).
std::vector<proto::ConnId> alias_patches(const proto::MixerState& state,
                                         const proto::DeviceAlias& alias);
std::string remove_text(std::size_t patches);

// The first free block for every alias overlapping the edited one's new block; the name of
// the first that finds none.
std::optional<std::string> place_range(std::vector<proto::DeviceAlias>& copy, std::uint32_t id,
                                       bool outputs, std::uint16_t channels);
std::vector<std::uint16_t> uncovered(std::string_view device, bool outputs,
                                     const std::vector<proto::DeviceAlias>& before,
                                     const std::vector<proto::DeviceAlias>& after);
std::string count_phrase(std::size_t patches, std::size_t gains);

// What a new block (or none) for one side of an alias does.
struct RangePlan {
  enum class Kind : std::uint8_t { Nothing, Notice, Change, Move };
  Kind kind = Kind::Nothing;
  std::string notice;
  std::vector<proto::DeviceAlias> before;  // the mirror's aliases the plan was built on
  std::vector<proto::DeviceAlias> copy;
  bool ask = false;
  std::string title;
  std::string content;
  std::vector<CheckedPatch> orphans;
  std::vector<std::uint16_t> dropped;  // the move path: channels no alias covers then
};
RangePlan plan_range(const proto::MixerState& state, std::uint32_t id, bool outputs,
                     std::uint16_t channels, std::optional<proto::AliasRange> current,
                     const std::string& device, const std::string& name,
                     std::optional<proto::AliasRange> block);

}  // namespace ui::settings_screen
