/*
 * Brings a binding into its regular form: the kind of target decides which switch flags may stay,
 * and the name is cut whatever the target.
 */
#include "src/proto/records/routing/control.hpp"

#include "src/proto/records/chars.hpp"

namespace proto {

namespace {

// Actions and levels: nothing to hold down or invert.
bool stateless(const Target& t) {
  // Target kinds not named in this list count as having a state. A new action or level therefore
  // keeps its flags in tidy until it is added here.
  return std::visit(
      [](const auto& a) {
        using A = std::remove_cvref_t<decltype(a)>;
        using namespace target;
        return std::is_same_v<A, ClearSolo> || std::is_same_v<A, SceneGo> ||
               std::is_same_v<A, ScenePrev> || std::is_same_v<A, SceneNext> ||
               std::is_same_v<A, target::Screen> || std::is_same_v<A, target::HomeView> ||
               std::is_same_v<A, target::RotaryMode> || std::is_same_v<A, target::Page> ||
               std::is_same_v<A, target::Layer> || std::is_same_v<A, EndSpill> ||
               std::is_same_v<A, target::Tap> || std::is_same_v<A, Fader> ||
               std::is_same_v<A, Pan> || std::is_same_v<A, target::Send> ||
               std::is_same_v<A, Stock> || std::is_same_v<A, Plugin> || std::is_same_v<A, Record> ||
               std::is_same_v<A, Marker> || std::is_same_v<A, MarkerNamed> ||
               std::is_same_v<A, target::Player> || std::is_same_v<A, Cue>;
      },
      static_cast<const Target::variant&>(t));
}

}  // namespace

bool Control::tidy() {
  // The old values are kept to work out the result, so a second call on a tidied binding returns
  // false.
  const bool was_momentary = momentary, was_invert = invert;
  const std::size_t bytes = name.size();
  if (stateless(target)) {
    momentary = false;
    invert = false;
  } else if (std::holds_alternative<target::FaderFlip>(target)) {
    momentary = true;
    invert = false;
  }
  // A cut shows as a smaller byte count: 24 two-byte characters and one three-byte character
  // shrink from 51 bytes to 48.
  cut_chars(name, kControlNameChars);
  return momentary != was_momentary || invert != was_invert || name.size() != bytes;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Place)
CV_SERDE_INSTANTIATE(proto::Control)
CV_SERDE_INSTANTIATE(std::vector<proto::Control>)
