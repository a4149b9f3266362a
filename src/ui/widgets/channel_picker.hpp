#pragma once
// The strips as every strip picker groups them (runs of one template in console order), the
// modal strip picker and its one box.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/layer.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

// (strip, name, colour, caption).
using StripChoice =
    std::tuple<proto::StripId, std::string, std::optional<std::uint8_t>, std::string>;
// (caption, choices).
using ChoiceGroup = std::pair<std::string, std::vector<StripChoice>>;

// The layer a strip sits on: the first layer holding it in its first 16 slots, by its name
// when that is not blank, else "Layer n"; "Not on a layer" when none does.
std::string place_of(const std::vector<proto::Layer>& layers, proto::StripId id);

// The channel strips in console order, numbered by their place in it, grouped where the
// template changes; `except` left out.
std::vector<ChoiceGroup> channel_groups(const proto::MixerState& state,
                                        std::optional<proto::StripId> except);

struct channel_boxProps {
  std::string name;
  std::string caption;
  vdom::Callback<void()> onclick;
  std::optional<std::uint8_t> color;
  bool selected = false;
  bool refused = false;
  std::string hint;  // the box's title, none when empty
};
BOOST_DESCRIBE_STRUCT(channel_boxProps, (),
                      (name, caption, onclick, color, selected, refused, hint))
vdom::VNode channel_box(const channel_boxProps& p);

struct channel_pickerProps {
  std::string title;
  std::pair<std::string, std::string> empty;  // the no-strip box's name and caption
  std::vector<ChoiceGroup> groups;
  std::vector<proto::StripId> refused;
  std::optional<proto::StripId> current;
  vdom::Callback<void(std::optional<proto::StripId>)> onpick;
  vdom::Callback<void()> onclose;
};
BOOST_DESCRIBE_STRUCT(channel_pickerProps, (),
                      (title, empty, groups, refused, current, onpick, onclose))
vdom::VNode channel_picker(const channel_pickerProps& p);

}  // namespace ui::edit
