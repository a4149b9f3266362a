#pragma once
// The automix screens: the Layout screen's page of automix groups, a strip's Automix head and
// page, and the bank of a group's members with their weights and live gains. Group lists go
// out whole (SetAutomixGroups); a strip's group and weight through the strip-edit helper.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/keyed.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::automix {

// One member of an automix group as the automix views show it.
struct AutomixMember {
  proto::Strip strip;
  std::optional<std::size_t> number;  // place in the console order from 1
  std::uint32_t channels = 1;
  float weight = 0.0f;
  bool operator==(const AutomixMember&) const = default;
};

// The strips whose automix names `group`, in console order; a strip not in it is none.
std::vector<AutomixMember> members_of(const proto::MixerState& state, std::size_t group);

// "Automix 3" for an unnamed group 2; a group's own name otherwise.
std::string display_name(const proto::MixerState& state, std::size_t group);

// x to the nearest 0.5, halves away from zero.
float half_db(float x);

inline constexpr std::size_t kMaxGroups = 8;
extern const char* const kHelp;

struct automix_pageProps {
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(automix_pageProps, (), (connected))
vdom::VNode automix_page(const automix_pageProps& p);

struct automix_headProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(automix_headProps, (), (id))
using automix_editorProps = automix_headProps;
vdom::VNode automix_head(const automix_headProps& p);
vdom::VNode automix_editor(const automix_editorProps& p);

struct automix_bankProps {
  std::vector<AutomixMember> members;
  std::optional<proto::StripId> selected;
  bool on = false;
};
BOOST_DESCRIBE_STRUCT(automix_bankProps, (), (members, selected, on))
vdom::VNode automix_bank(const automix_bankProps& p);

struct automix_gainProps {
  proto::StripId strip;
  bool on = false;
};
BOOST_DESCRIBE_STRUCT(automix_gainProps, (), (strip, on))
vdom::VNode automix_gain(const automix_gainProps& p);

// The shown gain of `strip` in a meter frame: the negated attenuation to 0.5 dB; none when
// the frame has no value for it.
std::optional<float> shown_gain(const proto::StripLevels& automix, proto::StripId strip);

}  // namespace ui::automix
