// Clicks from the X server into the desktop window (WebKitGTK under Xvfb in CTest), made by
// xdotool as a person's mouse makes them: a run of clicks on strip 1's Mute given so many
// milliseconds apart, each of them toggling the strip once the engine, holding its answers
// until the run is over, carries them out; the patch popup's Increment, clicked 0, 50 and
// 150 ms after its count is set to 8 has enabled it; and one click on each of the layer bar's
// view buttons over a console of 64 channels, each taken and its view shown within 2 s of the
// press. The engine is a fake link.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/rt/testing/slowdown.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/desktop/desktop_testing.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/testing/layout_console.hpp"
#include "src/uikit/shell/gtk/gtk_shell.hpp"

namespace ui::desktop {
namespace {

using testing::Probe;
using testing::Script;
using testing::Step;

// The page's client point of the middle of `element` (a page expression), "" while it is not
// laid out.
std::string middle_of(const std::string& element) {
  return "(() => { const e = " + element +
         "; if (!e) return ''; const r = e.getBoundingClientRect(); if (!r.width) return '';"
         " return Math.round(r.x + r.width / 2) + ',' + Math.round(r.y + r.height / 2); })()";
}

// The window is on the screen with the focus, where the X pointer reaches the page.
Step shown(Probe& probe) {
  return {testing::ask_until(probe, "document.hasFocus() && document.visibilityState", "visible"),
          [&probe] { probe.answered = false; }};
}

// Once `element` is laid out, `count` clicks of the X pointer at its middle, `gap_ms` apart.
Step click(Probe& probe, std::string element, int count = 1, int gap_ms = 0) {
  return {[&probe, expr = middle_of(element)] {
            if (probe.answered && probe.answer.find(',') != std::string::npos) return true;
            probe.ask(expr);
            return false;
          },
          [&probe, count, gap_ms] {
            const auto comma = probe.answer.find(',');
            const auto [x, y] =
                testing::screen_point(probe.view, std::stoi(probe.answer.substr(0, comma)),
                                      std::stoi(probe.answer.substr(comma + 1)));
            probe.answered = false;
            testing::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                             " click --repeat " + std::to_string(count) + " --delay " +
                             std::to_string(gap_ms) + " 1");
          }};
}

// A step that waits for the page expression to answer `want`.
Step until(
    Probe& probe, std::string expr, std::string want, std::function<void()> act = [] {}) {
  return {testing::ask_until(probe, std::move(expr), std::move(want)),
          [&probe, act = std::move(act)] {
            probe.answered = false;
            act();
          }};
}

// The role over a fake engine holding `state`; `steps` run once the window is up, then the
// window quits. The root's values reach `values`.
struct Desk {
  std::shared_ptr<connection::testing::FakeTransport> transport =
      std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  proto::MixerState state;
  std::optional<main_window::RootValues> values;
  shell::GtkShell* window = nullptr;
  Probe probe;
  Script script;
  std::string home;

  explicit Desk(proto::MixerState s) : state(std::move(s)) {
    char dir[] = "/tmp/cv-desktop-clicks-XXXXXX";
    if (mkdtemp(dir)) home = dir;
    setenv("HOME", home.c_str(), 1);
  }
  ~Desk() { std::filesystem::remove_all(home); }

  // What the page sent since the last echo, carried out as the engine would.
  std::vector<proto::Command> echo() {
    auto sent = std::exchange(engine->sent, {});
    for (const auto& c : sent) {
      auto o = proto::delta_for(state, c);
      if (!o.has_delta()) continue;
      proto::apply(state, o.delta());
      engine->delta(o.delta());
    }
    return sent;
  }

  int run(std::vector<Step> steps) {
    script.steps = std::move(steps);
    script.steps.push_back({[this] { return window->activate_accel("<Primary>q"); }, [] {}});
    script.steps.push_back(testing::enter_until_quit(window));
    RunOptions o;
    o.link = testing::fake_link(transport);
    o.provide = [this](vdom::Root& root) {
      root.scope().provide(
          main_window::OnRootValues{[this](const main_window::RootValues& v) { values = v; }});
    };
    o.started = [this](shell::GtkShell& w) {
      window = &w;
      probe.view = testing::find_view(w.window());
      if (!probe.view) {
        std::fprintf(stderr, "the window has no web view\n");
        std::_Exit(2);
      }
      engine = transport->accept_next();
      engine->hello(1, 1);
      engine->snapshot(state);
      g_timeout_add(20, Script::tick, &script);
    };
    return testing::run_role(std::move(o));
  }
};

// ---- clicks on Mute, so many milliseconds apart

class DesktopClicks : public ::testing::TestWithParam<int> {};

TEST_P(DesktopClicks, EveryClickOnMuteTogglesTheStrip) {
  if (!g_find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  constexpr int kClicks = 6;
  Desk desk(testing::one_strip_console());
  const std::string mute = "document.querySelector('.cv-mute button')";
  auto mutes = [&] {
    std::vector<bool> out;
    for (const auto& c : desk.engine->sent)
      if (const auto* l = std::get_if<proto::cmd::SetLevels>(&c); l && l->mute)
        out.push_back(*l->mute);
    return out;
  };
  std::vector<proto::Command> carried;
  desk.script.about = [&] { return std::to_string(mutes().size()) + " mutes sent"; };
  const int status = desk.run({
      shown(desk.probe),
      click(desk.probe, mute, kClicks, GetParam()),
      // The engine answers once every click has gone out.
      {[&] { return mutes().size() >= kClicks; }, [&] { carried = desk.echo(); }},
      // The page shows what the engine now holds.
      {[&] {
         const std::string want = desk.state.strips[0].mute ? "true" : "false";
         if (desk.probe.answered && desk.probe.answer == want) return true;
         desk.probe.ask(mute + ".classList.contains('toggled')");
         return false;
       },
       [] {}},
  });
  EXPECT_EQ(status, 0);
  std::vector<bool> sent;
  for (const auto& c : carried)
    if (const auto* l = std::get_if<proto::cmd::SetLevels>(&c); l && l->mute)
      sent.push_back(*l->mute);
  EXPECT_EQ(sent, (std::vector<bool>{true, false, true, false, true, false}))
      << "each click turns the mute the other way";
  EXPECT_FALSE(desk.state.strips[0].mute) << "six clicks leave the strip as it was";
}

INSTANTIATE_TEST_SUITE_P(Apart, DesktopClicks, ::testing::Values(0, 5, 15, 40),
                         [](const auto& param_info) {
                           return std::to_string(param_info.param) + "ms";
                         });

// ---- one click on a button that changes the screen, over a large console

struct FirstClick {
  const char* name;
  std::uint32_t channels;
  // The button (a page expression) and what its press turns true.
  const char* button;
  const char* taken;
};

void PrintTo(const FirstClick& row, std::ostream* os) {
  *os << row.name;
}

class DesktopFirstClicks : public ::testing::TestWithParam<FirstClick> {};

// From the press reaching the window to the view on the page: a press the page takes at once
// shows its view well within this, one it takes seconds late does not.
constexpr auto kPressToView = rt::testing::sanitizer_scaled(std::chrono::milliseconds(2000));

// One press and release of the X pointer on the button, never a second: the page must take it
// and show what it asks for, within kPressToView of the press (counted from there, so a machine
// slow to start the window or build the page fails nothing). What the page saw of the pointer
// is named if it does not.
TEST_P(DesktopFirstClicks, TheFirstClickIsTaken) {
  if (!g_find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto& row = GetParam();
  Desk desk(main_window::testing::layout_state(row.channels));
  const std::string seen =
      "(() => { if (!window.__seen) { window.__seen = []; window.__t0 = performance.now(); "
      "for (const t of ['pointerdown', 'mousedown', 'pointerup', 'click']) addEventListener(t, "
      "(e) => window.__seen.push(t + ' ' + (e.target.title || e.target.textContent || "
      "e.target.tagName).slice(0, 16) + ' @' + Math.round(performance.now() - window.__t0)), "
      "true); } return window.__seen.join(', '); })()";
  desk.script.about = [&] { return "the page saw: " + desk.probe.answer; };
  const std::string taken = std::string("(") + row.taken + ")";
  // When the first press of the X pointer reached the web view, on the UI thread's clock.
  gint64 pressed_us = 0;
  const auto on_press = +[](GtkWidget*, GdkEvent*, gpointer at) -> gboolean {
    auto& us = *static_cast<gint64*>(at);
    if (!us) us = g_get_monotonic_time();
    return FALSE;
  };
  Step press = click(desk.probe, row.button);
  press.act = [&desk, &pressed_us, on_press, act = std::move(press.act)] {
    g_signal_connect(desk.probe.view, "button-press-event", G_CALLBACK(on_press), &pressed_us);
    act();
  };
  const gint64 bound_us = std::chrono::microseconds(kPressToView).count();
  bool shown_view = false;
  gint64 took_us = 0;
  std::string saw;
  EXPECT_EQ(desk.run({
                shown(desk.probe),
                until(desk.probe,
                      "document.querySelectorAll('.cv-console-main .cv-strips > "
                      ".cv-strip:not(.empty)').length + ' ' + " +
                          taken,
                      "16 false"),
                until(desk.probe, "window.__seen = null, " + seen, ""),
                std::move(press),
                // The view, or the bound passed since the press.
                {[&] {
                   shown_view = desk.probe.answered && desk.probe.answer.rfind("true|", 0) == 0;
                   const gint64 since = pressed_us ? g_get_monotonic_time() - pressed_us : 0;
                   if (shown_view || since > bound_us) {
                     took_us = since;
                     saw = desk.probe.answer;
                     return true;
                   }
                   desk.probe.ask(taken + " + '|' + " + seen);
                   return false;
                 },
                 [] {}},
            }),
            0);
  std::fprintf(stderr, "%s: %lld ms from the press: %s\n", row.name,
               static_cast<long long>(took_us / 1000), saw.c_str());
  if (!shown_view)
    ADD_FAILURE() << "no view within " << bound_us / 1000
                  << " ms of the press; the page saw: " << saw;
  else if (!pressed_us)
    ADD_FAILURE() << "the view came with no press on the web view";
  else
    EXPECT_LE(took_us, bound_us) << "the view came " << took_us / 1000
                                 << " ms after the press; the page saw: " << saw;
}

INSTANTIATE_TEST_SUITE_P(
    Views, DesktopFirstClicks,
    ::testing::Values(
        FirstClick{"StockAt64", 64,
                   "document.querySelector('.cv-layer-head button[title=\"Stock strip\"]')",
                   "!!document.querySelector('.cv-console.cv-view-stock')"},
        FirstClick{"LongFadersAt64", 64,
                   "document.querySelector('.cv-layer-head button[title=\"Long faders\"]')",
                   "!!document.querySelector('.cv-console.cv-view-faders')"},
        FirstClick{"OutputsAt64", 64,
                   "document.querySelector('.cv-layer-head button[title=\"Outputs\"]')",
                   "!!document.querySelector('.cv-console.cv-view-outputs')"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the patch popup's Increment right after choosing 8

proto::MixerState desk_64() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev", "Desk 64"};
  s.device_state =
      proto::device_state::Open{.rate = 48000, .inputs = 64, .outputs = 8, .block = 64};
  s.layers = {proto::Layer{"Band", {}}};
  s.layers[0].slots.resize(16);
  for (std::uint32_t id = 1; id <= 3; ++id) {
    proto::Strip strip;
    strip.id = proto::StripId{id};
    strip.name = "Strip " + std::to_string(id);
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back(proto::StripId{id});
    s.layers[0].slots[id - 1] = proto::StripId{id};
  }
  s.next_id = 4;
  s.next_conn = 1;
  return s;
}

// Strip 1's primary slot has a preamp, so with one channel per tap the run's row shows Keep
// Gain where Increment stands with more. The popup opens afresh for each gap (Increment on);
// "8" puts Increment, lit, in Keep Gain's place, and the X pointer presses it that soon after,
// as a person who clicks at once does. Each press must turn it off.
TEST(DesktopPatchClicks, IncrementTakesTheFirstClickAfterEight) {
  if (!g_find_program_in_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  auto state = desk_64();
  state.slot_preamps = {{proto::StripId{1}, proto::InputSlot::Primary, {proto::SavedPreamp{}}}};
  Desk desk(state);
  const std::string head = "[...document.querySelectorAll('.cv-strip-path button')]";
  const auto button = [&](const std::string& text) {
    return head + ".find((b) => b.textContent === '" + text + "')";
  };
  const std::string increment = button("Increment");
  const std::string lit = "(" + increment + "?.className.includes('toggled') ?? 'none')";
  // What the page saw, in ms from the popup's opening: Increment enabled and lit, and the
  // pointer's events, for a failure to tell where a click went.
  const std::string seen =
      "(() => { if (!window.__seen) { window.__seen = []; window.__t0 = performance.now(); "
      "const at = () => ' @' + Math.round(performance.now() - window.__t0); "
      "new MutationObserver(() => { const b = " +
      increment +
      "; if (b && !b.disabled && "
      "b.className.includes('toggled') && !b.__lit) { b.__lit = true; window.__seen.push("
      "'Increment lit' + at()); } }).observe(document.querySelector('.cv-strip-path'), "
      "{attributes: true, childList: true, subtree: true, characterData: true}); "
      "if (!window.__heard) { window.__heard = true; for (const t of ['pointerdown', "
      "'mousedown', 'pointerup', 'click']) addEventListener(t, (e) => window.__seen.push(t + ' ' "
      "+ (e.target.textContent || e.target.tagName).slice(0, 12) + ' detail ' + e.detail + "
      "at()), true); } } return window.__seen.join(', '); })()";
  desk.script.about = [&] { return "the page saw: " + desk.probe.answer; };
  std::vector<Step> steps = {shown(desk.probe)};
  for (const int gap : {0, 50, 150}) {
    // Strip 1's Input section on the Edit screen, its primary slot's popup open or closed.
    const auto open = [&desk](bool on) {
      desk.values->settings.edit(proto::StripId{1}, settings::section::Input{});
      desk.values->input_popups.target.set(
          on ? std::optional{app::strip::Target{
                   app::strip::target::Slot{proto::InputSlot::Primary}}}
             : std::nullopt);
    };
    const std::vector<Step> one = {
        {[&] { return desk.values.has_value() && desk.engine; }, [open] { open(false); }},
        until(desk.probe, "document.querySelector('.cv-patch-browser') ? 'open' : 'closed'",
              "closed", [open] { open(true); }),
        until(desk.probe,
              "document.querySelector('.cv-patch-browser')?.closest('[data-cv-card]')"
              "?.hasAttribute('data-cv-armed') ? 'armed' : ''",
              "armed"),
        until(desk.probe, "window.__seen = null, " + seen, ""),
        until(desk.probe, "(" + button("Keep Gain") + " ? 'keep' : 'none') + ' ' + " + lit,
              "keep none"),
        click(desk.probe, button("8")),
        // Pressed `gap` ms after the test sees the page show Increment enabled and lit (itself
        // some tens of ms after the page does), where the pointer is put.
        {[&] {
           if (desk.probe.answered && desk.probe.answer.rfind("true|", 0) == 0 &&
               desk.probe.answer.find(',') != std::string::npos)
             return true;
           desk.probe.ask("((b) => !!b && !b.disabled && b.className.includes('toggled'))(" +
                          increment + ") + '|' + " + middle_of(increment));
           return false;
         },
         [&desk, gap] {
           const auto& a = desk.probe.answer;
           const auto comma = a.find(',');
           const auto [x, y] = testing::screen_point(
               desk.probe.view, std::stoi(a.substr(5, comma - 5)), std::stoi(a.substr(comma + 1)));
           desk.probe.answered = false;
           testing::xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                            " sleep " + std::to_string(gap / 1000.0) + " mousedown 1 mouseup 1");
         }},
        {[&desk, seen, lit, gap] {
           if (desk.probe.answered && desk.probe.answer.rfind("false|", 0) == 0 &&
               desk.probe.answer.find("click Increment") != std::string::npos) {
             std::fprintf(stderr, "%d ms: %s\n", gap, desk.probe.answer.c_str());
             return true;
           }
           desk.probe.ask(lit + " + '|' + " + seen);
           return false;
         },
         [] {}},
    };
    steps.insert(steps.end(), one.begin(), one.end());
  }
  EXPECT_EQ(desk.run(std::move(steps)), 0);
}

}  // namespace
}  // namespace ui::desktop
