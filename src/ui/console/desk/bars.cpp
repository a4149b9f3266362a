/*
 * Draws the two bars beside the console: layer_bar with the link switch, home views and layer
 * buttons, and side_bar with the soft buttons and rotary modes. Both read settings and UI signals
 * while rendering, and their click handlers write back to the same stores, which brings the next
 * render. layer_captions turns the mirrored state into names and a layer index within range, and
 * the layer bar memoizes it. Whether a RotaryRow context is present decides if the parts meant for
 * the console page appear.
 */
#include "src/ui/console/desk/bars.hpp"

#include <algorithm>
#include <optional>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/routing/layer.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/desk/names.hpp"
#include "src/ui/console/page.hpp"
#include "src/ui/reorder/layer_reorder.hpp"
#include "src/ui/soft/soft.hpp"

namespace ui::console {

using namespace ui::vdom;
using proto::HomeView;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// The stored layer may lie past the end of the list, so it is clamped: layer 9 with five layers
// shows 4. Without a state, or with no layers, the index is 0 and the list is empty, so a caller
// must not index the captions by it unchecked.
std::pair<std::uint16_t, std::vector<std::string>> layer_captions(
    const std::optional<proto::MixerState>& state, std::uint16_t layer) {
  if (!state) return {0, {}};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < state->layers.size(); ++i)
    out.push_back(proto::layer_name(state->layers[i], i));
  // The empty case is split off because size() - 1 would wrap around on an empty list.
  const std::uint16_t shown =
      out.empty() ? 0 : std::min<std::uint16_t>(layer, static_cast<std::uint16_t>(out.size() - 1));
  return {shown, std::move(out)};
}

namespace {

// An empty half stands for the whole layer, with one button per layer and no suffix.
struct Half {
  std::optional<settings::Strips> half;
  const char* suffix;
};

struct HomeButton {
  HomeView view;
  const char* title;
};
constexpr HomeButton HOME_VIEWS[] = {{HomeView::Standard, "Standard"},
                                     {HomeView::Faders, "Long faders"},
                                     {HomeView::Outputs, "Outputs"},
                                     {HomeView::Stock, "Stock strip"}};

}  // namespace

VNode layer_bar() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const bool on_console = try_use_context<RotaryRow>() != nullptr;
  const auto& modes = use_context<app::console::Modes>();
  // The state is read with peek, so the discarded rest() call is what ties the memo to the mirror.
  // Dropping it as unused would leave old captions on screen after a layer is renamed.
  auto captions = use_memo([engine, settings] {
    (void)engine.keyed->rest();
    return layer_captions(engine.state.peek(), settings.field<&settings::Settings::layer>().get());
  });
  // Tied to the mirror by shape() in the same way. The state is needed because a spill signal
  // alone is not enough: an id that is no control strip does not count as a spill.
  auto spill = use_memo([engine, modes] {
    (void)engine.keyed->shape();
    return spilled(engine.state.peek(), modes);
  });
  const auto& layout = use_context<app::stores::LayoutModes>();
  // Every hook before the early return: the reorder mode comes and goes between renders.
  const bool surfaces = use_capabilities().control_surfaces;
  // Reorder mode replaces the whole bar, head included.
  if (use_context<app::stores::Reordering>().on.get())
    return el("div").cls("cv-layers reordering").child(component(reorder::layer_reorder));

  auto head = el("div").cls("cv-layer-head");
  // Linking needs control surfaces, which only the computer's own console drives.
  if (surfaces)
    head.child(el("div")
                   .cls("cv-layer-button")
                   .child(component(
                       default_button,
                       default_buttonProps{.toggled = modes.linked.get(),
                                           .text = "Link Surface",
                                           .hint = "Off, the surfaces stay on the layer they show "
                                                   "while this screen moves to another",
                                           .fill = true,
                                           .onclick = [linked = modes.linked](const Event&) {
                                             // Reads with peek at the time of the click, so the
                                             // toggle starts from the current value and not from
                                             // the one this render saw.
                                             linked.set(!linked.peek());
                                           }})));
  if (on_console) {
    const auto home = settings.field<&settings::Settings::home_view>().get();
    for (const auto& b : HOME_VIEWS)
      head.child(el("div")
                     .cls("cv-layer-button")
                     .child(el("button")
                                .cls(home == b.view ? "button horizontal fill toggled"
                                                    : "button horizontal fill")
                                .attr("title", b.title)
                                .on("click", [settings, view = b.view](
                                                 const Event&) { settings.set_home_view(view); })
                                .child(component(view_icon, view_iconProps{b.view}))));
  }

  const bool eight = settings.field<&settings::Settings::eight_faders>().get();
  const auto half = settings.field<&settings::Settings::half>().get();
  // Eight-fader mode splits each layer into two buttons. Otherwise a single entry without a half
  // keeps the loop below the same for both modes.
  const std::vector<Half> halves = eight
                                       ? std::vector<Half>{{settings::Strips::First8, " 1\u20138"},
                                                           {settings::Strips::Last8, " 9\u201316"}}
                                       : std::vector<Half>{{std::nullopt, ""}};
  const auto& [shown, labels] = captions.get();
  const bool spilling = spill.get();
  auto list = el("div").cls("cv-layer-list");
  // Both loops run backwards, so the highest layer stands on top and layer 1 at the bottom. Three
  // layers with eight faders give "Layer 3 9–16", "Layer 3 1–8" and so on down to "Layer 1 1–8".
  // The decrement sits in the condition because an unsigned index could never fail an i >= 0 test.
  for (std::size_t i = labels.size(); i-- > 0;)
    for (auto h = halves.rbegin(); h != halves.rend(); ++h) {
      const auto layer = static_cast<std::uint16_t>(i);
      // A spill shows a group's members instead of a layer, so no button is lit meanwhile. The
      // stored half counts only for buttons that have one, so a leftover Last8 does not unlight a
      // whole-layer button.
      const bool lit = layer == shown && !spilling && (!h->half || *h->half == half);
      // The key joins index and suffix: the two halves of a layer share the index, and two layers
      // may bear the same name.
      list.child(
          el("div")
              .cls("cv-layer-button")
              .with_key(std::to_string(i) + h->suffix)
              .child(component(default_button,
                               default_buttonProps{.toggled = lit,
                                                   .text = labels[i] + h->suffix,
                                                   .fill = true,
                                                   .onclick = [settings, spill = modes.spill, layer,
                                                               which = h->half](const Event&) {
                                                     // Ends a spill even when the clicked layer is the
                                                     // current one, where set_layer alone would change
                                                     // nothing on screen.
                                                     spill.set(std::nullopt);
                                                     settings.set_layer(layer);
                                                     // A whole-layer button leaves the stored half alone,
                                                     // so it is still there when eight-fader mode comes
                                                     // back.
                                                     if (which) settings.set_half(*which);
                                                   }})));
    }
  // The script scrolls the list to its end, where layer 1 sits. It runs on mount and not per
  // render, so later renders leave the user's own scrolling alone.
  return el("div")
      .cls(layout.locking.get() ? "cv-layers cv-above-dim" : "cv-layers")
      .mounted([](Element e) { e.root->eval(LAYER_LIST_SCRIPT); })
      .child(std::move(head))
      .child(std::move(list));
}

namespace {

VNode line(int x1, int y1, int x2, int y2, const char* cls = nullptr) {
  auto l = svg("line");
  if (cls) l.cls(cls);
  return l.attr("x1", std::to_string(x1))
      .attr("y1", std::to_string(y1))
      .attr("x2", std::to_string(x2))
      .attr("y2", std::to_string(y2));
}

}  // namespace

// Draws four identical channels, each 8 units wide, at x 0, 12, 24 and 36, the last one ending at
// the viewBox edge of 44. For Standard each gets rows at y 4, 9 and 14, a track from 18 to 30 and
// a cap at 22.
VNode view_icon(const view_iconProps& p) {
  std::vector<int> rows;
  // Both numbers are y coordinates. Left empty, the view has neither track nor cap.
  std::optional<std::pair<int, int>> fader;  // track top, cap height
  switch (p.view) {
    case HomeView::Standard:
      rows = {4, 9, 14};
      fader = std::pair{18, 22};
      break;
    case HomeView::Faders:
      rows = {4};
      fader = std::pair{8, 14};
      break;
    case HomeView::Outputs:
      rows = {4, 9, 14, 19, 24, 29};
      break;
    case HomeView::Stock:
      rows = {22, 26, 30};
      break;
  }
  auto icon = svg("svg").cls("cv-view-icon").attr("viewBox", "0 0 44 32");
  // The framed curve takes y 1 to 17, which is why the rows of this view start only at 22.
  if (p.view == HomeView::Stock)
    icon.child(svg("rect").attr("x", "1").attr("y", "1").attr("width", "42").attr("height", "16"))
        .child(svg("path").attr("d", "M 4 12 C 12 12 14 5 20 5 C 26 5 28 14 40 9"));
  for (const int x0 : {0, 12, 24, 36}) {
    auto g = svg("g");
    for (const int y : rows) g.child(line(x0, y, x0 + 8, y));
    if (fader)
      g.child(line(x0 + 4, fader->first, x0 + 4, 30))
          .child(line(x0 + 1, fader->second, x0 + 7, fader->second, "cap"));
    icon.child(std::move(g));
  }
  return icon;
}

// The soft buttons are there in each case. The rotary modes follow only outside the Soft Controls
// tab of the Layout screen, where the buttons are told that they are being picked.
VNode side_bar() {
  const auto& settings = use_context<settings::SettingsStore>();
  const bool on_console = try_use_context<RotaryRow>() != nullptr;
  const auto view = settings.field<&settings::Settings::view>().get();
  const bool picking =
      view == settings::View::Layout &&
      settings.field<&settings::Settings::layout_tab>().get() == settings::LayoutTab::SoftControls;
  auto side = el("div").cls("cv-side").child(
      component(soft::soft_buttons, soft::soft_buttonsProps{picking}));
  if (picking) return side;
  struct Mode {
    const char* text;
    proto::RotaryMode mode;
  };
  constexpr Mode MODES[] = {{"Pan", proto::RotaryMode::Pan},
                            {"Gain", proto::RotaryMode::Gain},
                            {"Send", proto::RotaryMode::Send},
                            {"Custom", proto::RotaryMode::Custom}};
  const auto mode = settings.field<&settings::Settings::rotary_mode>().get();
  // Away from the console the block is still built, with the extra class "unseen", instead of
  // being left out.
  auto block = el("div").cls(on_console ? "cv-rotary-modes" : "cv-rotary-modes unseen");
  for (const auto& m : MODES)
    block.child(component(default_button,
                          default_buttonProps{.toggled = mode == m.mode,
                                              .text = m.text,
                                              .fill = true,
                                              .onclick = [settings, to = m.mode](const Event&) {
                                                settings.set_rotary_mode(to);
                                              }}));
  return side.child(std::move(block));
}

}  // namespace ui::console
