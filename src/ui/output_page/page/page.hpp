#pragma once
// A strip's Outputs page: its head, its columns of direct outputs and send strips, the picked
// output's settings and the group rows; the pan box; and the popup of the strip's other
// inputs with the settings of one of them. Everything sends through the engine handle.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/ui/app/console/outputs.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/output_page/inputs.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::output_page {

using PickFn = vdom::Callback<void(proto::ConnId)>;

// ---- pure helpers

// The pan slider's five marks; only the centre snaps.
std::vector<fader::Mark> pan_marks();
// "C", "L25", "R100"; "—" when blank.
std::string pan_text(float value, bool blank);
// A slider position 0 … 1 as a pan or width in steps of 0.01 (halves away from zero).
float slider_value(double x);
// The gesture list: (leader, y), then each follower moved by the leader's change from
// `start` (from −60 when it started at or below −60); a follower at −∞ stays there.
std::vector<std::pair<proto::ConnId, float>> gesture_levels(
    proto::ConnId leader, float y, float start,
    const std::vector<std::pair<proto::ConnId, float>>& followers);

// ---- components

struct out_columnProps {
  app::console::Out out;
  bool selected = false;
  PickFn onpick;
  bool follows = false;
};
BOOST_DESCRIBE_STRUCT(out_columnProps, (), (out, selected, onpick, follows))
vdom::VNode out_column(const out_columnProps& p);

struct pan_boxProps {
  std::string caption;
  float value = 0;
  bool off = false;
  bool blank = false;
  vdom::Callback<void(float)> onchange;
};
BOOST_DESCRIBE_STRUCT(pan_boxProps, (), (caption, value, off, blank, onchange))
vdom::VNode pan_box(const pan_boxProps& p);

struct group_rowProps {
  app::console::Out out;
  bool selected = false;
  PickFn onpick;
};
BOOST_DESCRIBE_STRUCT(group_rowProps, (), (out, selected, onpick))
vdom::VNode group_row(const group_rowProps& p);

struct out_settingsProps {
  app::console::Out out;
  std::vector<app::console::Block> blocks;
  proto::Tap send_tap = proto::tap::PreFader{};
  bool is_top = true;
  strip_dsp::params::Order order = strip_dsp::params::kDefaultOrder;
};
BOOST_DESCRIBE_STRUCT(out_settingsProps, (), (out, blocks, send_tap, is_top, order))
vdom::VNode out_settings(const out_settingsProps& p);

struct in_settingsProps {
  In in;
};
BOOST_DESCRIBE_STRUCT(in_settingsProps, (), (in))
vdom::VNode in_settings(const in_settingsProps& p);

struct output_pageProps {
  proto::StripId id;
  bool no_popups = false;
};
BOOST_DESCRIBE_STRUCT(output_pageProps, (), (id, no_popups))
vdom::VNode output_page(const output_pageProps& p);

struct output_headProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(output_headProps, (), (id))
vdom::VNode output_head(const output_headProps& p);

struct other_inputs_popupProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(other_inputs_popupProps, (), (id))
vdom::VNode other_inputs_popup(const other_inputs_popupProps& p);

}  // namespace ui::output_page
