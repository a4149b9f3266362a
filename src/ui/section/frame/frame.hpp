#pragma once
// The frame every stock stage page shares: the stage editor that picks the page of a stage
// and keeps the engine watching it, the stage head with the mix and gain boxes, the match
// button and "Bypass", and the stock tools' power button.

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"
#include "strip-dsp/src/params.hpp"

namespace ui::section {

using strip_dsp::params::Stage;

struct stage_editorProps {
  proto::StripId strip;
  Stage stage = Stage::Gate;
};
BOOST_DESCRIBE_STRUCT(stage_editorProps, (), (strip, stage))

// The page of the stage, or nothing for Inserts and Fader. Its watch is bound to the first
// render's strip and stage: WatchStage at once, then 1 s after each send.
vdom::VNode stage_editor(const stage_editorProps& p);

// What a stage head shows of one stage.
struct HeadState {
  bool on = false;
  double mix = 1;
  double gain_db = 0;
  std::string title;
  std::optional<std::string> shared_by;  // the control strip sharing this stage
  bool operator==(const HeadState&) const = default;
};
// None without a mirror or the strip, and for Inserts and Fader.
std::optional<HeadState> head_state(const std::optional<proto::MixerState>& state,
                                    proto::StripId strip, Stage stage);
// The stage's display name: "Gate", "Expander" or "Ducker" by the gate's mode, "EQ", ….
std::string stage_title(const proto::Strip& strip, Stage stage);

// The stage's on, mix and gain of a strip; none for Inserts and Fader.
struct StageFields {
  bool* on;
  double* mix;
  double* gain_db;
};
std::optional<StageFields> stage_fields(proto::Strip& strip, Stage stage);
// Hands the stage's fields of the strip-edit helper's working copy to `edit`; a stage
// without fields changes nothing, so nothing is sent.
void edit_stage(const connection::Engine& engine, proto::StripId strip, Stage stage,
                const std::function<void(StageFields)>& edit);
// The head's rounding of reported values: two decimals of mix, one of gain, halves away.
double head_mix(float v);
double head_gain(float v);

struct stage_headProps {
  proto::StripId strip;
  Stage stage = Stage::Gate;
};
BOOST_DESCRIBE_STRUCT(stage_headProps, (), (strip, stage))

vdom::VNode stage_head(const stage_headProps& p);

struct mix_gain_boxesProps {
  vdom::Callback<void(float)> onmix;
  vdom::Callback<void(float)> ongain;
  float mix = 1;
  float gain_db = 0;
  float range_db = 24;  // the gain slide spans −range..+range
};
BOOST_DESCRIBE_STRUCT(mix_gain_boxesProps, (), (onmix, ongain, mix, gain_db, range_db))

vdom::VNode mix_gain_boxes(const mix_gain_boxesProps& p);

// The boxes' value rules.
float mix_at(double position);
float gain_at(double position, float range_db);
// The gain slide's place; a range of 0 or less puts it at the middle.
double gain_position(float gain_db, float range_db);

struct match_buttonProps {
  std::string title;
  proto::StripId strip;
  bool on = false;
  Stage stage = Stage::Gate;
};
BOOST_DESCRIBE_STRUCT(match_buttonProps, (), (title, strip, on, stage))

// "Match", "Matching…" while the engine's meter frames report this strip's stage measuring.
vdom::VNode match_button(const match_buttonProps& p);
// Whether a meter frame reports a gain match of this strip's stage.
bool matching_in(const proto::Meters& meters, proto::StripId strip, Stage stage);

struct stock_toolsProps {
  proto::StripId strip;
  std::optional<Stage> stage;  // none when the home shows no stock section
};
BOOST_DESCRIBE_STRUCT(stock_toolsProps, (), (strip, stage))

// The power button of the section the stock home shows.
vdom::VNode stock_tools(const stock_toolsProps& p);
// The switch of a stage in the mirror: none without a mirror, the strip or a stage;
// false for Inserts and Fader.
std::optional<bool> stage_on(const std::optional<proto::MixerState>& state, proto::StripId strip,
                             const std::optional<Stage>& stage);

}  // namespace ui::section
