// The levels page's components: the page with its tabs, the two bridges and the meter bridge.
#include <chrono>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/levels/levels.hpp"
#include "src/ui/meter/meter.hpp"

namespace ui::levels {

using namespace ui::vdom;
using namespace std::chrono_literals;

VNode meter_bridge(const meter_bridgeProps& p) {
  auto bridges = el("div").cls("cv-bridges");
  for (const auto& g : p.groups) {
    auto cols = el("div").cls("cv-bridge-cols");
    for (const auto& c : g.cells) {
      auto name = el("span").cls("cv-bridge-name");
      // Each word gets a span of its own, keyed by its index because a name may repeat a word. A
      // blank name gives no spans, and the column still shows its meter and number.
      const auto ws = words(c.name);
      for (std::size_t i = 0; i < ws.size(); ++i)
        name.child(el("span").child(text(ws[i])).with_key(std::to_string(i)));
      // Two strips routed to one port share a meter key: the keyed diff keeps both (and logs).
      cols.child(el("div")
                     .cls(c.color
                              ? "cv-bridge-col has-color group-color-" + std::to_string(*c.color)
                              : "cv-bridge-col")
                     .attr("title", c.title)
                     .child(component(
                         meter::meter_bars,
                         meter::meter_barsProps{.key = c.meter,
                                                .count = static_cast<std::uint32_t>(c.channels)}))
                     .child(el("span").cls("cv-bridge-num").child(text(c.number)))
                     .child(std::move(name))
                     .with_key(c.meter));
    }
    bridges.child(el("div")
                      .cls("cv-bridge")
                      .child(el("span").cls("cv-device-name").child(text(g.label)))
                      .child(std::move(cols))
                      .with_key(g.key));
  }
  // The `cv-bridges` element is there even with no groups, next to the sentence.
  return fragment({when(p.groups.empty(),
                        [&] { return el("span").cls("cv-strip-empty").child(text(p.empty)); }),
                   std::move(bridges)});
}

VNode inputs_bridge() {
  const auto& engine = use_context<connection::Engine>();
  const auto& topology = use_context<app::console::Topology>();
  // Routes and slot modes: no level.
  const auto live = use_memo([engine] {
    (void)engine.keyed->shape();
    // peek() reads the state without subscribing to it; the shape() call above is what makes the
    // memo run again. With a subscribing read here, a change of level would run it too.
    return live_inputs(engine.state.peek());
  });
  // Depends on both results, because a slot change alters which routes are live while names and
  // order come from the topology.
  const auto groups =
      use_memo([live, topology] { return inputs(topology.memo.get(), live.get()); });
  return component(meter_bridge, meter_bridgeProps{groups.get(), "No inputs are patched"});
}

namespace {

// Has no end of its own: it runs until the component that started it is unmounted. The engine is
// taken by value, since a reference could dangle while the coroutine sleeps.
task::Task<void> watch_outputs(connection::Engine engine) {
  for (;;) {
    (void)engine.send_with(proto::cmd::WatchOutputs{}, true);
    // Sleeping after the send rather than before it is what makes the first request go out at
    // once.
    co_await task::sleep(1s);
  }
}

}  // namespace

VNode outputs_bridge() {
  const auto& engine = use_context<connection::Engine>();
  const auto& topology = use_context<app::console::Topology>();
  // One memo is enough here: input slots play no part in output routes.
  const auto groups = use_memo([topology] { return outputs(topology.memo.get()); });
  use_task([engine] { return watch_outputs(engine); });
  return component(meter_bridge, meter_bridgeProps{groups.get(), "No outputs are patched"});
}

VNode levels_page() {
  auto& settings = use_context<settings::SettingsStore>();
  // Reading the field through get() ties the page to it, so the write in a button's handler brings
  // a new render with the other bridge.
  const auto tab = settings.field<&settings::Settings::levels_tab>().get();
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  // Called twice within this render, so capturing by reference is fine here. The click handler
  // runs after levels_page has returned and therefore captures its own copies of `settings` and
  // `which`.
  const auto button = [&](settings::LevelsTab which, const char* label) {
    return component(
        default_button,
        default_buttonProps{.toggled = tab == which,
                            .text = label,
                            .fill = true,
                            .onclick = [settings, which](const Event&) {
                              // Written also when unchanged, so its readers render.
                              settings.field<&settings::Settings::levels_tab>().set(which);
                              // Comes after the write, so that what is saved holds the tab just
                              // chosen.
                              settings.save_soon();
                            }});
  };
  // One bridge is mounted at a time. Choosing Inputs unmounts outputs_bridge, and that is what
  // stops its requests to the engine.
  return el("div")
      .cls("cv-levels-page cv-pane-scroll cv-bar-in-margin")
      .child(el("div")
                 .cls("cv-device-grid")
                 .child(el("div")
                            .cls("cv-seg")
                            .child(button(settings::LevelsTab::Inputs, "Inputs"))
                            .child(button(settings::LevelsTab::Outputs, "Outputs"))))
      .child(tab == settings::LevelsTab::Outputs ? component(outputs_bridge)
                                                 : component(inputs_bridge));
}

}  // namespace ui::levels
