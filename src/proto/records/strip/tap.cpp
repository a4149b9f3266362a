/*
 * Turns a tap into the label shown for it. Most kinds are named directly; one that matches no
 * test, such as tap::PreFader, is named after whatever stands before the fader in the given order.
 */
#include "src/proto/records/strip/tap.hpp"

#include "src/proto/records/strip/stage_name.hpp"

namespace proto {

namespace {

using strip_dsp::params::Stage;

std::string after_stage(Stage s) {
  // The inserts block ends with the fifth slot.
  if (s == Stage::Inserts) return "After insert 5";
  return std::string("After ") + stage_name(s);
}

}  // namespace

std::string tap_label(const Tap& tap, const strip_dsp::params::Order& order) {
  if (std::holds_alternative<tap::Input>(tap)) return "Input";
  if (std::holds_alternative<tap::AfterAutomix>(tap)) return "After automix";
  if (const auto* i = std::get_if<tap::AfterInsert>(&tap))
    return "After insert " + std::to_string(i->slot + 1);
  if (const auto* s = std::get_if<tap::AfterStage>(&tap))
    return std::string("After ") + stage_name(s->stage);
  // The first Fader decides: in Gate, Eq, Fader the label is "After EQ", and a leading Fader has
  // only the input before it.
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == Stage::Fader) return i == 0 ? "Input" : after_stage(order[i - 1]);
  return "Input";
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Tap)
CV_SERDE_INSTANTIATE(proto::Send)
CV_SERDE_INSTANTIATE(proto::SendKind)
