#pragma once
// Everything a strip column shows about its strip and its neighbourhood, worked out from the
// mirror in one pass; the memo tells the column only when something it shows changed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/ports.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::connection {
struct Engine;
}

namespace ui::console {

struct AutomixOf {
  std::string name;
  bool on = false;
  bool operator==(const AutomixOf&) const = default;
};

// The mute group that silences a strip, with its colour.
struct MutedBy {
  std::string name;
  std::optional<std::uint8_t> color;
  bool operator==(const MutedBy&) const = default;
};

struct Column {
  proto::Strip strip;
  std::optional<std::size_t> number;  // from 1, in console order
  std::vector<app::console::PortRow> inputs;
  std::vector<app::console::PortRow> outputs;
  std::vector<std::size_t> failed;  // insert slots whose plug-in failed to load
  std::string title;
  std::vector<std::string> members;
  std::optional<std::string> solo_refusal;
  std::optional<AutomixOf> automix;
  std::optional<MutedBy> muted_by;
  std::optional<std::uint8_t> color;
  std::optional<proto::Health> health;
  bool block_over = false;
  bool over_budget = false;
  bool slow_chain = false;
  bool soloed = false;
  std::array<bool, 5> stages_shared{};
  std::array<bool, 5> slots_shared{};
  bool operator==(const Column&) const = default;
};

// None when the state has no strip `id`.
std::optional<Column> column_of(const proto::MixerState& state, proto::StripId id);

// The column data memo: follows the id and the mirror.
rx::Memo<std::optional<Column>> use_column(rx::ReadSignal<proto::StripId> id,
                                           const connection::Engine& engine);

}  // namespace ui::console
