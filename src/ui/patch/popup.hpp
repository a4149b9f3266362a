#pragma once
// The patch popup: what feeds a strip, or where its output goes, picked from the console's
// devices, aliases and strips, singly or for a run of strips; the metered cells of its Strips
// category; and what a pick sends.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/app/strip/device_cats.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/pickers.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::input_page {

// (meter key, channel count).
using MeterRef = std::optional<std::pair<std::string, std::uint32_t>>;
using MeteredCell = std::pair<app::strip::Cell, MeterRef>;
using CellSection = std::pair<std::string, std::vector<MeteredCell>>;

// Every other strip grouped by template runs in console order, then (sources only) the solo
// buses and the oscillators. `outs`: the cells are what the strip feeds.
std::vector<CellSection> metered_cells(const proto::MixerState& state, proto::StripId strip,
                                       bool outs);

struct strip_cellProps {
  app::strip::Cell cell;
  MeterRef meter;
  vdom::Callback<void(app::strip::Cell)> onpick;
};
BOOST_DESCRIBE_STRUCT(strip_cellProps, (), (cell, meter, onpick))
vdom::VNode strip_cell(const strip_cellProps& p);

// The popup's head: the title, the count of channels per tap, the run's switches, Mono and
// Stereo, Keep Gain, No input and the close button.
struct patch_headProps {
  std::string title;
  std::string keep_hint;
  rx::Signal<std::uint64_t> per_tap;
  rx::Signal<bool> keep;
  rx::Signal<bool> increment;
  rx::Signal<bool> loopback;
  rx::Signal<bool> stereo;
  vdom::Callback<void()> on_remove;  // No input
  std::uint64_t count = 1;           // channels per tap
  bool lone_counter = false;
  bool run_offered = false;
  bool outs = false;
  bool strips_cat = false;
  bool available = false;  // Keep Gain can apply
  bool keep_active = false;
  bool has_outputs = false;
  bool no_pairs = false;
  bool several = false;
  bool removable = false;
};
BOOST_DESCRIBE_STRUCT(patch_headProps, (),
                      (title, keep_hint, per_tap, keep, increment, loopback, stereo, on_remove,
                       count, lone_counter, run_offered, outs, strips_cat, available, keep_active,
                       has_outputs, no_pairs, several, removable))
vdom::VNode patch_head(const patch_headProps& p);

// The categories down the popup's side, then Strips.
struct patch_categoriesProps {
  std::vector<std::tuple<app::strip::Cat, std::string, std::optional<std::uint32_t>>> cats;
  app::strip::Cat chosen;
  rx::Signal<app::strip::Cat> cat;
  bool outs = false;
};
BOOST_DESCRIBE_STRUCT(patch_categoriesProps, (), (cats, chosen, cat, outs))
vdom::VNode patch_categories(const patch_categoriesProps& p);

// The cells of the category: a device's channels, the one lit by the current patch tagged;
// or the Strips category's sections, with a filter of them when there are several.
struct patch_cellsProps {
  bool strips = false;  // the Strips category
  std::string device;
  std::vector<app::strip::Channel> list;
  std::optional<proto::HwPort> lit;
  vdom::Callback<void(proto::HwPort)> on_port;
  bool stereo = false;
  bool outs = false;
  std::vector<CellSection> sections;
  vdom::Callback<void(app::strip::Cell)> onpick;
};
BOOST_DESCRIBE_STRUCT(patch_cellsProps, (),
                      (strips, device, list, lit, on_port, stereo, outs, sections, onpick))
vdom::VNode patch_cells(const patch_cellsProps& p);

struct patch_popupProps {
  proto::StripId strip;
  app::strip::Target target;
  std::optional<std::vector<proto::StripId>> run;
  std::uint64_t count = 1;
};
BOOST_DESCRIBE_STRUCT(patch_popupProps, (), (strip, target, run, count))
vdom::VNode patch_popup(const patch_popupProps& p);

// What a pick reads of the popup.
struct Pick {
  connection::Engine engine;
  app::strip::Popups popups;
  app::stores::StripFilter strip_filter;
  proto::StripId strip;
  app::strip::Target target;
  std::optional<proto::Connection> current;
  std::optional<std::vector<proto::StripId>> run;
  std::uint64_t count = 1;
  bool increment = true;
  bool keep_gain = false;
  bool keep_available = false;
  bool loopback = false;
  app::strip::Cat cat;
  bool stereo = false;
  bool has_outputs = false;
  std::optional<std::pair<std::uint16_t, std::uint64_t>> selected_slot;
  std::uint16_t layer = 0;
};

// The send of a strip's output into `dest`: the kind `dest` takes, from `source`'s tap.
proto::Send send_into(const proto::Strip* dest, const proto::Strip* source);

void pick_port(const Pick& p, const proto::HwPort& port);
void pick_cell(const Pick& p, const app::strip::Cell& cell);
void ask_remove(const Pick& p, std::vector<proto::Command> unpatch, const std::string& title);

// The 48V change list, (name, 48V after the patch), to the names that end at `on`.
std::vector<std::string> phantom_question(
    const std::vector<std::pair<std::optional<std::string>, bool>>& list, bool on);

// The popup's title.
std::string popup_title(const proto::MixerState* state, proto::StripId strip,
                        const app::strip::Target& target,
                        const std::optional<std::vector<proto::StripId>>& run, std::uint64_t count);

// The categories of a direction with their channel counts (none: not open).
std::vector<std::tuple<app::strip::Cat, std::string, std::optional<std::uint32_t>>> patch_cats(
    const proto::MixerState& state, bool outs);

}  // namespace ui::input_page
