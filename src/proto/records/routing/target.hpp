/*
 * Gives each console action a small type of its own and joins them in one variant, so a binding
 * carries one action with just the data it needs. Alternatives that act on a strip keep a `who`
 * member, and Target's methods find the strip through that name, not through a list of types. The
 * macro after each type sets its serialised shape: nothing, one bare value or named fields. A new
 * action needs its type, its macro and a place in the variant.
 */
#pragma once
// The console actions a control binding performs: switches, actions and levels. Thirteen of
// them act on one strip, named by a strip reference.

#include <cstdint>
#include <optional>
#include <variant>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/cue.hpp"
#include "src/proto/records/routing/home_view.hpp"
#include "src/proto/records/routing/layer.hpp"
#include "src/proto/records/routing/page.hpp"
#include "src/proto/records/routing/who.hpp"
#include "src/proto/records/sessions/playback.hpp"
#include "src/proto/records/strip/param.hpp"
#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

namespace target {
// Starts on the selected strip, so a default value is tied to no strip id. The member name `who`
// is what makes this type strip-bound; under another name it would still compile but be treated as
// acting on no strip.
struct Mute {
  Who who = who::Selected{};
  bool operator==(const Mute&) const = default;
};
// Written as the inner value with no field name, the way page::Slot gives {"Slot":2}.
CV_NEWTYPE(Mute, who)
struct Solo {
  Who who = who::Selected{};
  bool operator==(const Solo&) const = default;
};
CV_NEWTYPE(Solo, who)
struct StageOn {
  Who who = who::Selected{};
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const StageOn&) const = default;
};
// Two values need field names. Without CV_DEFAULTS both must be present when read, whatever the
// member defaults say.
CV_RECORD(StageOn, who, stage)
struct SlotOn {
  Who who = who::Selected{};
  // Same 8-bit range as page::Slot: 255 is the highest slot that can be named.
  std::uint8_t slot = 0;
  bool operator==(const SlotOn&) const = default;
};
CV_RECORD(SlotOn, who, slot)
struct Spill {
  Who who = who::Selected{};
  bool operator==(const Spill&) const = default;
};
CV_NEWTYPE(Spill, who)
struct ConsoleAB {
  // With no members, two values are always equal; the type alone says what to do.
  bool operator==(const ConsoleAB&) const = default;
};
CV_UNIT(ConsoleAB)
struct ClearSolo {
  bool operator==(const ClearSolo&) const = default;
};
CV_UNIT(ClearSolo)
struct SceneGo {
  bool operator==(const SceneGo&) const = default;
};
CV_UNIT(SceneGo)
struct ScenePrev {
  bool operator==(const ScenePrev&) const = default;
};
CV_UNIT(ScenePrev)
struct SceneNext {
  bool operator==(const SceneNext&) const = default;
};
CV_UNIT(SceneNext)
struct Screen {
  // The proto:: prefix is needed, because inside this struct plain Screen means the struct itself.
  // The same holds for HomeView, RotaryMode, Page and Player below.
  proto::Screen screen = proto::Screen::Home;
  bool operator==(const Screen&) const = default;
};
CV_NEWTYPE(Screen, screen)
struct HomeView {
  proto::HomeView view = proto::HomeView::Standard;
  bool operator==(const HomeView&) const = default;
};
CV_NEWTYPE(HomeView, view)
struct RotaryMode {
  proto::RotaryMode mode = proto::RotaryMode::Pan;
  bool operator==(const RotaryMode&) const = default;
};
CV_NEWTYPE(RotaryMode, mode)
struct Page {
  Who who = who::Selected{};
  // Starts as the first alternative of the variant, page::Input.
  proto::Page page{};
  bool operator==(const Page&) const = default;
};
CV_RECORD(Page, who, page)
struct Layer {
  // Starts as a jump to layer 0, the first alternative, not as Next or Prev.
  LayerTo to{};
  bool surfaces = false;
  bool operator==(const Layer&) const = default;
};
CV_RECORD(Layer, to, surfaces)
struct Link {
  bool operator==(const Link&) const = default;
};
CV_UNIT(Link)
struct EndSpill {
  bool operator==(const EndSpill&) const = default;
};
CV_UNIT(EndSpill)
struct Tap {
  bool operator==(const Tap&) const = default;
};
CV_UNIT(Tap)
struct MuteAll {
  bool operator==(const MuteAll&) const = default;
};
CV_UNIT(MuteAll)
struct InputAB {
  Who who = who::Selected{};
  bool operator==(const InputAB&) const = default;
};
CV_NEWTYPE(InputAB, who)
struct FaderFlip {
  bool operator==(const FaderFlip&) const = default;
};
CV_UNIT(FaderFlip)
struct AllFaders {
  bool operator==(const AllFaders&) const = default;
};
CV_UNIT(AllFaders)
struct Fader {
  Who who = who::Selected{};
  bool operator==(const Fader&) const = default;
};
CV_NEWTYPE(Fader, who)
struct Pan {
  Who who = who::Selected{};
  bool operator==(const Pan&) const = default;
};
CV_NEWTYPE(Pan, who)
struct Send {
  Who who = who::Selected{};
  // The receiving strip. It isn't called `who`, so with_who changes the sender and leaves this as
  // it was.
  StripId to{};
  bool operator==(const Send&) const = default;
};
CV_RECORD(Send, who, to)
struct Stock {
  Who who = who::Selected{};
  Param param{};
  bool operator==(const Stock&) const = default;
};
CV_RECORD(Stock, who, param)
struct Plugin {
  // Rebinding to another strip changes only this member; slot, id and plugin are carried over
  // unchanged.
  Who who = who::Selected{};
  std::uint8_t slot = 0;
  std::uint32_t id = 0;
  std::uint64_t plugin = 0;
  bool operator==(const Plugin&) const = default;
};
CV_RECORD(Plugin, who, slot, id, plugin)
struct SendsOnFader {
  bool operator==(const SendsOnFader&) const = default;
};
CV_UNIT(SendsOnFader)
struct Record {
  bool operator==(const Record&) const = default;
};
CV_UNIT(Record)
struct Marker {
  bool operator==(const Marker&) const = default;
};
CV_UNIT(Marker)
struct MarkerNamed {
  bool operator==(const MarkerNamed&) const = default;
};
CV_UNIT(MarkerNamed)
struct Player {
  proto::Player action = proto::Player::PlayPause;
  bool operator==(const Player&) const = default;
};
CV_NEWTYPE(Player, action)
struct Cue {
  // The type cue_refusal takes, so a bound action can be checked as it stands.
  CueAction action = CueAction::Play;
  bool operator==(const Cue&) const = default;
};
CV_NEWTYPE(Cue, action)
struct StripSend {
  // Names one strip only; unlike Send, it stores no receiving strip.
  Who who = who::Selected{};
  bool operator==(const StripSend&) const = default;
};
CV_NEWTYPE(StripSend, who)
}  // namespace target

// A default Target is the first alternative, Mute on the selected strip, so reordering the list
// changes that default. Mute and Solo hold the same data but stay distinct, since the alternative
// is part of the value.
struct Target
    : std::variant<target::Mute, target::Solo, target::StageOn, target::SlotOn, target::Spill,
                   target::ConsoleAB, target::ClearSolo, target::SceneGo, target::ScenePrev,
                   target::SceneNext, target::Screen, target::HomeView, target::RotaryMode,
                   target::Page, target::Layer, target::Link, target::EndSpill, target::Tap,
                   target::MuteAll, target::InputAB, target::FaderFlip, target::AllFaders,
                   target::Fader, target::Pan, target::Send, target::Stock, target::Plugin,
                   target::SendsOnFader, target::Record, target::Marker, target::MarkerNamed,
                   target::Player, target::Cue, target::StripSend> {
  using variant::variant;
  // Compares the alternative, then its members. Mute on Selected therefore differs from Mute on a
  // fixed strip, even while that strip is the selected one.
  bool operator==(const Target&) const = default;

  // The strip a strip-bound target is fixed to; nothing for Selected and for targets that
  // act on no strip. For Send it is the sending strip, never `to`.
  std::optional<StripId> strip() const;
  // The same target bound to strip `id`; targets that act on no strip come back unchanged.
  Target with_who(StripId id) const;
  // Acts on one strip (through its `who`).
  bool strip_bound() const;
};
CV_VARIANT(Target)

}  // namespace proto

CV_SERDE_EXTERN(proto::Target)
