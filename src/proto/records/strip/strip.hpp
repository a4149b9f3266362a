#pragma once
// One strip of the console: a channel, a bus, a send strip, a control strip or a template's
// editor strip, all the same record of 32 fields.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/budget.hpp"
#include "src/proto/records/strip/group.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/proto/records/strip/insert.hpp"
#include "src/proto/records/strip/key.hpp"
#include "src/proto/records/strip/solo.hpp"
#include "src/proto/records/strip/tap.hpp"
#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

struct Strip {
  StripId id;
  std::string name;
  Width width = Width::Mono;
  float trim_db = 0.0f;  // while the strip plays its primary input
  float secondary_trim_db = 0.0f;
  SlotMode slot_mode = SlotMode::Follow;
  GainMode gain_mode = GainMode::Off;
  bool mute = false;
  float fader_db = 0.0f;
  bool invert = false;
  InputDelay delay = proto::delay::Ms{0.0f};
  float stereo_width = 1.0f;
  float pan = 0.0f;
  Inserts inserts;
  std::optional<std::uint8_t> color;
  std::optional<std::uint8_t> icon;
  std::optional<std::uint32_t> plugin_block;  // frames per plug-in call
  std::vector<std::uint8_t> solo_to = first_bus();
  bool own_process = false;  // its plug-ins get a host process of their own
  Late late;
  strip_dsp::params::Section section;
  strip_dsp::params::Order order = strip_dsp::params::kDefaultOrder;
  std::optional<Key> key;       // the gate's side chain
  std::optional<Key> comp_key;  // the compressor's side chain
  std::optional<StripId> send_of;
  std::optional<Automix> automix;
  Tap send_tap = tap::PreFader{};
  SendKind takes = SendKind::Group;
  std::optional<std::uint32_t> template_;  // wire name "template"
  std::optional<std::uint32_t> edits;      // set on a template's editor strip
  std::optional<Group> group;              // set on a control strip
  std::vector<StripId> groups;             // the control strips it is a member of
  bool operator==(const Strip&) const = default;

  bool is_send() const { return send_of.has_value(); }
  bool is_control() const { return group.has_value(); }
  bool is_editor() const { return edits.has_value(); }
  // Neither a send strip, nor a template's editor, nor a control strip.
  bool is_ordinary() const { return !send_of && !edits && !group; }
};
CV_RECORD(Strip, id, name, width, trim_db, secondary_trim_db, slot_mode, gain_mode, mute, fader_db,
          invert, delay, stereo_width, pan, inserts, color, icon, plugin_block, solo_to,
          own_process, late, section, order, key, comp_key, send_of, automix, send_tap, takes,
          template_, edits, group, groups)
// Defaulted fields go by their wire names (`template`, not the member `template_`).
CV_DEFAULT_FIELDS(Strip, secondary_trim_db, slot_mode, gain_mode, invert, delay, stereo_width, pan,
                  inserts, color, icon, plugin_block, solo_to, own_process, late, section, order,
                  key, comp_key, send_of, automix, send_tap, takes, template, edits, group, groups)

// `order` is read as a list of any length and repaired.
bool serde_read_field(serde::Reader& r, Strip& s, std::string_view field, bool& handled);

// Reads a processing order from a list of stage names of any length: seven go through
// sane_order, any other count gives the default order. A bad stage name fails the read.
bool order_from_vec(serde::Reader& r, strip_dsp::params::Order& order);

// The order with every stage but Fader kept in turn in the first six places and Fader in
// every place left, the last one always.
strip_dsp::params::Order fader_last(const strip_dsp::params::Order& order);

// Copies one stock stage's settings from source to target, keeping the target's own listen
// switch; Inserts and Fader copy nothing.
void copy_stage(Strip& target, const Strip& source, strip_dsp::params::Stage stage);

// The four listen switches of the stock sections (EQ band, compressor, gate key, de-esser):
// whether any is on, all of them off in place, and a copy with all of them off. Listening is
// heard, never saved.
bool any_listen(const Strip& strip);
void clear_listen(Strip& strip);
Strip listen_off(Strip strip);

// The first strip with the id, or none.
const Strip* find_strip(std::span<const Strip> strips, StripId id);
inline Strip* find_strip(std::vector<Strip>& strips, StripId id) {
  return const_cast<Strip*>(find_strip(std::span<const Strip>(strips), id));
}

}  // namespace proto

CV_SERDE_EXTERN(proto::Strip)
CV_SERDE_EXTERN(std::vector<proto::Strip>)
