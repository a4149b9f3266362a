// The side-chain key: the window's one picker flag, the popup and picker, the key group.
#include <algorithm>

#include "src/proto/rules/signal_flow.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/dynamics/kit.hpp"
#include "src/ui/stock/listen.hpp"
#include "src/ui/stock/parts.hpp"
#include "src/ui/widgets/channel_picker.hpp"

namespace ui::stock {

using namespace ui::vdom;

rx::Signal<bool>& KEY_PICKER() {
  thread_local rx::Signal<bool> flag{false};
  return flag;
}

bool close_key_picker() {
  if (!KEY_PICKER().peek()) return false;
  KEY_PICKER().set(false);
  return true;
}

VNode key_popup(const key_popupProps& p) {
  if (!KEY_PICKER().get()) return placeholder();
  const auto key = p.key;
  const auto on_key = p.on_key;
  return component(key_picker,
                   key_pickerProps{.strip = p.strip,
                                   .current = key ? std::optional(key->strip) : std::nullopt,
                                   .on_pick = [key, on_key](std::optional<proto::StripId> s) {
                                     // The tap survives a change of key strip; a first key
                                     // starts pre-fader.
                                     if (s)
                                       on_key(proto::Key{*s, key ? key->post_fader : false});
                                     else
                                       on_key(std::nullopt);
                                     (void)close_key_picker();
                                   }});
}

std::vector<proto::StripId> looping_strips(const proto::MixerState& state, proto::StripId strip) {
  const proto::StripId start[] = {strip};
  std::vector<proto::StripId> out;
  for (const auto id : proto::downstream(state, start))
    if (id != strip) out.push_back(id);
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a.value < b.value; });
  return out;
}

VNode key_picker(const key_pickerProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  const auto groups = use_memo([engine, strip] {
    const auto* s = engine.keyed->shape();
    return s ? edit::channel_groups(*s, strip) : std::vector<edit::ChoiceGroup>{};
  });
  const auto looping = use_memo([engine, strip] {
    const auto* s = engine.keyed->shape();
    return s ? looping_strips(*s, strip) : std::vector<proto::StripId>{};
  });
  const auto& cancel =
      use_hook<Callback<void()>>([] { return Callback<void()>([] { (void)close_key_picker(); }); });
  return component(edit::channel_picker,
                   edit::channel_pickerProps{.title = "Side chain source",
                                             .empty = {"Own signal", "This strip"},
                                             .groups = groups.get(),
                                             .refused = looping.get(),
                                             .current = p.current,
                                             .onpick = p.on_pick,
                                             .onclose = cancel});
}

// GCC 12's false -Wmaybe-uninitialized: the picked value std::function hands these lambdas
// is a whole string; it takes the moved copy's own buffer for unset.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
VNode key_group(const key_groupProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  // A template's working strip keys from its own signal.
  const auto locked = use_memo([keyed = engine.keyed, strip] {
    const proto::Strip* x = keyed->strip(strip);
    return x && x->edits.has_value();
  });
  auto source = el("div").attr("data-press", "true");
  if (locked.get()) {
    source.cls("cv-pick-field off").attr("title", "A template's side chain is its own signal");
  } else {
    source.cls("cv-pick-field cv-opens").attr("title", p.hint).on("click", [](const Event&) {
      KEY_PICKER().set(true);
    });
  }
  source.child(el("span").cls("cv-tile-caption").child(vdom::text("Source")))
      .child(el("span").cls("cv-pick-value").child(vdom::text(p.source)));
  const auto key = p.key;
  const auto on_key = p.on_key;
  auto tap = component(
      app::texts::device_pick,
      app::texts::device_pickProps{
          .caption = "Tap",
          .hint = "Pre-fader follows what comes in; post-fader, a muted source does nothing",
          .value = key && key->post_fader ? "post" : "pre",
          .options = {{"pre", "Pre"}, {"post", "Post"}},
          .on_pick =
              [key, on_key](std::string v) {
                if (key) on_key(proto::Key{key->strip, v == "post"});
              },
          .class_ = key ? "cv-cell-pick" : "cv-cell-pick off",
          .open_up = true});
  auto cuts = kit::cut_boxes(p.low_cut, p.high_cut, p.on_low_cut, p.on_high_cut);
  std::vector<VNode> cells;
  cells.push_back(el("div").cls("cv-stock-cell").child(std::move(source)).child(std::move(tap)));
  cells.push_back(std::move(cuts));
  cells.push_back(component(
      listen_cell,
      listen_buttonProps{.strip = p.strip, .listening = p.listen, .on_toggle = p.on_listen}));
  return component(pot_group, pot_groupProps{.caption = "Side chain",
                                             .columns = 3,
                                             .content = children_of(std::move(cells))});
}
#pragma GCC diagnostic pop

}  // namespace ui::stock
