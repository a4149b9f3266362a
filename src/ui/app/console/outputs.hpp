#pragma once
// The outputs page's model: for one strip, its direct outputs and its send strips with their
// own outputs, as plain values in the page's column order. Pure; the console's send knobs and
// all-outputs gestures take their order from `fader_order`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/settings/settings.hpp"
#include "strip-dsp/src/params.hpp"

namespace ui::app::console {

struct Out {
  std::string label;
  std::string place;
  std::string meter;
  proto::Connection conn;
  std::optional<std::string> group;
  std::optional<proto::StripId> via;
  std::optional<proto::Send> send;
  std::size_t channels = 1;
  std::uint8_t kind = 0;
  std::size_t rank = 0;
  std::uint16_t channel = 0;
  float pan = 0.0f;
  std::optional<std::uint8_t> color;
  bool dead = false;
  proto::Width to_width = proto::Width::Mono;
  proto::Width from_width = proto::Width::Mono;
  bool operator==(const Out&) const = default;
};

struct Block {
  std::string title;
  std::vector<Out> outs;
  proto::Connection conn;
  proto::Send send;
  proto::StripId strip;
  settings::Section section;
  bool has_plugins = false;
  bool operator==(const Block&) const = default;
};

struct Column : std::variant<Out, Block> {
  using variant::variant;
  bool operator==(const Column&) const = default;
};

struct View {
  std::vector<Out> outs;
  std::vector<Block> blocks;
  proto::Tap send_tap;
  bool is_top = true;
  strip_dsp::params::Order order{};
  bool operator==(const View&) const = default;
};

// (kind, rank, channel).
using SortKey = std::tuple<std::uint8_t, std::size_t, std::uint16_t>;
SortKey sort_key(const Out& out);

// None when no strip has the id.
std::optional<View> view_of(const proto::MixerState& state, proto::StripId strip);

// The page's column groups: the outputs that are not group routes and the blocks, sorted
// stably by key (a block by its first output's, one without outputs last).
std::vector<Column> columns_of(const std::vector<Out>& outs, const std::vector<Block>& blocks);

// The strip's output faders in column order, each with its label.
std::vector<std::pair<std::string, proto::Connection>> fader_order(const proto::MixerState& state,
                                                                   proto::StripId strip);

}  // namespace ui::app::console
