#pragma once
// What a fader move sends: alone through the strip-edit helper (or one SetSendLevel), or in
// all-faders mode one SetFaderLevels / SetSendLevels carrying every follower, each offset by
// the anchor's change from its own level when the gesture began.

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace settings {
class SettingsStore;
}
namespace ui::connection {
struct Engine;
}

namespace ui::app::console {

// The anchor's change: measured from −60 when it started at or below −60.
float gesture_offset(float start, float v);

// (anchor, v), then each follower moved by the offset; a strip follower at −∞ stays there.
std::vector<std::pair<proto::StripId, float>> fader_targets(
    proto::StripId anchor, float v, const AllGesture<proto::StripId>::Drag& drag);
// (anchor, v), then the followers as relative send targets (an off send comes up from −60).
std::vector<std::pair<proto::ConnId, float>> send_targets(
    proto::ConnId anchor, float v, const AllGesture<proto::ConnId>::Drag& drag);

// A strip fader reports v. `alone`: an edit page or a control strip, never in a gesture.
void strip_fader_move(const connection::Engine& engine, const settings::SettingsStore& settings,
                      const Modes& modes, const Gestures& gestures, proto::StripId strip, float v,
                      std::uint16_t layer, bool alone);
// A send fader of `conn` into `bus` reports v.
void send_fader_move(const connection::Engine& engine, const settings::SettingsStore& settings,
                     const Modes& modes, const Gestures& gestures, proto::StripId bus,
                     proto::ConnId conn, float v, std::uint16_t layer);

// End that fader's part in the strip / output gesture; send nothing.
void all_faders_end(const Gestures& gestures, proto::StripId strip);
void all_outputs_end(const Gestures& gestures, proto::ConnId conn);

// Render nothing; when dropped, end their id's part in the window's gesture.
struct strip_gesture_endProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(strip_gesture_endProps, (), (id))
vdom::VNode strip_gesture_end(const strip_gesture_endProps& p);

struct output_gesture_endProps {
  proto::ConnId id;
};
BOOST_DESCRIBE_STRUCT(output_gesture_endProps, (), (id))
vdom::VNode output_gesture_end(const output_gesture_endProps& p);

}  // namespace ui::app::console
