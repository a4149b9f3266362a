#pragma once
// The processing-order list alone on the side page with the stores the root would hand it,
// without the root, on the manual UI clock; the mirror is fed the engine's own deltas for
// what the list sends. Each row measures 18 px high, 20 px apart from y 100.

#include <cstdint>
#include <string>
#include <utility>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/connection/testing/stores_desk.hpp"
#include "src/ui/order/order_rows.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::order::testing {

namespace rt = proto::routing_testing;

// The strip the side page lists.
inline rx::Global<proto::StripId> LISTED{[] { return proto::StripId{1}; }};

inline vdom::VNode listed() {
  using namespace vdom;
  const auto& engine = use_context<connection::Engine>();
  const auto id = LISTED.get();
  const auto& state = engine.state.get();
  if (!state) return placeholder();
  for (const auto& s : state->strips)
    if (s.id == id)
      return el("div").cls("cv-test-host").child(component(order_rows, order_rowsProps{s}));
  return placeholder();
}

// A pointer event at client y, of pointer `id` and `type`.
inline vdom::wire::EventData pointer_at(double y, std::int32_t id = 1, std::string type = "mouse") {
  vdom::wire::EventData d;
  d.client_y = y;
  d.pointer_id = id;
  d.pointer_type = std::move(type);
  return d;
}

inline proto::InsertKind delay(std::uint32_t n) {
  return proto::insert::TestDelay{n};
}

struct OrderDesk : connection::testing::StoresDesk {
  static constexpr double kTop = 100, kPitch = 20, kHeight = 18;

  void TearDown() override {
    side_root.reset();
    LISTED.reset();
    StoresDesk::TearDown();
  }
  // Connected with `s`, the side page listing strip `id`.
  void list(proto::MixerState s, std::uint32_t id = 1) {
    open(std::move(s));
    LISTED.set(proto::StripId{id});
    for (int i = 0; i < 12; ++i)
      side.set_rect("[data-cv-row=\"" + std::to_string(i) + "\"]",
                    {0, kTop + kPitch * i, 120, kHeight});
    mount_side(vdom::component(listed), [this](vdom::Root& r) {
      r.scope().provide(values->engine);
      r.scope().provide(values->settings);
      r.scope().provide(values->alerts);
      r.scope().provide(values->notices);
    });
  }
  static vdom::wire::EventData pointer(double y, std::int32_t id = 1, std::string type = "mouse") {
    return pointer_at(y, id, std::move(type));
  }
  shell::NodeId at(const std::string& selector) {
    const auto n = side.query(selector);
    EXPECT_TRUE(n) << selector;
    return n.value_or(0);
  }
  shell::NodeId row(std::size_t i) { return at("[data-cv-row=\"" + std::to_string(i) + "\"]"); }
  // A press on row i (or the plugins handle with i = none) at its middle.
  void press(std::optional<std::size_t> i, std::int32_t id = 1, std::string type = "mouse") {
    const double y = y_of(i.value_or(5));
    side.dispatch(i ? row(*i) : at(".cv-order-handle"), "pointerdown",
                  pointer(y, id, std::move(type)));
    settle();
  }
  static double y_of(std::size_t i) { return kTop + kPitch * static_cast<double>(i) + kHeight / 2; }
  void move(double y, std::int32_t id = 1) {
    side.dispatch(at(".cv-order"), "pointermove", pointer(y, id));
    settle();
  }
  void up(double y, std::int32_t id = 1) {
    side.dispatch(at(".cv-order"), "pointerup", pointer(y, id));
    settle();
  }
  // Press row `from`, go to the middle of row `to` in two moves, release (unless `hold`).
  void drag(std::optional<std::size_t> from, std::size_t to, bool hold = false) {
    press(from);
    const double y0 = y_of(from.value_or(5));
    move((y0 + y_of(to)) / 2);
    move(y_of(to));
    if (!hold) up(y_of(to));
  }
  std::string list_class() { return side.attribute(at(".cv-order"), "class").value_or("<none>"); }
  std::vector<std::string> row_classes() {
    std::vector<std::string> out;
    for (auto n : side.query_all(".cv-order-row"))
      out.push_back(side.attribute(n, "class").value_or(""));
    return out;
  }
  std::vector<std::string> transforms() {
    std::vector<std::string> out;
    for (auto n : side.query_all(".cv-order-row"))
      out.push_back(side.style(n, "transform").value_or(""));
    return out;
  }
  std::vector<std::string> texts(const std::string& selector) {
    return ui::shell::testing::texts(side, selector);
  }
  // The page scripts sent since the last look.
  std::vector<std::string> scripts() {
    std::vector<std::string> out(side.scripts().begin() + static_cast<std::ptrdiff_t>(seen_scripts),
                                 side.scripts().end());
    seen_scripts = side.scripts().size();
    return out;
  }
  std::size_t seen_scripts = 0;
};

}  // namespace ui::order::testing
