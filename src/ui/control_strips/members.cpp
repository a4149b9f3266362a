// The members popup: every channel grouped as the strip pickers group them; a tap adds the
// channel to the control strip or takes it off.
#include <algorithm>

#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/control_strips/popup.hpp"
#include "src/ui/widgets/channel_picker.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::control_strips {

using namespace ui::vdom;

namespace {

// What one box of the popup shows, with the id its tap acts on. Equality covers every field, so a
// change of membership alone makes two entries differ.
struct Entry {
  proto::StripId id;
  std::string name;
  std::optional<std::uint8_t> color;
  std::string place;
  bool member = false;
  bool operator==(const Entry&) const = default;
};
using Group = std::pair<std::string, std::vector<Entry>>;

// Takes the captions and order from channel_groups and adds whether each channel belongs to the
// control strip. The map spares a search through all strips for each choice; its pointers lead
// into s and are used only within this call.
std::vector<Group> picker_list(const proto::MixerState& s, proto::StripId control) {
  std::unordered_map<proto::StripId, const proto::Strip*> by_id;
  by_id.reserve(s.strips.size());
  for (const auto& strip : s.strips) by_id.emplace(strip.id, &strip);
  std::vector<Group> out;
  for (auto& [caption, choices] : edit::channel_groups(s, std::nullopt)) {
    Group g{std::move(caption), {}};
    g.second.reserve(choices.size());
    for (auto& [id, name, color, place] : choices) {
      const auto it = by_id.find(id);
      // A choice whose id has no strip counts as not a member.
      const bool member =
          it != by_id.end() && std::find(it->second->groups.begin(), it->second->groups.end(),
                                         control) != it->second->groups.end();
      g.second.push_back(Entry{id, std::move(name), color, std::move(place), member});
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

VNode members_popup(const members_popupProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto control = p.id;
  // Without a state the list is empty and the popup opens with no boxes.
  auto list = use_memo([engine, control] {
    const auto* s = engine.keyed->shape();
    return s ? picker_list(*s, control) : std::vector<Group>{};
  });
  auto grid = el("div").cls("cv-device-grid");
  for (const auto& [caption, entries] : list.get()) {
    // A group without a caption adds its boxes with no heading above them.
    if (!caption.empty())
      grid.child(el("span").cls("cv-device-caption cv-patch-caption").child(text(caption)));
    for (const auto& e : entries)
      grid.child(component(edit::channel_box,
                           edit::channel_boxProps{
                               .name = e.name,
                               .caption = e.place,
                               .onclick =
                                   [engine, control, id = e.id] {
                                     (void)app::console::edit_strip(
                                         engine, id, [control](proto::Strip& s) {
                                           // The tap decides from the groups of the strip being
                                           // edited, not from the e.member drawn, which may be out
                                           // of date by then. With control 20, groups {7} become
                                           // {7, 20}, and a second tap gives {7} again. The check
                                           // before push_back keeps the id from being entered
                                           // twice, and erase removes every copy of it.
                                           if (std::find(s.groups.begin(), s.groups.end(),
                                                         control) != s.groups.end())
                                             std::erase(s.groups, control);
                                           else
                                             s.groups.push_back(control);
                                         });
                                   },
                               .color = e.color,
                               .selected = e.member})
                     .with_key(std::to_string(e.id.value)));
  }
  // The popup's title uses the name passed in p, while the list and the taps go by id, so strips
  // sharing a name are not confused.
  return pick_popup("Members of " + p.name, std::move(grid), p.onclose);
}

}  // namespace ui::control_strips
