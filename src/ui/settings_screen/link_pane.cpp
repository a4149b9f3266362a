// The link pane of a Tessarine device, and the ask-then-change flow of a channel-count cut.
#include <algorithm>

#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/uikit/text/text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;

// Sends one Disconnect for each found patch that still joins the same ends, then, for outputs
// only, one SetGroups without the group outputs whose channel `keep` refuses. It sends nothing
// while there is no state, and it does not touch aliases or the channel count: set_channel_count
// does those after it.
void drop_orphans(const connection::Engine& engine, const std::string& device, bool outputs,
                  const std::vector<CheckedPatch>& patches, const KeepFn& keep) {
  const auto& s = engine.state.peek();
  if (!s) return;
  // Another client may have loaded a session since the question: only a connection that
  // still joins the same ends is the patch that was found.
  for (const auto id : still_same(*s, patches))
    (void)engine.send_with(proto::cmd::Disconnect{id}, true);
  if (!outputs) return;
  // The state is read again after the disconnects because SetGroups carries the whole list: a copy
  // taken earlier could put back groups that have changed since.
  const auto& now = engine.state.peek();
  if (!now) return;
  auto groups = now->groups;
  // Only this device's channels are tested, so outputs to other devices stay whatever their
  // number. With a cut at 4, {device, 3} stays and {device, 4} goes.
  for (auto& g : groups)
    std::erase_if(g.outputs, [&](const auto& o) { return o.first == device && !keep(o.second); });
  (void)engine.send_with(proto::cmd::SetGroups{std::move(groups)}, true);
}

// Runs `apply` at once when cut_question finds nothing to ask. Otherwise the whole change waits in
// the alert's answer, and an answer other than "Change" leaves patches, aliases and count as they
// were.
void set_channel_count(const connection::Engine& engine, const alert::AlertStore& alerts,
                       const std::string& device, bool outputs, std::uint16_t old_count,
                       std::uint16_t new_count, std::uint16_t cut, std::function<void()> apply) {
  const auto& s = engine.state.peek();
  if (!s) return;
  const auto question = cut_question(*s, device, outputs, old_count, new_count, cut);
  if (!question) {
    apply();
    return;
  }
  // `cut` is the first channel that goes, counting from 0: a cut at 4 keeps 0 to 3. It is captured
  // by value because the answer runs after this call has returned.
  const KeepFn keep = [cut](std::uint16_t c) { return c < cut; };
  // The patches are collected before the question is shown, so the answer can disconnect only
  // patches that existed when the user was asked, even if more have been made by then.
  auto found = checked_patches(*s, orphans(*s, device, outputs, keep).patches);
  alert::ask(
      alerts, question->first, question->second, "Change",
      [engine, device, outputs, cut, keep, found = std::move(found), apply = std::move(apply)] {
        // Patches and group outputs go first, then the aliases, and `apply` comes last, so the
        // count shrinks only after the commands that clear what used the lost channels.
        drop_orphans(engine, device, outputs, found, keep);
        // Aliases are copied from the state at the time of the answer, not of the question, since
        // SetAliases replaces the whole list and the alert may have stood open for long.
        if (const auto& now = engine.state.peek()) {
          auto aliases = now->aliases;
          cut_aliases(aliases, device, outputs, cut);
          (void)engine.send_with(proto::cmd::SetAliases{std::move(aliases)}, true);
        }
        // This runs even if the state has gone by now; a callback built on edit_link then sends
        // nothing.
        apply();
      });
}

namespace {

// Copies the mirror's links, changes the link `id`, sends the whole list; nothing (false)
// without a state or the link.
bool edit_link(const connection::Engine& engine, std::uint32_t id,
               const std::function<void(proto::LinkConfig&, const proto::MixerState&)>& change) {
  const auto& s = engine.state.peek();
  if (!s) return false;
  auto links = s->links;
  const auto l = std::find_if(links.begin(), links.end(),
                              [&](const proto::LinkConfig& x) { return x.id == id; });
  if (l == links.end()) return false;
  // The change works on the copy and also gets the full state to read, so the mirror itself is not
  // altered here. The other links go back in the list as they were.
  change(*l, *s);
  return engine.send_with(proto::cmd::SetLinks{std::move(links)}, true);
}

// Makes the pick handler for the input or output count. It holds the link's id rather than the
// link, and looks the link up on each pick, so the old count is the current one and not the one
// last drawn.
std::function<void(std::string)> count_handler(const connection::Engine& engine,
                                               const alert::AlertStore& alerts, std::uint32_t id,
                                               bool outputs) {
  return [engine, alerts, id, outputs](std::string v) {
    // A text that does not parse as a 16-bit number ends the pick without a question or a command.
    const auto n = text::parse_uint<std::uint16_t>(v);
    if (!n) return;
    const auto& s = engine.state.peek();
    if (!s) return;
    const auto l = std::find_if(s->links.begin(), s->links.end(),
                                [&](const proto::LinkConfig& x) { return x.id == id; });
    if (l == s->links.end()) return;
    const std::uint16_t old = outputs ? l->outs : l->ins;
    // The new count is also the cut, as channels count from 0: going from 8 to 4 keeps 0 to 3 and
    // drops 4 to 7. The callback finds the link again by id, because the list may change while the
    // alert is open.
    set_channel_count(engine, alerts, l->device_name(), outputs, old, *n, *n,
                      [engine, id, outputs, n = *n] {
                        (void)edit_link(engine, id, [&](proto::LinkConfig& x, const auto&) {
                          (outputs ? x.outs : x.ins) = n;
                        });
                      });
  };
}

}  // namespace

// The caller's `send` tells whether the typed name went out, and that result is passed to `live`
// together with the text.
VNode name_field(const console::LiveText& live, std::function<bool(const std::string&)> send,
                 std::string placeholder) {
  return el("div")
      .cls("cv-pick-field cv-span-2")
      .child(el("span").cls("cv-tile-caption").child(vdom::text("Name")))
      .child(component(shared_ui::components::text_input::text_input,
                       shared_ui::components::text_input::text_inputProps{
                           .value = live.text.get(),
                           .onchange =
                               [live, send = std::move(send)](std::string typed) {
                                 // `send` has to come first: the next line moves the text away.
                                 const bool sent = send(typed);
                                 live.typed(std::move(typed), sent);
                               },
                           .placeholder = std::move(placeholder)}));
}

// Draws the pane from a chain of memos: the device slice of the state, the view of this link in
// it, and the link's name. A missing state or link passes down the chain as an empty value and
// ends in the placeholder. The handlers capture the engine and the id, so each edit starts from
// the state at that moment.
VNode tessarine(const tessarineProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const std::uint32_t id = p.id;
  auto slice = use_memo([engine]() -> std::optional<proto::MixerState> {
    // No strip is part of the slice.
    (void)engine.keyed->routes();
    (void)engine.keyed->device();
    const auto* s = engine.keyed->rest();
    if (!s) return std::nullopt;
    return device_slice(*s);
  });
  auto view_memo = use_memo([slice, id]() -> std::optional<LinkView> {
    const auto& s = slice.get();
    if (!s) return std::nullopt;
    return link_view(*s, id);
  });
  // The name falls back to an empty text because use_live_text is called before the check for a
  // missing view, which keeps the hooks the same in every render.
  auto name = use_memo([view_memo]() -> std::string {
    const auto& v = view_memo.get();
    return v ? v->config.name : std::string();
  });
  const auto live = console::use_live_text(name);
  const auto& view = view_memo.get();
  if (!view) return placeholder();
  const auto& c = view->config;
  const std::uint32_t rate = view->rate;

  auto grid = el("div").cls("cv-device-grid");
  // A name of nothing but white space is not sent and counts as unsent. Any other name is stored
  // as typed, outer spaces included.
  grid.child(name_field(live, [engine, id](const std::string& typed) {
    return !text::split_white(typed).empty() &&
           edit_link(engine, id, [&](proto::LinkConfig& l, const auto&) { l.name = typed; });
  }));
  grid.child(component(
      app::texts::device_pick,
      app::texts::device_pickProps{.caption = "Inputs",
                                   .value = std::to_string(c.ins),
                                   .options = count_entries({1, 2, 4, 8, 16, 32, 64}, c.ins),
                                   .on_pick = count_handler(engine, alerts, id, false)}));
  // Unlike the inputs, this list starts at 0, so a link can have no channels back. Picking 0 makes
  // the cut 0, which keeps no output channel.
  grid.child(component(
      app::texts::device_pick,
      app::texts::device_pickProps{
          .caption = "Outputs",
          .hint = "Channels back to the app that uses the link, e.g. timecode for Vantorell: "
                  "patch them like any device's outputs. They ride the session it opens to play "
                  "in. A change reopens the link (a short dropout).",
          .value = std::to_string(c.outs),
          .options = count_entries({0, 1, 2, 4, 8, 16, 32, 64}, c.outs),
          .on_pick = count_handler(engine, alerts, id, true)}));
  grid.child(component(
      app::texts::device_pick,
      app::texts::device_pickProps{
          .caption = "Latency",
          .hint = "How far ahead the far end renders: the link's input latency, in the latency "
                  "budget. 1 ms on a cable. Over Wi-Fi Auto: it starts at 100 ms and grows by "
                  "itself after a dropout, up to 500 ms, so it can only feed a strip set to Run "
                  "Late: Auto; keep it on a strip of its own, as a live input beside it waits "
                  "the whole 500 ms. How often it sends follows (bigger packets from 20 ms, which "
                  "Wi-Fi loses far fewer of). Vantorell can change it too. A change reopens the "
                  "link (a short dropout).",
          .value = c.auto_ ? "auto" : std::to_string(c.leeway),
          .options = latency_entries(c, rate),
          .on_pick = [engine, id](std::string v) {
            // Auto sets only the flag and leaves the stored leeway number alone.
            if (v == "auto") {
              (void)edit_link(engine, id,
                              [](proto::LinkConfig& l, const auto&) { l.auto_ = true; });
              return;
            }
            const auto n = text::parse_uint<std::uint32_t>(v);
            if (!n) return;
            (void)edit_link(engine, id, [&](proto::LinkConfig& l, const auto&) {
              // A number has to clear the flag as well, or the link would still read as Auto:
              // picking "48" stores auto_ = false and leeway = 48 in one command.
              l.auto_ = false;
              l.leeway = *n;
            });
          }}));
  grid.child(component(
      app::texts::device_pick,
      app::texts::device_pickProps{
          .caption = "Network",
          .hint = "Where the link announces itself, so Vantorell and Quellmarine find it there "
                  "only: pick the cable's adapter when this computer is also on Wi-Fi. Picking "
                  "one also sets the Latency: Wi-Fi Auto (stable), a cable or This computer 1 ms "
                  "(lowest latency); All networks keeps it. A change under a playing link costs "
                  "one reconnect. Over Wi-Fi, a place nearer the access point, or a cable where "
                  "it matters, means fewer dropouts.",
          .value = c.network,
          .options = view->networks,
          .on_pick = [engine, id, rate](std::string v) {
            (void)edit_link(engine, id, [&](proto::LinkConfig& l, const proto::MixerState& s) {
              // The whole link is replaced by what with_network returns, so more than the network
              // may change. The interfaces come from the state at the pick, the rate from the last
              // render.
              l = with_network(l, v, s.network.ifaces, rate);
            });
          }}));
  auto lines = el("div").cls("cv-device-lines");
  for (const auto& [t, warn] : link_lines(*view))
    lines.child(el("span").cls(warn ? "label warn" : "label").child(vdom::text(t)));
  return fragment({std::move(grid), std::move(lines)});
}

}  // namespace ui::settings_screen
