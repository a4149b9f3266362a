// The Shares section: a stage or slot shared among the members; with two members or more the
// source is picked, and a slot share first says what the others lose.
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/strip/insert.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/control_strips/popup.hpp"
#include "src/ui/widgets/channel_picker.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::control_strips {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using Stage = strip_dsp::params::Stage;

namespace {

// The position here is the index used throughout: Comp at 2 goes with the flag stages[2], the text
// kStageText[2] and the button key "s2". Reordering this list alone would mismatch buttons and
// flags.
constexpr Stage kStages[5] = {Stage::Gate, Stage::Eq, Stage::Comp, Stage::DeEsser, Stage::Sat};
constexpr std::span<const char* const, proto::kStockStages> kStageText{proto::kStageNames.data(),
                                                                       proto::kStockStages};

// What the source popup needs of one member, copied out of the mirror. A label is absent both for
// an empty slot and for a slot the strip doesn't have.
struct ShareMember {
  proto::StripId id;
  std::string name;
  std::optional<std::uint8_t> color;
  std::array<std::optional<std::string>, 5> labels;
  bool operator==(const ShareMember&) const = default;
};

// The section's view of one control strip. Equality covers the flags and the members with their
// names, colours and labels, so two views are equal exactly when they would draw the same.
struct Shares {
  std::array<bool, 5> stages{};
  std::array<bool, 5> slots{};
  std::vector<ShareMember> members;
  bool operator==(const Shares&) const = default;
};

// Null means the strip has no slot k, while a pointer to an empty optional means the slot is there
// with nothing in it. The pointer leads into the strip and lasts no longer than its insert list.
const std::optional<proto::InsertKind>* slot_of(const proto::Strip& s, std::size_t k) {
  return k < s.inserts.size() ? &s.inserts[k] : nullptr;
}

// Gathers the flags and the members, or nothing when the id is unknown or isn't a control strip,
// which hides the section.
std::optional<Shares> shares_of(const proto::MixerState& s, proto::StripId id) {
  const proto::Strip* c = mirror::strip(s, id);
  if (!c || !c->group) return std::nullopt;
  Shares out{c->group->stages, c->group->slots, {}};
  for (const auto mid : proto::members_of(s, id)) {
    const proto::Strip* m = mirror::strip(s, mid);
    // A member id without a strip in the mirror is left out, so the count that decides on the
    // popup covers just the strips it can offer.
    if (!m) continue;
    ShareMember e{m->id, m->name, m->color, {}};
    for (std::size_t k = 0; k < 5; ++k)
      if (const auto* slot = slot_of(*m, k); slot && *slot) e.labels[k] = (*slot)->label();
    out.members.push_back(std::move(e));
  }
  return out;
}

// Gives −1 for a part that isn't a slot, which the popup uses to tell stages from slots.
int slot_index(const proto::GangPart& part) {
  const auto* slot = std::get_if<proto::gang::Slot>(&part);
  return slot ? slot->slot : -1;
}

// The reverse of kStages: Eq gives 1. The part must hold a stage, as std::get throws otherwise, so
// callers check slot_index first.
std::size_t stage_index(const proto::GangPart& part) {
  const auto stage = std::get<proto::gang::Stage>(part).stage;
  return static_cast<std::size_t>(std::find(std::begin(kStages), std::end(kStages), stage) -
                                  std::begin(kStages));
}

// The names of the other members whose slot k holds another plug-in than `from`'s.
std::string losing(const proto::MixerState& s, proto::StripId control, proto::StripId from,
                   std::size_t k) {
  const proto::Strip* source = mirror::strip(s, from);
  if (!source) return {};
  const auto* own = slot_of(*source, k);
  // Stands for a slot a strip doesn't have, so a missing slot and an empty one compare alike.
  const std::optional<proto::InsertKind> none;
  std::string names;
  for (const auto mid : proto::members_of(s, control)) {
    if (mid == from) continue;
    const proto::Strip* m = mirror::strip(s, mid);
    if (!m) continue;
    const auto* theirs = slot_of(*m, k);
    // With Verb in slot 2 of Kick and Snare and Echo in Vox's, sharing from Kick returns "Vox".
    // Several names are joined with commas, and an empty result means that nobody loses a plug-in.
    if (!proto::same_plugin(own ? *own : none, theirs ? *theirs : none))
      names += (names.empty() ? "" : ", ") + m->name;
  }
  return names;
}

}  // namespace

VNode shares_section(const shares_sectionProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto id = p.id;
  // Reads the shape, so a fader move doesn't rebuild the section.
  auto view = use_memo([engine, id]() -> std::optional<Shares> {
    const auto* s = engine.keyed->shape();
    return s ? shares_of(*s, id) : std::nullopt;
  });
  // The part waiting for its source. Having a value is what keeps the popup open.
  auto picking = use_signal<std::optional<proto::GangPart>>(std::nullopt);
  const auto& v = view.get();
  // Returns after the hooks, so they run in the same order at each render whether or not there is
  // a view.
  if (!v) return placeholder();

  // Sends one share change for this control strip; the source is left out when there is none to
  // name.
  const auto gang = [engine, id](proto::GangPart part, bool on,
                                 std::optional<proto::StripId> from) {
    (void)engine.send_with(proto::cmd::SetGang{id, part, on, from}, true);
  };
  const auto share_button = [&](proto::GangPart part, std::string key, std::string label,
                                std::string hint, bool shared) {
    return component(default_button,
                     default_buttonProps{.toggled = shared,
                                         .text = std::move(label),
                                         .hint = std::move(hint),
                                         .fill = true,
                                         .onclick =
                                             [gang, picking, part, shared,
                                              members = v->members.size()](const Event&) {
                                               // Switching off needs no source, and with fewer than
                                               // two members there is no choice to make, so both
                                               // are sent at once. Otherwise the click sends
                                               // nothing and opens the popup for this part.
                                               if (shared)
                                                 gang(part, false, std::nullopt);
                                               else if (members < 2)
                                                 gang(part, true, std::nullopt);
                                               else
                                                 picking.set(part);
                                             }})
        .with_key(std::move(key));
  };
  auto grid = el("div").cls("cv-device-grid");
  // The prefixes "s" and "p" keep the ten keys in this one grid distinct, as both loops count from
  // 0.
  for (std::size_t k = 0; k < 5; ++k)
    grid.child(
        share_button(proto::gang::Stage{kStages[k]}, fmt::format("s{}", k), kStageText[k],
                     fmt::format("Its members' {} as one: a change on one is copied to the others",
                                 kStageText[k]),
                     v->stages[k]));
  // Slots count from 0 in commands and keys but from 1 in the texts: k = 1 sends Slot{1} and reads
  // "Slot 2".
  for (std::size_t k = 0; k < 5; ++k)
    grid.child(share_button(
        proto::gang::Slot{static_cast<std::uint8_t>(k)}, fmt::format("p{}", k),
        fmt::format("Slot {}", k + 1),
        fmt::format("Its members' plugin in slot {} as one: the same plugin, its settings copied",
                    k + 1),
        v->slots[k]));
  auto section = el("div")
                     .cls("cv-pane-sec")
                     .child(el("span").cls("cv-device-caption").child(text("Shares")))
                     .child(std::move(grid));

  VNode popup = placeholder();
  if (const auto& part = picking.get()) {
    const int slot = slot_index(*part);
    // The stage lookup runs only when the part isn't a slot, which keeps its std::get valid.
    const std::string title =
        slot < 0 ? fmt::format("Take the {} from\u2026", kStageText[stage_index(*part)])
                 : fmt::format("Take slot {} from\u2026", slot + 1);
    const auto close = [picking] { picking.set(std::nullopt); };
    auto rows = el("div").cls("cv-device-grid");
    for (const auto& m : v->members) {
      const std::string sub =
          slot < 0 ? std::string("The others take its settings")
                   : fmt::format("Slot {}: {}", slot + 1,
                                 m.labels[static_cast<std::size_t>(slot)].value_or("empty"));
      // Unlike the caption, which says "empty", this stays blank for an empty slot, so the alert
      // can tell the two cases apart.
      const std::string label =
          slot < 0 ? std::string() : m.labels[static_cast<std::size_t>(slot)].value_or("");
      rows.child(
          component(
              edit::channel_box,
              edit::channel_boxProps{
                  .name = m.name,
                  .caption = sub,
                  .onclick =
                      [engine, alerts, gang, picking, id, part = *part, slot, from = m.id, label] {
                        // The popup closes before anything is sent or asked. The handler works on
                        // its own copies of the part and the source, so clearing the signal
                        // doesn't take them away.
                        picking.set(std::nullopt);
                        // A stage share goes out at once; the question below is for slots, where
                        // other members can lose a plug-in.
                        if (slot < 0) return gang(part, true, from);
                        // The losses are worked out from the mirror at the time of the tap, not
                        // from the drawn view.
                        const auto& s = engine.state.peek();
                        const std::string names =
                            s ? losing(*s, id, from, static_cast<std::size_t>(slot))
                              : std::string();
                        if (names.empty()) return gang(part, true, from);
                        // A blank source slot empties the others' slots, as in "Empty slot 3 of
                        // Vox?"; a filled one replaces theirs, as in "Verb in slot 2 of Vox?". The
                        // share is sent from the alert's callback, so dismissing the question with
                        // Escape sends nothing.
                        const bool empty = label.empty();
                        alert::ask(
                            alerts,
                            empty ? fmt::format("Empty slot {} of {}?", slot + 1, names)
                                  : fmt::format("{} in slot {} of {}?", label, slot + 1, names),
                            empty ? "Their plugin in that slot is removed."
                                  : "Their plugin in that slot is replaced, with these settings.",
                            "Share", [gang, part, from] { gang(part, true, from); });
                      },
                  .color = m.color})
              .with_key(std::to_string(m.id.value)));
    }
    popup = pick_popup(title, std::move(rows), close);
  }
  return fragment({std::move(section), std::move(popup)});
}

}  // namespace ui::control_strips
