#pragma once
// One X-Touch Extender unit between messages: the window's last view record, the unit's own
// mirror of the console, what its eight faders show and what was last sent to it. Owned by
// its driver alone (no locks, no sockets); every output goes into `requests`. Instants come
// in as arguments so that tests run it on a manual clock.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/routing/control.hpp"
#include "src/proto/records/routing/target.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/settings/settings.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/controller/mcu.hpp"
#include "src/ui/controller/view.hpp"

namespace ui::controller::xtouch_ext {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t DEVICE = 0x15;
inline constexpr std::uint16_t UNITY = 12287;  // 0 dB on the fader law
inline constexpr std::uint16_t TOP = 16383;

// Motor-fader position ↔ level in dB; they meet exactly at unity.
float db_of(std::uint16_t pos);
std::uint16_t pos_of(float db);
// Where a report snaps to: the ends and unity.
std::uint16_t snap(std::uint16_t v);

// The delta cannot change which strips the page shows.
bool same_page(const proto::MixerState& mirror, const proto::Delta& delta);
namespace is_recall {
// The delta only moves levels, so a pending group move may go on.
bool only_levels(const proto::MixerState& mirror, const proto::Delta& delta);
}  // namespace is_recall

namespace out {
struct Midi {
  Bytes bytes;
  bool operator==(const Midi&) const = default;
};
struct Engine {
  proto::Command command;
  bool operator==(const Engine&) const = default;
};
struct Select {
  std::uint64_t at = 0;  // the slot on the page the unit shows
  proto::StripId strip;
  std::uint16_t layer = 0;
  bool operator==(const Select&) const = default;
};
struct SendDest {
  std::optional<proto::Dest> dest;
  bool operator==(const SendDest&) const = default;
};
struct DoubleSelect {
  proto::StripId strip;
  bool operator==(const DoubleSelect&) const = default;
};
struct Soft {
  bool pressed = false;
  proto::Place place;
  bool operator==(const Soft&) const = default;
};
struct Status {
  std::string host;
  std::string text;
  bool up = false;
  bool operator==(const Status&) const = default;
};
struct Phantom {
  proto::StripId strip;
  bool operator==(const Phantom&) const = default;
};
}  // namespace out
using Out = std::variant<out::Midi, out::Engine, out::Select, out::SendDest, out::DoubleSelect,
                         out::Soft, out::Status, out::Phantom>;

// What a V-Pot controls now, with the control's current value.
namespace knob {
struct Target {
  proto::Target target;
  bool operator==(const Target&) const = default;
};
struct Pan {
  proto::StripId strip;
  bool operator==(const Pan&) const = default;
};
struct Send {
  proto::ConnId conn;
  bool operator==(const Send&) const = default;
};
struct Gain {
  proto::StripId strip;
  bool operator==(const Gain&) const = default;
};
}  // namespace knob
struct KnobBinding {
  std::variant<knob::Target, knob::Pan, knob::Send, knob::Gain> what;
  float value = 0;
  bool operator==(const KnobBinding&) const = default;
};

struct FaderState {
  std::optional<proto::StripId> shows;
  std::optional<proto::ConnId> send;
  bool relative = false;
  std::uint16_t target = 0;
  Instant target_at{};
  std::optional<std::uint16_t> known_pos;
  std::optional<std::uint16_t> sent_pos;
  std::optional<Instant> last_write;
  Instant move_at{};
  std::optional<Instant> hold_until;
  std::optional<Instant> nudge_release;
  bool touched = false;
  bool blocked = false;
  bool settle = false;
  bool written = false;
  bool nudged = false;
  std::optional<std::uint16_t> nudge_ref;
  bool nudge_fired = false;
  std::optional<Instant> next_nudge;
  std::optional<std::vector<std::pair<proto::ConnId, float>>> relative_sends;

  // Touched by a hand that is actually moving it.
  bool held() const { return touched && !settle && !nudged; }
};

struct MeterState {
  std::optional<Instant> sent_at;
  std::optional<Instant> hold_until;
  bool sent = false;
  std::uint8_t level = 0;
};

struct KnobHold {
  KnobBinding binding;
  Instant until;
  float value = 0;
};

struct FaderRecall {
  proto::StripId leader;
  float start_db = 0;
  std::vector<std::pair<proto::StripId, float>> followers;
};
struct SendRecall {
  proto::ConnId leader;
  float start_db = 0;
  std::vector<std::pair<proto::ConnId, float>> targets;
};

// One fader's wanted picture, built by the render.
struct Want {
  std::optional<proto::StripId> shows;
  std::optional<proto::ConnId> send;
  std::uint16_t target = 0;
  bool relative = false;
  bool solo = false, select = false, rec = false;
  std::uint8_t mute = 0;
  std::uint8_t colour = 0;
  std::array<std::uint8_t, 3> ring{};
  std::string upper, lower;
};

class Surface {
 public:
  Surface(settings::Strips strips, settings::FaderFilter filter, Instant now);

  // A new view record from the window (the field `view` holds the last one).
  void set_view(const View& next);
  void greet();
  std::optional<proto::StripId> strip_on(std::size_t i) const;
  void release_pressed();
  std::optional<app::strip::GainView> gain_of(proto::StripId strip) const;
  std::optional<KnobBinding> knob_at(std::size_t i) const;
  void set_knob(const KnobBinding& binding, float value);
  std::optional<std::vector<std::pair<proto::StripId, float>>> all_faders(proto::StripId strip,
                                                                          float new_db,
                                                                          float start_db);
  std::optional<std::vector<std::pair<proto::ConnId, float>>> all_sends(proto::ConnId conn,
                                                                        float new_db,
                                                                        float start_db);
  // The page offset the mirror and view call for (after a snapshot or a page-changing delta).
  void recompute_offset();
  // The session went up or down: forget what the unit shows and every touch.
  void session(bool up, Instant now);

  void tick(Instant now);
  void input(const mcu::In& in, Instant now);

  View view;
  std::optional<proto::MixerState> mirror;
  bool mirror_valid = false;
  bool up = false;
  Instant up_since;
  bool dirty = false;
  std::vector<Out> requests;
  std::optional<std::vector<std::optional<proto::StripId>>> page_slots;
  std::optional<std::vector<proto::StripId>> watched;
  std::array<std::optional<std::string>, 8> upper_texts, lower_texts;
  std::array<std::optional<std::array<std::uint8_t, 3>>, 8> rings;
  std::array<std::uint8_t, 8> colours{};
  std::array<std::array<std::uint8_t, 4>, 8> leds;
  std::optional<FaderRecall> fader_recall;
  std::optional<SendRecall> send_recall;
  std::array<FaderState, 8> faders;
  std::array<std::optional<KnobHold>, 8> knob_holds;
  std::array<MeterState, 8> meter_states;
  std::array<float, 8> meter_db;
  Instant next_greet;
  std::uint32_t greetings = 0;
  Instant next_watch;
  std::array<std::array<std::optional<proto::Place>, 2>, 8> pressed;
  std::optional<std::pair<std::size_t, Instant>> last_select;
  std::uint8_t page_offset = 0;
  std::uint8_t rendered_offset = 0;
  settings::Strips own_strips;
  std::uint16_t filter;

 private:
  void forget_shown();
  void render(Instant now);
  void motors(Instant now);
  void meters(Instant now);
  void midi(Bytes b) { requests.emplace_back(out::Midi{std::move(b)}); }
  void engine(proto::Command c) { requests.emplace_back(out::Engine{std::move(c)}); }
  void write_motor(std::size_t i, std::uint16_t pos);
  std::uint16_t layer_clamped() const;
  std::pair<std::size_t, std::size_t> group_range() const;
  void on_fader(std::size_t i, std::uint16_t v, Instant now);
  void on_touch(std::size_t i, bool on, Instant now);
  void on_button(mcu::Button kind, std::size_t i, bool on, Instant now);
  void on_encoder(std::size_t i, int d, Instant now);
  void on_push(std::size_t i, bool on);
  void press_place(std::optional<proto::Place>& slot, proto::Place here, bool on);
};

}  // namespace ui::controller::xtouch_ext
