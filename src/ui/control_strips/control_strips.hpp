#pragma once
// The Layout screen's Control Strips tab. A control strip carries no audio: as a VCA its fader
// offsets its members' levels, as a Mute Group its Mute mutes them. Membership lives on the
// member (its `groups`); edits of a strip go through the strip-edit helper, shares out as
// SetGang.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::control_strips {

// The console order of one state and each strip's place in it, computed once per state.
struct ConsoleIndex {
  std::vector<proto::StripId> order;
  std::unordered_map<proto::StripId, std::size_t> at;
  bool operator==(const ConsoleIndex&) const = default;
};
ConsoleIndex console_index(const proto::MixerState& state);

struct Member {
  proto::Strip strip;
  std::optional<std::size_t> index;  // place in the console order from 0
  float level_db = 0.0f;             // its fader plus its VCAs, −90 … +10
  bool operator==(const Member&) const = default;
};

struct Control {
  proto::Strip strip;
  std::vector<Member> members;  // in console order
  proto::Group group;
  bool operator==(const Control&) const = default;
};

// One row per control strip in strip-list order.
std::vector<Control> controls_of(const proto::MixerState& state, const ConsoleIndex& index);
std::vector<Control> controls_of(const proto::MixerState& state);

// "VCA · Mute", "VCA", "Mute" or "Off".
std::string kind_word(const proto::Group& group);

// The ids, in order, whose strip still exists with exactly that name; none without a mirror.
std::vector<proto::StripId> still_named(
    const std::optional<proto::MixerState>& mirror,
    const std::vector<std::pair<proto::StripId, std::string>>& pairs);

struct control_strips_pageProps {
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(control_strips_pageProps, (), (connected))
vdom::VNode control_strips_page(const control_strips_pageProps& p);

struct members_popupProps {
  proto::StripId id;
  std::string name;
  vdom::Callback<void()> onclose;
};
BOOST_DESCRIBE_STRUCT(members_popupProps, (), (id, name, onclose))
vdom::VNode members_popup(const members_popupProps& p);

struct name_fieldProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(name_fieldProps, (), (id))
using shares_sectionProps = name_fieldProps;
vdom::VNode shares_section(const shares_sectionProps& p);
vdom::VNode name_field(const name_fieldProps& p);

struct control_switchesProps {
  proto::Group group;
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(control_switchesProps, (), (group, id))
vdom::VNode control_switches(const control_switchesProps& p);

struct member_bankProps {
  std::vector<Member> members;
};
BOOST_DESCRIBE_STRUCT(member_bankProps, (), (members))
vdom::VNode member_bank(const member_bankProps& p);

}  // namespace ui::control_strips
