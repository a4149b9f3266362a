// The aliases section of a device's pane: its editors, their console links, the range
// editor and the apply step of a new block.
#include "src/ui/settings_screen/alias_pane.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"

#include "shared-ui/src/icons.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
using shared_ui::components::text_input::text_input;
using shared_ui::components::text_input::text_inputProps;

namespace {

using RangeEdit = std::optional<std::pair<std::uint32_t, bool>>;
using AddressEdit = std::optional<std::pair<std::uint32_t, std::string>>;
using SearchTask = std::optional<task::TaskHandle>;

// Offered by still_asked when an answer arrives for a list that has since changed.
constexpr const char* kStale = "The aliases changed meanwhile: nothing was changed";

// Copies a list of the mirror's, changes it and sends it whole as `Cmd`; nothing without a state.
template <class Cmd, class Owner, class T>
void send_copy(const connection::Engine& engine, std::vector<T> Owner::*list,
               const std::function<void(std::vector<T>&)>& change) {
  // The copy starts from the state at the moment of the call, not from one captured earlier. That
  // matters because the whole list is sent: changes missing from the copy would be missing from
  // what is sent.
  const auto& s = engine.state.peek();
  if (!s) return;
  // A pointer to an inherited member carries the type of the base that declares it. Owner is
  // therefore deduced from the pointer and the state is cast to it, which works for directly
  // declared lists as well.
  std::vector<T> copy = static_cast<const Owner&>(*s).*list;
  change(copy);
  (void)engine.send_with(Cmd{std::move(copy)}, true);
}

// The change has run by the time this returns, which is why callers may capture their locals by
// reference.
void send_aliases(const connection::Engine& engine,
                  const std::function<void(std::vector<proto::DeviceAlias>&)>& change) {
  send_copy<proto::cmd::SetAliases>(engine, &proto::MixerState::aliases, change);
}

// A question's answer acts only on the aliases it was asked about.
bool still_asked(const connection::Engine& engine, const std::vector<proto::DeviceAlias>& before) {
  // The whole list is compared, names and other devices included, so renaming any alias while the
  // question is open voids the answer. A true result also means that there is a state, which
  // callers rely on when they dereference it right afterwards.
  const auto& s = engine.state.peek();
  if (!s) return false;
  if (s->aliases == before) return true;
  engine.notices.offer(notices::kWarning, kStale);
  return false;
}

// Ports count from 0 and ranges from 1 with both ends included: port 4 is channel 5 and lies in
// 5-8, port 8 is channel 9 and does not. A side without a range contains no port.
bool on_side(const proto::HwPort& port, const std::string& device,
             const std::optional<proto::AliasRange>& r) {
  return port.device == device && r && port.channel + 1u >= r->first &&
         port.channel + 1u <= r->second;
}

// Collects the alias's patches for the count in the question and repeats the work on the current
// state once the answer is in. Patches go first, then group outputs, and the alias itself last.
void remove_alias(const connection::Engine& engine, const alert::AlertStore& alerts,
                  const proto::DeviceAlias& alias) {
  const auto& s = engine.state.peek();
  std::vector<CheckedPatch> found;
  std::vector<proto::DeviceAlias> before;
  // What the answer needs is copied out here, because the state may be a different one by the time
  // the user replies.
  if (s) {
    found = checked_patches(*s, alias_patches(*s, alias));
    before = s->aliases;
  }
  alert::ask(alerts, "Remove " + alias.name + "?", remove_text(found.size()), "Remove",
             [engine, alias, found, before] {
               if (!still_asked(engine, before)) return;
               // The ids to disconnect come from comparing the patches found for the question with
               // the state at the time of the answer.
               for (const auto id : still_same(*engine.state.peek(), found))
                 (void)engine.send_with(proto::cmd::Disconnect{id}, true);
               if (const auto& now = engine.state.peek()) {
                 // Groups are sent whole too, so the list is read anew here instead of being kept
                 // from the time of the question.
                 auto groups = now->groups;
                 if (alias.outputs)
                   for (auto& g : groups)
                     std::erase_if(g.outputs, [&](const auto& o) {
                       // A group output is only a device and a channel. The width is filled in to
                       // make a port; on_side does not look at it.
                       return on_side(proto::HwPort{o.first, o.second, proto::Width::Mono},
                                      alias.device, alias.outputs);
                     });
                 (void)engine.send_with(proto::cmd::SetGroups{std::move(groups)}, true);
               }
               send_aliases(engine, [&](auto& list) {
                 // Matching by id on the current list leaves the other aliases as they are.
                 std::erase_if(list, [&](const proto::DeviceAlias& a) { return a.id == alias.id; });
               });
             });
}

// Builds an alias on the first free block and adds it at once, unless it is the device's first one
// and would cut off patches or group outputs; then the user is asked.
void add_alias(const connection::Engine& engine, const alert::AlertStore& alerts,
               const std::string& device, std::uint16_t inputs, std::uint16_t outputs) {
  const auto& s = engine.state.peek();
  if (!s) return;
  proto::DeviceAlias a;
  // Ids are shared by all devices, so the highest is searched over the whole list, while mine
  // counts this device's aliases for the name.
  std::uint32_t top = 0, mine = 0;
  for (const auto& x : s->aliases) {
    top = std::max(top, x.id);
    mine += x.device == device;
  }
  // One above the highest id in use, so gaps are not filled: 1, 2 and 5 lead to 6.
  a.id = s->aliases.empty() ? 1 : top + 1;
  a.device = device;
  // With two aliases on the device the new one is called "Alias 3".
  a.name = "Alias " + std::to_string(mine + 1);
  // Inputs come first and outputs are tried only when no input is free. On a device with 40
  // inputs, repeated adding gives 1-16, 17-32 and 33-40 before any outputs are covered.
  a.inputs = first_free(taken_channels(s->aliases, device, false, std::nullopt), inputs);
  if (!a.inputs)
    a.outputs = first_free(taken_channels(s->aliases, device, true, std::nullopt), outputs);
  // With neither side free there is nothing to cover, and an alias without channels is not
  // created.
  if (!a.inputs && !a.outputs) return;
  // The alias is fixed now but the list is read when this runs, so it also fits the delayed answer
  // below.
  const auto append = [engine, a] { send_aliases(engine, [&](auto& list) { list.push_back(a); }); };
  // A device that already has aliases shows only those, so another one hides nothing and needs no
  // question.
  if (mine > 0) {
    append();
    return;
  }
  // The first alias hides every channel outside it.
  const auto outside = [&](const proto::HwPort& p, const std::optional<proto::AliasRange>& r) {
    // A side without a range has all of its channels outside. If the new alias takes inputs 1-16,
    // each patch to one of the device's outputs counts, because a.outputs is empty.
    return p.device == device && !on_side(p, device, r);
  };
  std::vector<proto::ConnId> ids;
  for (const auto& c : s->connections) {
    const auto* f = hw_from(c);
    const auto* t = hw_to(c);
    // A patch with both ends outside is listed once. An end that gives a null pointer is skipped.
    if ((f && outside(*f, a.inputs)) || (t && outside(*t, a.outputs))) ids.push_back(c.id);
  }
  std::size_t m = 0;
  // A channel used by two groups counts twice, since it is taken out of each of them.
  for (const auto& g : s->groups)
    for (const auto& [d, ch] : g.outputs)
      m += outside(proto::HwPort{d, ch, proto::Width::Mono}, a.outputs);
  // Nothing would be lost, so the question is skipped.
  if (ids.empty() && m == 0) {
    append();
    return;
  }
  // The answer acts only on the aliases and patches the question was built on.
  const auto found = checked_patches(*s, ids);
  const auto before = s->aliases;
  alert::ask(
      alerts, "Add the first alias?",
      fmt::format(
          "From now on only this device's aliases are shown. {} patch{} and {} group output{} on "
          "channels outside it are removed.",
          ids.size(), ids.size() == 1 ? "" : "es", m, m == 1 ? "" : "s"),
      "Add", [engine, found, before, a, device, append] {
        // Tested before the first command, so a stale answer removes neither patches nor group
        // outputs.
        if (!still_asked(engine, before)) return;
        for (const auto id : still_same(*engine.state.peek(), found))
          (void)engine.send_with(proto::cmd::Disconnect{id}, true);
        if (const auto& now = engine.state.peek()) {
          auto groups = now->groups;
          // Erases the device's outputs that the new alias does not cover; with an alias of inputs
          // only, that is every output of this device in the groups. Outputs of other devices
          // stay.
          for (auto& g : groups)
            std::erase_if(g.outputs, [&](const auto& o) {
              return o.first == device &&
                     !on_side(proto::HwPort{o.first, o.second, proto::Width::Mono}, device,
                              a.outputs);
            });
          (void)engine.send_with(proto::cmd::SetGroups{std::move(groups)}, true);
        }
        // The alias is added after the removals, once the channels it leaves out have been
        // cleared.
        append();
      });
}

void send_links(const connection::Engine& engine,
                const std::function<void(std::vector<proto::PreampLink>&)>& change) {
  send_copy<proto::cmd::SetPreampLinks>(engine, &proto::MixerState::preamp_links, change);
}

// The three signals are handed down by alias_section and are the same ones for every editor. This
// is what limits the section to one open range editor and one open address field; the defaults
// here would give each editor its own.
struct alias_editorProps {
  proto::DeviceAlias alias;
  ConsoleView view;
  std::vector<proto::ConsoleInfo> consoles;
  std::string hint;
  rx::Signal<RangeEdit> range_edit{RangeEdit{}};
  rx::Signal<AddressEdit> address_edit{AddressEdit{}};
  rx::Signal<SearchTask> search_task{SearchTask{}};
};
// The description lists the fields by hand, so a new field must be added here too or code that
// walks the described members will not see it.
BOOST_DESCRIBE_STRUCT(alias_editorProps, (),
                      (alias, view, consoles, hint, range_edit, address_edit, search_task))

// GCC 12's false -Wmaybe-uninitialized: the picked value std::function hands these lambdas
// is a whole string; it takes the moved copy's own buffer for unset.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
VNode link_fields(const connection::Engine& engine, const alias_editorProps& p, bool addressing) {
  const auto id = p.alias.id;
  // While an address is being typed, two fields for it replace the card, mode, name and status
  // fields of the link.
  if (addressing) {
    // The dereference relies on the caller: alias_editor passes addressing as true only when the
    // signal holds this alias's id.
    const auto typed = p.address_edit.get()->second;
    const auto address_edit = p.address_edit;
    const auto search_task = p.search_task;
    // This function is called directly and not as a component, so the scope is that of the editor
    // being rendered. The search task is spawned on it.
    rx::Scope* scope = &component_scope();
    return fragment(
        {el("div")
             .cls("cv-pick-field cv-span-2")
             .child(el("span").cls("cv-tile-caption").child(vdom::text("Console Address")))
             .child(component(
                 text_input,
                 text_inputProps{
                     .value = typed,
                     .onchange =
                         [engine, id, address_edit, search_task, scope](std::string t) {
                           // The text is stored before it is checked, so the field and its status
                           // follow half-typed input as well.
                           address_edit.set(std::pair{id, t});
                           if (const auto& h = search_task.peek()) {
                             h->cancel();
                             search_task.set(std::nullopt);
                           }
                           const auto a = typed_address(t);
                           if (!a || !proto::local_address(*a)) return;
                           // The coroutine gets everything as parameters by value and captures
                           // nothing. Parameters are copied into its frame, whereas captures would
                           // live in the lambda object, which is gone once this statement ends
                           // while the task still sleeps.
                           search_task.set(task::spawn(
                               *scope,
                               [](connection::Engine sender, rx::Signal<SearchTask> pending,
                                  proto::Ipv4 address) -> task::Task<void> {
                                 co_await task::sleep(std::chrono::seconds(1));
                                 // The handle is cleared before the command goes out, so a later
                                 // edit finds no finished task to cancel.
                                 pending.set(std::nullopt);
                                 (void)sender.send_with(proto::cmd::FindConsole{address}, true);
                               }(engine, search_task, *a)));
                         },
                     .placeholder = "192.168.1.80"})),
         el("div")
             .cls("cv-pick-field readonly cv-span-3")
             .child(el("span").cls("cv-tile-caption").child(vdom::text("Status")))
             .child(el("span")
                        .cls("cv-pick-value nowrap-elipsis")
                        .child(vdom::text(address_status(typed, p.consoles))))});
  }
  // Without a link there is no card, mode or name to edit.
  if (!p.view.link) return placeholder();
  const auto& link = *p.view.link;
  app::texts::Choices names;
  for (const auto& s : p.view.sources) names.emplace_back(s, s);
  // The linked name stays on offer even when no channel is subscribed to it any more; without this
  // entry the pick would have no option for its own value. Letter case is ignored, so "wing-card"
  // is not added beside "WING-Card".
  if (!link.transmitter.empty() &&
      std::none_of(p.view.sources.begin(), p.view.sources.end(),
                   [&](const std::string& s) { return ascii_iequal(s, link.transmitter); }))
    names.emplace_back(link.transmitter, link.transmitter);
  // Taken before the list is moved into the options below, after which its emptiness would say
  // nothing.
  const bool offered = !names.empty();
  return fragment(
      {component(app::texts::device_pick,
                 app::texts::device_pickProps{
                     .caption = "Card",
                     .hint = "Which of the console's cards our channels come out of",
                     .value = link.card == proto::Card::Crd ? "crd" : "mod",
                     .options = {{"mod", "MOD (internal)"}, {"crd", "CRD (slot)"}},
                     .on_pick =
                         [engine, id](std::string v) {
                           // Whatever is not "crd" means Mod, the counterpart of how the value is
                           // chosen above.
                           const auto card = v == "crd" ? proto::Card::Crd : proto::Card::Mod;
                           send_links(engine, [&](auto& links) {
                             const auto l = std::find_if(
                                 links.begin(), links.end(),
                                 [&](const proto::PreampLink& x) { return x.alias == id; });
                             // The link may have been removed since this field was drawn.
                             if (l == links.end()) return;
                             l->card = card;
                             // Without a name it is unknown which other links use the same card,
                             // so only this one changes.
                             if (l->transmitter.empty()) return;
                             const auto serial = l->serial;
                             const auto tx = l->transmitter;
                             // Links with the same console and Dante name describe one card and
                             // must agree on which it is. If aliases 1 and 2 both follow "Card" on
                             // X, changing one changes both, while a link to "Other" on X keeps
                             // its own.
                             for (auto& x : links)
                               if (x.serial == serial && ascii_iequal(x.transmitter, tx))
                                 x.card = card;
                           });
                         }}),
       component(
           app::texts::device_pick,
           app::texts::device_pickProps{
               .caption = "Mode",
               .hint =
                   "Control sets the preamps and clears the console's mute and polarity on them; "
                   "Lock also puts back a move made on the console within a second; Watch only "
                   "reads",
               .value = !link.writes ? "watch"
                        : link.lock  ? "lock"
                                     : "control",
               .options = {{"control", "Control"}, {"lock", "Lock"}, {"watch", "Watch"}},
               .on_pick =
                   [engine, id](std::string v) {
                     // Three modes are held in two flags: control writes without lock, lock sets
                     // both, watch sets neither. When shown, writes is tested first, so a link
                     // that does not write reads as watch whatever its lock flag says.
                     const bool writes = v != "watch";
                     const bool lock = v == "lock";
                     edit_link(engine, id, [&](proto::PreampLink& l) {
                       l.writes = writes;
                       l.lock = lock;
                     });
                   }}),
       component(app::texts::device_pick,
                 app::texts::device_pickProps{
                     .caption = "Dante Name",
                     .hint = "The Dante name of the console's card: only channels "
                             "subscribed to it are followed",
                     .value = link.transmitter,
                     .options = std::move(names),
                     .on_pick =
                         [engine, id](std::string v) {
                           // Only this alias's link gets the new name; links that shared the old
                           // one keep it.
                           edit_link(engine, id, [&](proto::PreampLink& l) { l.transmitter = v; });
                         },
                     .placeholder = offered ? "Pick\u2026" : "Not subscribed"}),
       el("div")
           .cls("cv-pick-field readonly cv-span-2")
           .attr("title", p.view.status)
           .child(el("span").cls("cv-tile-caption").child(vdom::text("Status")))
           .child(
               el("span").cls("cv-pick-value nowrap-elipsis").child(vdom::text(p.view.status)))});
}
#pragma GCC diagnostic pop

VNode alias_editor(const alias_editorProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& a = p.alias;
  const auto id = a.id;
  const auto& edit = p.address_edit.get();
  // All editors see the same signal, so the id decides which of them shows the address field.
  const bool addressing = edit && edit->first == id;
  const auto address_edit = p.address_edit;
  const auto range_edit = p.range_edit;
  const auto sources = p.view.sources;

  auto grid = el("div").cls("cv-device-grid");
  grid.child(
      el("div")
          .cls("cv-pick-field")
          .child(el("span").cls("cv-tile-caption").child(vdom::text("Name")))
          .child(component(text_input, text_inputProps{.value = a.name,
                                                       .onchange =
                                                           [engine, id](std::string t) {
                                                             // A name of nothing but white space is not sent, so
                                                             // the alias keeps its last name. Other text goes out
                                                             // as typed, with any outer spaces.
                                                             if (text::split_white(t).empty())
                                                               return;
                                                             send_aliases(engine, [&](auto& list) {
                                                               // The alias is looked up by id in the current list;
                                                               // if it is gone, no name is changed.
                                                               for (auto& x : list)
                                                                 if (x.id == id) {
                                                                   x.name = t;
                                                                   break;
                                                                 }
                                                             });
                                                           },
                                                       .follow = true})));
  const auto close_address = [address_edit, id] {
    // Closes the field only if it belongs to this alias, so a pick here leaves an address being
    // typed for another alias alone.
    if (const auto& e = address_edit.peek(); e && e->first == id) address_edit.set(std::nullopt);
  };
  // One pick holds real serials and three special values: "none" removes the link, "address" opens
  // the address field, and an empty string links without a known console. An open address field
  // decides the shown value, even when a link exists.
  grid.child(component(
      app::texts::device_pick,
      app::texts::device_pickProps{
          .caption = "Console",
          .hint = p.view.blocked.empty() ? p.hint : p.view.blocked,
          .value = addressing    ? "address"
                   : p.view.link ? p.view.link->serial
                                 : "none",
          .options = p.view.options,
          .on_pick = [engine, id, address_edit, sources, close_address](std::string v) {
            // The typed text is parsed first, because close_address discards it. It has a value
            // only if this alias's field is open and holds a complete address.
            std::optional<proto::Ipv4> typed;
            if (const auto& e = address_edit.peek(); e && e->first == id)
              typed = typed_address(e->second);
            if (v == "none") {
              send_links(engine, [&](auto& links) {
                std::erase_if(links, [&](const proto::PreampLink& l) { return l.alias == id; });
              });
              close_address();
            } else if (v == "address") {
              // A complete address is written back in its normal form; otherwise the field starts
              // empty.
              address_edit.set(std::pair{id, typed ? typed->text() : std::string()});
            } else if (v.empty()) {
              // The blank console gives a link without a serial: the alias is tied to its card's
              // Dante name while the console itself is not known yet.
              send_links(engine, [&](auto& links) {
                link_console(links, id, proto::ConsoleInfo{}, sources, std::nullopt);
              });
              close_address();
            } else {
              // The console is looked up in the current state, not in the options drawn earlier.
              // If it is no longer listed nothing happens, and an open address field stays open.
              const auto& s = engine.state.peek();
              if (!s) return;
              const auto c =
                  std::find_if(s->consoles.begin(), s->consoles.end(),
                               [&](const proto::ConsoleInfo& x) { return x.serial == v; });
              if (c == s->consoles.end()) return;
              // Copied out of the state, since the iterator is only good as long as that list is.
              const auto console = *c;
              send_links(engine,
                         [&](auto& links) { link_console(links, id, console, sources, typed); });
              close_address();
            }
          }}));
  // Both boxes open the same range editor through the shared signal: the flag is false for inputs
  // and true for outputs. Opening one side replaces whichever side or alias was open before.
  grid.child(component(range_box, range_boxProps{.caption = "Inputs",
                                                 .text = range_text(a.inputs, "in"),
                                                 .onclick = [range_edit, id](const Event&) {
                                                   range_edit.set(std::pair{id, false});
                                                 }}));
  grid.child(component(range_box, range_boxProps{.caption = "Outputs",
                                                 .text = range_text(a.outputs, "out"),
                                                 .onclick = [range_edit, id](const Event&) {
                                                   range_edit.set(std::pair{id, true});
                                                 }}));
  grid.child(component(
      default_button,
      default_buttonProps{
          .text = "Remove",
          .hint = "Unpatches its channels and takes its outputs out of their groups",
          .onclick = [engine, alerts, a](const Event&) { remove_alias(engine, alerts, a); }}));
  // Called as a function, which lets it share this editor's scope and signals.
  grid.child(link_fields(engine, p, addressing));
  return el("div").cls("cv-pane-sec").child(std::move(grid));
}

}  // namespace

// Finds the link by its alias in the list about to be sent. If the alias has no link, edit is not
// called.
void edit_link(const connection::Engine& engine, std::uint32_t alias,
               const std::function<void(proto::PreampLink&)>& edit) {
  send_links(engine, [&](auto& links) {
    const auto l = std::find_if(links.begin(), links.end(),
                                [&](const proto::PreampLink& x) { return x.alias == alias; });
    if (l != links.end()) edit(*l);
  });
}

// Derives one view per device and builds the head, an editor for each alias and, when asked for, a
// single range editor from it.
VNode alias_section(const alias_sectionProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& inputs_of = use_context<inputs_popup::InputsOf>();
  const std::string device = p.device;
  auto view_memo = use_memo([engine, device]() -> std::optional<AliasSectionView> {
    const auto* s = engine.keyed->shape();
    // Without a state there is no view, and the section shows a placeholder.
    if (!s) return std::nullopt;
    return alias_section_view(*s, device);
  });
  // These signals live in the section so that its editors share them. They are created before the
  // early return below, which keeps the hooks the same on every render.
  auto range_edit = use_signal<RangeEdit>(std::nullopt);
  auto address_edit = use_signal<AddressEdit>(std::nullopt);
  auto search_task = use_signal<SearchTask>(std::nullopt);
  const auto& v = view_memo.get();
  if (!v) return placeholder();

  // The same calculation as in add_alias, here only to enable the button. The click computes it
  // again from the state of that moment.
  const auto free_in = first_free(taken_channels(v->all, device, false, std::nullopt), v->inputs);
  const auto free_out = first_free(taken_channels(v->all, device, true, std::nullopt), v->outputs);
  const bool can_add = free_in || free_out;
  const auto inputs = v->inputs;
  const auto outputs = v->outputs;
  std::string add_hint;
  // Two different reasons block adding: the channel counts are not known yet, or both sides are
  // fully covered.
  if (!can_add)
    add_hint = inputs == 0 && outputs == 0 ? "Its channels are known once it is open"
                                           : "Every channel is in an alias";

  auto head =
      el("div")
          .cls("cv-alias-head")
          .child(el("span").cls("cv-device-caption").child(vdom::text("Aliases")))
          .child(el("div").cls("fill"))
          .child(component(
              default_button,
              default_buttonProps{.text = "Inputs",
                                  .hint = inputs > 0
                                              ? "Every input of this device: meters, gain and 48V"
                                              : "Its inputs are known once it is open",
                                  .disabled = inputs == 0,
                                  .onclick =
                                      [inputs_of, device](const Event&) {
                                        inputs_of.device.set(std::optional<std::string>(device));
                                      }}))
          .child(component(default_button,
                           default_buttonProps{
                               .text = "+ Add alias",
                               .hint = add_hint,
                               .disabled = !can_add,
                               .onclick = [engine, alerts, device, inputs, outputs](const Event&) {
                                 add_alias(engine, alerts, device, inputs, outputs);
                               }}));
  const std::string hint =
      v->consoles.empty()
          ? platform::this_computer(
                "No Wing answered. Its control port must be on a network this machine reaches (the "
                "Dante network here), or enter its address. On macOS, Local Network access for "
                "Corvalune Engine must be allowed.")
          : "The console whose preamps are behind this alias's inputs";
  std::vector<VNode> out{std::move(head)};
  // Keyed by alias id, so an editor stays with its alias when others are added or removed.
  for (const auto& [alias, view] : v->aliases)
    out.push_back(component(alias_editor, alias_editorProps{.alias = alias,
                                                            .view = view,
                                                            .consoles = v->consoles,
                                                            .hint = hint,
                                                            .range_edit = range_edit,
                                                            .address_edit = address_edit,
                                                            .search_task = search_task})
                      .with_key(std::to_string(alias.id)));
  // The signal holds just an id, and the alias is looked up at each render. If it is removed while
  // its range is open, shown stays null and the range editor disappears.
  const auto& edit = range_edit.get();
  const proto::DeviceAlias* shown = nullptr;
  if (edit)
    for (const auto& a : v->all)
      if (a.id == edit->first) {
        shown = &a;
        break;
      }
  // The builder dereferences both edit and shown, so it may run only while the condition holds.
  out.push_back(when(shown != nullptr, [&] {
    const bool side = edit->second;
    // The alias itself is excepted, otherwise its own block would be dimmed as taken. The key
    // below includes the side, so switching from inputs to outputs starts a new editor without a
    // leftover first tap.
    auto taken = taken_channels(v->all, shown->device, side, shown->id);
    return component(alias_range,
                     alias_rangeProps{.alias = *shown,
                                      .outputs = side,
                                      .channels = side ? outputs : inputs,
                                      .taken = std::move(taken),
                                      .onclose = [range_edit] { range_edit.set(std::nullopt); }})
        .with_key(std::to_string(shown->id) + (side ? "o" : "i"));
  }));
  return fragment(std::move(out));
}

// The caption travels in a CSS custom property and therefore has to be written as a CSS string.
VNode range_box(const range_boxProps& p) {
  return el("div")
      .cls("cv-session-name cv-pick")
      .attr("style", std::string("--cv-caption: ") + text::css_str(p.caption))
      .child(el("div")
                 .cls("popup-button-container")
                 .child(component(
                     default_button,
                     default_buttonProps{.text = p.text,
                                         .onclick = [cb = p.onclick](const Event& e) { cb(e); }})));
}

// A block is chosen with two taps on the grid. The first is only remembered; the second hands the
// block to apply_range, which decides whether to ask.
VNode alias_range(const alias_rangeProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto backdrop = widgets::use_backdrop_close(p.onclose);
  auto first_tap = use_signal<std::optional<std::uint16_t>>(std::nullopt);
  const auto& alerts = use_context<alert::AlertStore>();
  // Device and name are held as they were when the editor opened, so the questions name the alias
  // the user picked even if it is renamed meanwhile.
  auto opened_as = use_signal<OpenedAs>(OpenedAs{p.alias.device, p.alias.name});
  const auto& a = p.alias;
  const char* side = p.outputs ? "outputs" : "inputs";
  const auto current = p.outputs ? a.outputs : a.inputs;
  // "None" is disabled when the other side is empty, because the alias would then cover no channel
  // at all.
  const auto other = p.outputs ? a.inputs : a.outputs;
  const auto apply = [engine, alerts, id = a.id, outputs = p.outputs, channels = p.channels,
                      current, opened_as](std::optional<proto::AliasRange> block) {
    apply_range(engine, alerts, id, outputs, channels, current, opened_as.peek(), block);
  };
  const auto onclose = p.onclose;
  const auto& tap = first_tap.get();

  auto grid = el("div").cls("cv-grid cv-alias-grid");
  // The counter is wider than a channel number: with 65535 channels a 16-bit one would wrap to 0
  // and the loop would not end.
  for (std::uint32_t c = 1; c <= p.channels; ++c) {
    const auto ch = static_cast<std::uint16_t>(c);
    std::string cls = "cv-cell";
    if (current && ch >= current->first && ch <= current->second) cls += " lit";
    if (tap && *tap == ch) cls += " cv-cell-first";
    // Channels of other aliases are dimmed but can still be tapped; the plan then looks for new
    // places for the aliases that overlap.
    if (std::find(p.taken.begin(), p.taken.end(), ch) != p.taken.end()) cls += " dim";
    grid.child(el("div")
                   .with_key(std::to_string(ch))
                   .attr("data-press", "true")
                   .cls(std::move(cls))
                   .on("click",
                       [first_tap, apply, ch](const Event&) {
                         // Copied, because the signal is cleared before the value is used.
                         const auto f = first_tap.peek();
                         if (!f) {
                           first_tap.set(ch);
                           return;
                         }
                         first_tap.set(std::nullopt);
                         // The taps may come in either order: 8 and then 5 gives 5-8. Tapping the
                         // same cell twice gives a block of one channel.
                         apply(proto::AliasRange{std::min(*f, ch), std::max(*f, ch)});
                       })
                   .child(vdom::text(std::to_string(ch))));
  }
  auto box =
      el("div")
          .cls("cv-strip-browser cv-strip-act cv-alias-range")
          .child(el("div")
                     .cls("cv-strip-path")
                     .child(el("span").cls("cv-strip-title").child(vdom::text(a.name + " " + side)))
                     .child(el("div").cls("fill"))
                     .child(component(
                         default_button,
                         default_buttonProps{.text = "None",
                                             .hint = std::string("No ") + side +
                                                     " in this alias (to drop it, Remove it)",
                                             .disabled = !other,
                                             .onclick =
                                                 [first_tap, apply](const Event&) {
                                                   // A first tap still waiting for its partner is
                                                   // dropped, so the next tap starts a new block.
                                                   first_tap.set(std::nullopt);
                                                   apply(std::nullopt);
                                                 }}))
                     .child(component(
                         default_button,
                         default_buttonProps{.text = "Done",
                                             .class_ = "cv-strip-go",
                                             .onclick = [onclose](const Event&) { onclose(); }}))
                     .child(component(
                         default_button,
                         default_buttonProps{.icon = shared_ui::icons::DELETE,
                                             .hint = "Close",
                                             .onclick = [onclose](const Event&) { onclose(); }})))
          .child(el("span")
                     .cls("cv-tile-caption")
                     .child(vdom::text(tap ? "Tap the last channel"
                                           : "Tap the first channel, then the last")));
  box.child(when(p.channels == 0, [&] {
    return el("span")
        .cls("label cv-strip-empty")
        .child(vdom::text(std::string("The device has no ") + side));
  }));
  box.child(std::move(grid));
  return backdrop.on(el("div").cls("cv-strip-modal")).child(backdrop.card(std::move(box)));
}

// Turns the outcome of plan_range into commands: a notice ends it, a change edits one side of one
// alias, and a move sends the planned list with the displaced aliases in it. When the plan wants
// an answer, sending waits for it. A plan of kind Nothing does not ask and must not reach the move
// path.
void apply_range(const connection::Engine& engine, const alert::AlertStore& alerts,
                 std::uint32_t id, bool outputs, std::uint16_t channels,
                 std::optional<proto::AliasRange> current, const OpenedAs& opened_as,
                 std::optional<proto::AliasRange> block) {
  const auto& s = engine.state.peek();
  if (!s) return;
  const auto& device = opened_as.first;
  const auto& name = opened_as.second;
  auto plan = plan_range(*s, id, outputs, channels, current, device, name, block);
  using Kind = RangePlan::Kind;
  if (plan.kind == Kind::Notice) {
    engine.notices.offer(notices::kWarning, plan.notice);
    return;
  }
  if (plan.kind == Kind::Change) {
    // Sets only the edited side in the list current at sending, so it does not need the plan's
    // copy. Shared by the direct and the confirmed path.
    const auto send = [engine, id, outputs, block] {
      send_aliases(engine, [&](auto& list) {
        for (auto& a : list)
          if (a.id == id) {
            (outputs ? a.outputs : a.inputs) = block;
            break;
          }
      });
    };
    if (!plan.ask) {
      send();
      return;
    }
    alerts.show(
        alert::Alert{.title = plan.title, .content = plan.content, .yes = "Change", .cancel = true},
        [engine, device, outputs, orphans = plan.orphans,
         keep = app::texts::kept_by(current, block), send](alert::AlertResult r) {
          if (r != alert::AlertResult::Yes) return;
          // Patches on channels given up are dropped before the shorter block is sent. Cutting
          // outputs 1-4 to 1-2 concerns the patches on channels 3 and 4.
          drop_orphans(engine, device, outputs, orphans, keep);
          send();
        });
    return;
  }
  if (!plan.ask) {
    (void)engine.send_with(proto::cmd::MoveAliases{std::move(plan.copy)}, true);
    return;
  }
  // Two ways of going ahead: "Move" takes the patches along to the new block, "Change" moves only
  // the aliases and leaves the patches on their channels.
  alerts.show(alert::Alert{.title = plan.title,
                           .content = plan.content,
                           .yes = "Move",
                           .no = "Change",
                           .cancel = true},
              [engine, device, outputs, plan](alert::AlertResult r) {
                // Cancelling arrives here as well and must not fall through to the change path.
                if (r != alert::AlertResult::Yes && r != alert::AlertResult::No) return;
                // The plan holds a complete list built on plan.before. Sending it over a list that
                // has changed since would undo that change.
                if (!still_asked(engine, plan.before)) return;
                if (r == alert::AlertResult::Yes) {
                  (void)engine.send_with(proto::cmd::MoveAliases{plan.copy}, true);
                  return;
                }
                const auto dropped = plan.dropped;
                // A channel is kept unless it is in dropped, which holds 0-based ports. If A goes
                // from 1-4 to 9-10 and no other alias covers the old block, ports 0-3 are dropped.
                drop_orphans(engine, device, outputs, plan.orphans, [dropped](std::uint16_t ch) {
                  return std::find(dropped.begin(), dropped.end(), ch) == dropped.end();
                });
                (void)engine.send_with(proto::cmd::SetAliases{plan.copy}, true);
              });
}

}  // namespace ui::settings_screen
