// The EQ page against the real engine, in a private network namespace with a temporary HOME:
// a mouse drag of band 4 sends one SetStrip per settled step and the engine's band follows;
// two pages on one listening strip with different picks do not answer each other's deltas.
#include <gtest/gtest.h>

#include "api/src/client/mtime.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/wire/engine_port.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"
#include "src/ui/stock/eq/eq.hpp"

namespace ui::main_window {
namespace {

using strip_dsp::params::Stage;

// A third client of the engine showing the first strip's EQ page.
connection::LinkOptions g_page_options;
std::optional<connection::Engine> g_page_engine;

vdom::VNode eq_client() {
  using namespace vdom;
  auto& notices = use_context_provider<notices::Notices>([] { return notices::Notices{}; });
  rx::Scope* scope = &component_scope();
  auto& alerts =
      use_context_provider<alert::AlertStore>([scope] { return alert::AlertStore(*scope); });
  const auto engine = connection::use_engine(notices, alerts, g_page_options);
  g_page_engine = engine;
  (void)use_context_provider<connection::Engine>([&] { return engine; });
  const auto& s = engine.state.get();
  if (!s || s->strips.empty()) return el("div");
  return component(stock::eq_page, stock::eq_pageProps{s->strips.front().id});
}

// The first strip as a plain client of the engine sees it, delta by delta. The UI's mirrors
// are read by effects, which run once after a turn and fold deltas that came in together.
class StripWatch {
 public:
  StripWatch() {
    if (!c_.connected() || !c_.line()) return;  // hello
    const auto snap = c_.line(std::chrono::seconds(10));
    if (!snap) return;
    auto m = proto::read_to_ui(*snap);
    if (!m) return;
    if (const auto* s = std::get_if<proto::to_ui::Snapshot>(&*m)) state_ = *s->state;
  }
  bool ready() const { return state_ && !state_->strips.empty(); }
  const proto::Strip& strip() const { return state_->strips.front(); }
  // Applies the deltas that come within `wait`, until `done` holds; the number of them that
  // changed the first strip.
  int changes(std::chrono::milliseconds wait, const std::function<bool()>& done) {
    int n = 0;
    while (!done()) {
      const auto line = c_.delta(wait);
      if (!line) break;
      auto m = proto::read_to_ui(*line);
      const auto* d = m ? std::get_if<proto::to_ui::Delta>(&*m) : nullptr;
      if (!d) continue;
      const proto::Strip before = strip();
      proto::apply(*state_, *d->delta);
      n += !(strip() == before);
    }
    return n;
  }

 private:
  engine::test::LineClient c_{proto::kEnginePort, {.retry = std::chrono::seconds(5)}};
  std::optional<proto::MixerState> state_;
};

class EqOnEngine : public WithEngine {
 protected:
  void TearDown() override {
    page_root_.reset();
    g_page_engine.reset();
    app::console::SENT().clear();
    WithEngine::TearDown();
  }
  const proto::Strip& strip() { return values_->engine.state.peek()->strips.front(); }
  // The number of changes of the first strip the second client's mirror has seen.
  void count_strip_changes() {
    watch_ = std::make_unique<rx::Scope>();
    rx::effect(*watch_, [this] {
      const auto& s = g_second->state.get();
      if (!s || s->strips.empty()) return;
      if (last_ && *last_ == s->strips.front()) return;
      if (last_) ++changes_;
      last_ = s->strips.front();
    });
  }
  void click_pick(shell::FakeShell& shell, std::size_t i) {
    shell.dispatch(shell.query_all(".cv-eq-picks button").at(i), "click");
    loop_.run_for(20ms);
  }
  shell::FakeShell page_shell_;
  std::unique_ptr<vdom::Root> page_root_;
  std::unique_ptr<rx::Scope> watch_;
  std::optional<proto::Strip> last_;
  int changes_ = 0;
};

TEST_F(EqOnEngine, ADragSendsEachSettledStepAndTheEngineFollows) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(one_strip());
  ASSERT_TRUE(second_connected());
  const auto id = strip().id;
  app::console::edit_strip(values_->engine, id, [](proto::Strip& s) { s.section.eq.on = true; });
  ASSERT_TRUE(loop_.run_until([&] { return strip().section.eq.on; }, 5s));
  app::console::SENT().clear();
  values_->settings.edit(id, settings::section::Stage{Stage::Eq});
  loop_.run_for(50ms);
  ASSERT_EQ(shell_.query_all(".cv-eq-picks button").size(), 13u);
  StripWatch watch;
  ASSERT_TRUE(watch.ready());
  ASSERT_TRUE(watch.strip().section.eq.on);

  // Band 4 by the mouse: five moves of 15 px up, each a new 0.1 dB step of the gain.
  const auto handle = shell_.query_all(".cv-plot .cv-handle.coloured").at(3);
  vdom::wire::EventData d;
  d.client_x = 500;
  d.client_y = 300;
  shell_.dispatch(handle, "mousedown", d);
  loop_.run_for(20ms);
  for (int i = 1; i <= 5; ++i) {
    vdom::wire::EventData m;
    m.buttons = 1;
    m.client_x = 500;
    m.client_y = 300 - 15 * i;
    shell_.dispatch(*shell_.query(".cv-drag-overlay"), "mousemove", m);
    loop_.run_for(20ms);
  }
  shell_.dispatch(*shell_.query(".cv-drag-overlay"), "mouseup");
  // 15 px of a 675 px travel over 36 dB: 0.8 dB a move.
  const double want = 0.1 * std::round(10 * 5 * 15 * 36.0 / 675);
  ASSERT_TRUE(loop_.run_until([&] { return strip().section.eq.bands[3].gain_db == want; }, 5s))
      << strip().section.eq.bands[3].gain_db;
  EXPECT_TRUE(strip().section.eq.bands[3].on);
  int changes =
      watch.changes(5s, [&] { return watch.strip().section.eq.bands[3].gain_db == want; });
  changes += watch.changes(300ms, [] { return false; });
  EXPECT_EQ(changes, 5) << "one SetStrip, one delta, per settled step";
  EXPECT_EQ(watch.strip().section.eq.bands[3].gain_db, want);
  EXPECT_TRUE(loop_.run_until(
      [&] { return g_second->state.peek()->strips.front().section.eq.bands[3].gain_db == want; },
      5s));
}

TEST_F(EqOnEngine, TwoPagesWithDifferentPicksDoNotPingPong) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(one_strip());
  ASSERT_TRUE(second_connected());
  const auto id = strip().id;
  app::console::edit_strip(values_->engine, id, [](proto::Strip& s) {
    s.section.eq.on = true;
    s.section.eq.listen = 0;
  });
  ASSERT_TRUE(loop_.run_until([&] { return strip().section.eq.listen.has_value(); }, 5s));
  app::console::SENT().clear();
  values_->settings.edit(id, settings::section::Stage{Stage::Eq});
  g_page_options = connection::LinkOptions{};
  g_page_options.own_mtime = api::client::mtime_of(CV_EXE);
  g_page_options.spawn = [] {};
  page_root_ = std::make_unique<vdom::Root>(vdom::component(eq_client), page_shell_.sink(), &loop_);
  page_shell_.connect(*page_root_);
  page_root_->mount();
  ASSERT_TRUE(loop_.run_until(
      [&] { return page_shell_.query_all(".cv-eq-picks button").size() == 13; }, 20s));
  ASSERT_EQ(shell_.query_all(".cv-eq-picks button").size(), 13u);

  // One page picks band 3, the other band 6: the listen moves to each in turn, then rests.
  click_pick(shell_, 3);
  ASSERT_TRUE(loop_.run_until(
      [&] { return strip().section.eq.listen == std::optional<std::uint8_t>(2); }, 5s));
  click_pick(page_shell_, 6);
  ASSERT_TRUE(loop_.run_until(
      [&] { return strip().section.eq.listen == std::optional<std::uint8_t>(5); }, 5s));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return g_second->state.peek()->strips.front().section.eq.listen ==
               std::optional<std::uint8_t>(5);
      },
      5s));
  count_strip_changes();
  loop_.run_for(2s);
  EXPECT_EQ(changes_, 0) << "no Strip delta after the picks";
  EXPECT_EQ(strip().section.eq.listen, std::optional<std::uint8_t>(5));
}

}  // namespace
}  // namespace ui::main_window
