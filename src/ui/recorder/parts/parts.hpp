#pragma once
// The recorder screen's components and the state they share: what the screen shows, the
// recorder settings every change starts from, the state the window keeps for the screen, the
// record deck and tab, the top bar's status tag, the player bar and the take waveform.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/widgets/port_box.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::recorder {

// The Recorder screen's two tabs.
enum class Tab : std::uint8_t { Record, Takes };

// A popup's closer while it is on the page.
using CloseSlot = rx::Signal<std::optional<std::function<void()>>>;

// The Recorder screen's state the window keeps while the screen comes and goes: the tab, the
// Takes tab's folder and pick, the tracks switched off for playing a take, the open popups and
// the marker prompt. The root provides one per window; the soft controls' record, marker and
// player targets read it too.
struct ScreenState {
  rx::Signal<Tab> tab{Tab::Record};
  // The folder the Takes tab shows and new takes start in; empty for the top.
  rx::Signal<std::string> takes_folder{std::string()};
  // The picked entry of the Takes tab, by path.
  rx::Signal<std::optional<std::string>> picked_take{std::optional<std::string>()};
  // The input tracks switched off for playing one take: (take path, track indexes).
  rx::Signal<std::pair<std::string, std::vector<std::uint16_t>>> off_tracks{
      std::pair<std::string, std::vector<std::uint16_t>>()};
  rx::Signal<bool> outs_picker{false};
  CloseSlot open_remap{std::optional<std::function<void()>>()};
  CloseSlot open_tracks{std::optional<std::function<void()>>()};
  // The marker prompt: its text (open while present), whether touch opened it, and the
  // (take, marker name) it renames.
  rx::Signal<std::optional<std::string>> marker_text{std::optional<std::string>()};
  rx::Signal<bool> marker_by_touch{false};
  rx::Signal<std::optional<std::pair<std::string, std::string>>> marker_naming{
      std::optional<std::pair<std::string, std::string>>()};
};

// Keeps `close` in `slot` while the calling popup is on the page.
void use_close_slot(const CloseSlot& slot, vdom::Callback<void()> close);

// Escape's closers: each closes its popup and reports whether one was open.
bool close_outs_picker(const ScreenState& screen);
bool close_remap_popup(const ScreenState& screen);
bool close_tracks_popup(const ScreenState& screen);

// What the screen shows, condensed from the mirror so that its parts render again only on
// a change of what they show.
struct Shown {
  std::uint32_t rate = 0;  // 0 without a mirror
  proto::Recorder recorder;
  proto::RecordSettings record;
  std::vector<PortRow> ins;
  std::vector<PortRow> outs;
  std::vector<proto::TakeInfo> takes;
  proto::Playback playback;
  std::optional<std::uint64_t> disk_free;
  bool operator==(const Shown&) const = default;
};
BOOST_DESCRIBE_STRUCT(Shown, (), (rate, recorder, record, ins, outs, takes, playback, disk_free))

// The rows of inputs and of outputs and strips: the live patch while idle, the take's
// tracks while recording.
std::pair<std::vector<PortRow>, std::vector<PortRow>> port_rows(const proto::MixerState& state);
Shown shown_of(const proto::MixerState* state);
rx::Memo<Shown> use_shown();

// The settings after one click on an output or strip row that was `on`.
proto::RecordSettings record_toggled(const proto::RecordSettings& settings,
                                     const proto::HwPort& port, std::optional<proto::StripId> strip,
                                     bool on);
// The mirror's recorder settings, read without subscribing; the defaults without one.
proto::RecordSettings record_now(const connection::Engine& engine);
// A take's markers in the mirror now, read without subscribing; none when not listed.
std::vector<proto::Marker> markers_now(const connection::Engine& engine, const std::string& take);
// "Marker N": the first N from the count plus one that no marker bears.
std::string next_marker(const std::vector<proto::Marker>& markers);
// Renames the latest marker called `old_name` of `take` to the typed name (trimmed, cut);
// an empty name does nothing, a vanished marker gives a notice.
void rename_marker(const connection::Engine& engine, const std::string& take,
                   const std::string& old_name, const std::string& typed);

// A take's markers, shown on the Takes tab and in the record deck while it records.
struct markers_listProps {
  std::string take;
  std::vector<proto::Marker> markers;
  std::optional<std::uint32_t> player_rate;  // while this take is in the player
  std::uint32_t rate = 1;
  bool can_add = false;
};
BOOST_DESCRIBE_STRUCT(markers_listProps, (), (take, markers, player_rate, rate, can_add))
vdom::VNode markers_list(const markers_listProps& p);

// A marker's time: "hh:mm:ss", hours unbounded.
std::string marker_time(std::uint64_t frame, std::uint32_t rate);
// The one stop question, its time recorded following the recorder's meter at `rate` while it
// is up: answered Stop, it sends StopRecording.
void ask_stop(const connection::Engine& engine, std::uint32_t rate);
// The record key outside the screen: the stop question while recording, else a start into
// the Takes tab's folder.
void record_press(const connection::Engine& engine, const ScreenState& screen);

struct record_deckProps {
  std::optional<std::uint64_t> free;
  proto::RecordSettings settings;
  std::optional<proto::TakeInfo> take;
  std::size_t tracks = 0;
  std::uint32_t rate = 0;
  bool ticked = false;
  bool recording = false;
};
BOOST_DESCRIBE_STRUCT(record_deckProps, (), (free, settings, take, tracks, rate, ticked, recording))
vdom::VNode record_deck(const record_deckProps& p);

vdom::VNode record_tab(const Shown& shown);

struct record_navProps {
  bool on_page = false;
};
BOOST_DESCRIBE_STRUCT(record_navProps, (), (on_page))
vdom::VNode record_nav(const record_navProps& p);

// The prompt naming the marker that "Marker…" just added; shown while its text is set.
vdom::VNode marker_prompt();

// A popup's frame: a scrim that closes it around a box that keeps presses to itself.
vdom::VNode popup_frame(vdom::Callback<void()> on_close, vdom::VNode header, vdom::VNode body);
// The flat close button of a popup's header.
vdom::VNode close_button(std::function<void()> close);

struct remap_popupProps {
  proto::TakeInfo take;
  vdom::Callback<void()> on_close;
};
BOOST_DESCRIBE_STRUCT(remap_popupProps, (), (take, on_close))
// Which input each input track of a take plays into.
vdom::VNode remap_popup(const remap_popupProps& p);

struct outs_pickerProps {
  std::vector<PortRow> rows;
};
BOOST_DESCRIBE_STRUCT(outs_pickerProps, (), (rows))
// The outputs and strips to record besides the inputs, by channel group.
vdom::VNode outs_picker(const outs_pickerProps& p);
// The picker's sections: each channel group's rows (by the strip a row shows), then "Other".
std::vector<std::pair<std::string, std::vector<PortRow>>> outs_sections(
    const proto::MixerState* state, const std::vector<PortRow>& rows);

struct take_waveProps {
  std::string take;
  float seconds = 0;
  double at = 0;                           // the position shown while not running, 0–1
  std::optional<std::int64_t> started_at;  // while running: the wall-clock ms it started from
  std::uint64_t duration_ms = 0;
  std::vector<std::pair<double, std::string>> markers;  // (fraction, name)
  bool seek = false;
  vdom::Callback<void(double)> on_seek;
};
BOOST_DESCRIBE_STRUCT(take_waveProps, (),
                      (take, seconds, at, started_at, duration_ms, markers, seek, on_seek))
vdom::VNode take_wave(const take_waveProps& p);

using WaveOutline = std::pair<std::size_t, std::string>;  // (columns, polygon points)
struct wave_shapeProps {
  std::string style;
  rx::ReadSignal<WaveOutline> shape;
};
BOOST_DESCRIBE_STRUCT(wave_shapeProps, (), (style, shape))
// One outline as a picture stretched to its box.
vdom::VNode wave_shape(const wave_shapeProps& p);

// The labels of marker flags that fit at `width` pixels: empty where one would start inside
// the previous label shown.
std::vector<std::string> flag_labels(const std::vector<std::pair<double, std::string>>& markers,
                                     double width);
// A number for an inline style: the shortest form that reads back, no point when whole.
std::string style_number(double v);

// The outline of peak bytes over `width` pixels: (columns, polygon points).
WaveOutline wave_outline(const std::vector<std::uint8_t>& bytes, double width);

struct player_barProps {
  std::optional<std::string> playing;
  bool paused = false;
  std::optional<proto::TakeInfo> playing_info;
  std::optional<proto::TakeInfo> picked;
  std::optional<std::vector<std::uint16_t>> tracks;
  std::uint32_t rate = 0;
};
BOOST_DESCRIBE_STRUCT(player_barProps, (), (playing, paused, playing_info, picked, tracks, rate))
vdom::VNode player_bar(const player_barProps& p);

}  // namespace ui::recorder
