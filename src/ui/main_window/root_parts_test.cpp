// The root's modes, followers and offers on the fake page with a fake engine: what ends a
// spill, a copy or a swap; the page generation; the clock, polling and build questions; the
// benchmark popup; the selection follower; the engine menu's confirmations.
#include "src/ui/main_window/root_parts.hpp"

#include <gtest/gtest.h>

#include "src/ui/main_window/desk_fixture.hpp"

namespace ui::main_window {
namespace {

using namespace std::chrono_literals;
using proto::StripId;

proto::Strip strip(std::uint32_t id) {
  proto::Strip s;
  s.id = StripId{id};
  return s;
}

// Strips 1–4 on layer 0 (slots 0–3), a control strip 9, a send strip 7 of colour 12.
proto::MixerState desk_state() {
  // The order of the strips matters, because later tests reach them by index: strips 1–4 are at
  // 0–3, the control strip 9 at 4 and the send strip 7 last, at 5. A strip added in between would
  // make `strips[4]` and `strips[5]` hit the wrong one.
  proto::MixerState s;
  for (std::uint32_t i = 1; i <= 4; ++i) s.strips.push_back(strip(i));
  auto control = strip(9);
  // An empty group is enough to make this a control strip, and so one that can be spilled;
  // resetting the group later is how a test makes its spill invalid.
  control.group = proto::Group{};
  s.strips.push_back(control);
  auto send = strip(7);
  send.send_of = StripId{1};
  send.color = 12;
  s.strips.push_back(send);
  // Strips 9 and 7 get no slot, so layer 0 holds just the four plain strips. The selection tests
  // rely on that: strip 9 has to be placed on a second layer first, and strip 7 is nowhere on the
  // page.
  proto::Layer layer;
  for (std::uint32_t i = 1; i <= 4; ++i) layer.slots.emplace_back(StripId{i});
  s.layers.push_back(layer);
  s.channel_list = {StripId{1}, StripId{2}, StripId{3}, StripId{4}};
  return s;
}

using Root = Desk;

TEST_F(Root, PageChangesEndTheModesThatPageDoesNotKeep) {
  start_connected(desk_state());
  auto& v = *values;
  // Sets all four modes before a single settle. As the spill starts in that same step, copy and
  // swap are already empty again when this returns, and the caller must set them once more.
  const auto set_modes = [&] {
    v.copy.source.set(std::pair{StripId{1}, proto::StripParts{}});
    v.swap.source.set(std::tuple{StripId{2}, std::uint16_t{0}, std::uint8_t{1}});
    values->modes.spill.set(StripId{9});
    values->modes.strip_send.set(StripId{7});
    settle();
  };
  // A spill that starts ends a pending copy and swap; the spill itself stays.
  v.copy.source.set(std::pair{StripId{1}, proto::StripParts{}});
  // The tuple names strip 2 at layer 0, slot 1, which is where `desk_state` puts it.
  v.swap.source.set(std::tuple{StripId{2}, std::uint16_t{0}, std::uint8_t{1}});
  values->modes.spill.set(StripId{9});
  settle();
  EXPECT_FALSE(v.copy.source.peek());
  EXPECT_FALSE(v.swap.source.peek());
  EXPECT_TRUE(values->modes.spill.peek());

  struct Case {
    settings::View view;
    settings::LayoutTab tab;
    bool copy_kept, swap_kept;
  };
  // From widest to narrowest: Edit keeps both modes, the Strips tab of Layout keeps the copy but
  // not the swap, its Automix tab keeps neither, and Sessions keeps neither. The tab therefore
  // counts as well as the view.
  for (const Case c : {Case{settings::View::Edit, settings::LayoutTab::Strips, true, true},
                       Case{settings::View::Layout, settings::LayoutTab::Strips, true, false},
                       Case{settings::View::Layout, settings::LayoutTab::Automix, false, false},
                       Case{settings::View::Sessions, settings::LayoutTab::Strips, false, false}}) {
    // Each case starts from the console, so that setting `c.view` below is a real page change. The
    // tab is set now, to be in place when the view changes.
    v.settings.field<&settings::Settings::view>().set(settings::View::Console);
    v.settings.field<&settings::Settings::layout_tab>().set(c.tab);
    settle();
    // In the first pass the spill from the block above still holds strip 9. It is cleared and
    // settled so that `set_modes` starts a new spill in each pass alike.
    values->modes.spill.set(std::nullopt);
    settle();
    set_modes();
    // The spill started last ended the copy and swap: put them back for the page change.
    v.copy.source.set(std::pair{StripId{1}, proto::StripParts{}});
    v.swap.source.set(std::tuple{StripId{2}, std::uint16_t{0}, std::uint8_t{1}});
    // The spill is still strip 9 here and has not started anew, so this settle leaves the restored
    // copy and swap alone. What is missing after the next settle was ended by the page change.
    settle();
    v.settings.field<&settings::Settings::view>().set(c.view);
    settle();
    SCOPED_TRACE(static_cast<int>(c.view));
    EXPECT_EQ(v.copy.source.peek().has_value(), c.copy_kept);
    EXPECT_EQ(v.swap.source.peek().has_value(), c.swap_kept);
    EXPECT_FALSE(values->modes.spill.peek()) << "only the console keeps a spill";
    EXPECT_FALSE(values->modes.strip_send.peek());
  }
  // Back to the console: nothing more ends.
  v.copy.source.set(std::pair{StripId{1}, proto::StripParts{}});
  // The loop left the view at Sessions, a page that does not keep a copy. The copy set there still
  // survives, since it is the arrival on a page that ends modes, and the console keeps this one.
  v.settings.field<&settings::Settings::view>().set(settings::View::Console);
  settle();
  EXPECT_TRUE(v.copy.source.peek());
}

TEST_F(Root, ThePageSwitchPutsTheScreensBetweenTheLayerBarAndTheSideBar) {
  start_connected(desk_state());
  // Lists the classes of the direct children of `.cv-main` in document order. A child without a
  // class appears as "?", so an unexpected node fails the comparison instead of going unnoticed.
  const auto main_children = [&] {
    std::vector<std::string> out;
    for (auto id : shell.children(*shell.query(".cv-main")))
      for (auto c : shell.children(id)) out.push_back(shell.attribute(c, "class").value_or("?"));
    return out;
  };
  EXPECT_TRUE(shell.query(".cv-page .cv-console .cv-console-main")) << "the console page itself";
  values->settings.field<&settings::Settings::view>().set(settings::View::Sessions);
  settle();
  EXPECT_EQ(main_children(), (std::vector<std::string>{"cv-layers", "cv-screen", "cv-side"}));
  // Remembers the node itself, not its class. Comparing it after the next switch shows that the
  // first child of the console was kept, where a class check would also pass for a rebuilt one.
  const auto bar = shell.children(*shell.query(".cv-console")).front();
  values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  settle();
  EXPECT_EQ(main_children(), (std::vector<std::string>{"cv-layers", "cv-screen", "cv-side"}));
  EXPECT_EQ(shell.children(*shell.query(".cv-console")).front(), bar)
      << "only the middle is replaced";
}

TEST_F(Root, AnotherSectionEndsTheAllFadersView) {
  start_connected(desk_state());
  values->modes.all_faders.set(true);
  settle();
  // A page is the pair of view and section, so a new layer leaves it as it was and the view of all
  // faders stays on.
  values->settings.field<&settings::Settings::layer>().set(1);  // not a page change
  settle();
  EXPECT_TRUE(values->modes.all_faders.peek());
  // The view stays the same and the section alone changes, which already makes a different page.
  values->settings.field<&settings::Settings::section>().set(settings::section::Output{});
  settle();
  EXPECT_FALSE(values->modes.all_faders.peek());
}

TEST_F(Root, ASessionLoadEndsEveryTransientModeOnceAndStateChangesEndWhatNoLongerFits) {
  start_connected(desk_state());
  auto& v = *values;
  // Every mode set here fits the first state: strip 2 is at layer 0, slot 1, and strips 1, 3 and 7
  // exist. Whatever ends later is therefore ended by a pushed state.
  v.swap.source.set(std::tuple{StripId{2}, std::uint16_t{0}, std::uint8_t{1}});
  v.copy.source.set(std::pair{StripId{3}, proto::StripParts{}});
  values->modes.strip_send.set(StripId{7});
  v.layout.moving.set(std::vector<StripId>{StripId{1}});
  v.layout.pending_pair.set(std::pair{StripId{1}, StripId{2}});
  v.soft_controls.held.set({soft::Held{proto::Place{}, proto::Target{}, true, 4}});
  values->modes.all_faders.set(true);
  settle();

  // The swap's strip moves to another slot; the copy's strip is deleted.
  auto s = desk_state();
  // The slots become 1, 3, 2, 4. Strip 2 is now at slot 2 while the swap remembers slot 1, so the
  // swap no longer fits. Strip 3 keeps a slot but is erased from `strips`, and that is enough to
  // end its copy.
  std::swap(s.layers[0].slots[1], s.layers[0].slots[2]);
  std::erase_if(s.strips, [](const proto::Strip& x) { return x.id == StripId{3}; });
  push(s);
  EXPECT_FALSE(v.swap.source.peek());
  EXPECT_FALSE(v.copy.source.peek());
  EXPECT_TRUE(values->modes.strip_send.peek()) << "the send strip is still there";
  EXPECT_TRUE(values->modes.all_faders.peek()) << "no load: the view stays";

  // A load starts: everything ends, once; the spill directly.
  v.copy.source.set(std::pair{StripId{1}, proto::StripParts{}});
  values->modes.spill.set(StripId{9});
  settle();
  s = desk_state();
  // The step from not loading to loading is what clears the modes, whether or not they still fit
  // the new state.
  s.session.loading = true;
  push(s);
  EXPECT_FALSE(v.copy.source.peek());
  EXPECT_FALSE(values->modes.spill.peek());
  EXPECT_FALSE(values->modes.strip_send.peek());
  EXPECT_FALSE(v.layout.moving.peek());
  EXPECT_FALSE(v.layout.pending_pair.peek());
  EXPECT_TRUE(v.soft_controls.held.peek().empty());
  EXPECT_FALSE(values->modes.all_faders.peek());
  // While it goes on, a mode started again stays while it fits.
  v.copy.source.set(std::pair{StripId{1}, proto::StripParts{}});
  settle();
  // The same state again, with loading still true, is no new start of a load. The copy is then
  // judged by fit alone, and strip 1 exists.
  push(s);
  EXPECT_TRUE(v.copy.source.peek());

  // A spilled strip that is no longer a control strip ends the spill and keeps the selection.
  s.session.loading = false;
  push(s);
  // Selects strip 2 together with its slot, layer 0 and index 1, so that the end of the spill has
  // a remembered slot to drop.
  v.settings.select_at(StripId{2}, 0, 1);
  values->modes.spill.set(StripId{9});
  settle();
  // Index 4 is strip 9. It stays in the list and loses just its group, so the spill ends because
  // of what the strip is, not because it is gone.
  s.strips[4].group.reset();
  push(s);
  EXPECT_FALSE(values->modes.spill.peek());
  EXPECT_EQ(v.settings.field<&settings::Settings::selected_strip>().peek(), StripId{2});
  // Ending the spill selects the strip again by its id alone, which forgets the slot.
  EXPECT_FALSE(v.settings.field<&settings::Settings::selected_slot>().peek());
}

TEST_F(Root, TheRootClassCarriesTheSendStripsGroupColour) {
  start_connected(desk_state());
  // Reads the class of the first node under the document's root; a missing attribute reads as an
  // empty string.
  const auto cls = [&] { return shell.attribute(shell.children(0).front(), "class").value_or(""); };
  EXPECT_EQ(cls(), "cv-container");
  values->modes.strip_send.set(StripId{7});
  settle();
  EXPECT_EQ(cls(), "cv-container cv-mix-on group-color-12");
  auto s = desk_state();
  // Colour 0 is a real colour and must give a class of its own. A test for "non-zero" in place of
  // "has a value" would lose it.
  s.strips[5].color = 0;
  push(s);
  EXPECT_EQ(cls(), "cv-container cv-mix-on group-color-0");
  // The send strip is still shown but has no colour: the outer optional is set and the inner one
  // empty. That gives `cv-mix-on` without a colour class, unlike having no send strip, which drops
  // both.
  s.strips[5].color.reset();
  push(s);
  EXPECT_EQ(cls(), "cv-container cv-mix-on");
  // The send strip gone: the view ends, and with it the class.
  s.strips.pop_back();
  push(s);
  EXPECT_EQ(cls(), "cv-container");
}

TEST_F(Root, AReloadedPageGetsItsGenerationOnceAndTheKeyboardRequestGoes) {
  start();
  shell.ready(1);  // the first page attaching is not a recovery
  settle();
  EXPECT_EQ(logged("webview recovered"), 0u);
  // The request belongs to a field of the page that is about to die, so it must not outlive that
  // page.
  values->keyboard.set(touch::KbRequest{"kb-3", "x"});
  settle();
  // The page's process dies: the window shows nothing until the reloaded page attaches.
  window->crash();
  settle();
  EXPECT_FALSE(shell.query(".cv-container"));
  window->is_recovering = false;  // the reloaded page attaches with the next generation
  shell.reload();
  settle();
  // The first page attached as generation 1, so the reloaded one is 2. The log count going from 0
  // to 1 shows that the new generation is handled once, although the tree is rendered afresh.
  EXPECT_EQ(shell.generation(), 2u);
  EXPECT_TRUE(shell.query(".cv-container .cv-top")) << "the whole tree again";
  EXPECT_EQ(logged("webview recovered"), 1u);
  EXPECT_FALSE(values->keyboard.peek());
  // The class of the body is set by a script and is not part of the rendered tree, so the new page
  // needs it again. The comparison is exact, including the space after "dark".
  EXPECT_EQ(body_class_script(), "document.body.className = \"dark \";");
}

TEST_F(Root, EndSpillClearsTheSpillAndSelectsTheSelectedStripAgain) {
  // This test needs no window: a bare store whose save callback records every write lets it count
  // the writes that `end_spill` makes.
  std::vector<settings::Settings> saves;
  settings::SettingsStore store({}, [&](const settings::Settings& s) { saves.push_back(s); });
  const app::console::Modes modes;
  end_spill(store, modes);
  EXPECT_TRUE(saves.empty()) << "no spill: nothing written";
  store.select_at(StripId{5}, 2, 3);
  // Drops anything written by `select_at`, so the single save counted below belongs to
  // `end_spill`.
  saves.clear();
  modes.spill.set(StripId{9});
  end_spill(store, modes);
  EXPECT_FALSE(modes.spill.peek());
  // One write carries the whole result: strip 5 is still selected, and its slot, layer 2 and index
  // 3, is gone.
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].selected_strip, StripId{5});
  EXPECT_FALSE(saves[0].selected_slot);
}

TEST_F(Root, TheClockQuestionComesOncePerReturnAndSwitchesBackOnlyToTheSameDevice) {
  auto s = desk_state();
  // The chosen device is usb-1 while "builtin" holds the clock, so the state of usb-1 is looked up
  // by id among the secondary states. It starts as lost, and there is nothing to offer yet.
  s.device = proto::DeviceInfo{"usb-1", "Desk"};
  s.acting_master = "builtin";
  s.secondary_states.push_back({"usb-1", proto::device_state::Lost{"gone"}});
  start_connected(s);
  EXPECT_FALSE(shown_alert());
  // Going from lost to open turns the returned device from none to usb-1, and that change raises
  // the question.
  s.secondary_states[0].state = proto::device_state::Open{48000, 2, 2, 64};
  push(s);
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Desk is back");
  EXPECT_EQ(shown_alert()->yes, "Stay");
  // Yes is labelled "Stay" and leaves the clock where it is; No is the answer that switches back.
  // Swapping the two labels without their handling would reverse the choice.
  answer(alert::AlertResult::Yes);
  push(s);
  EXPECT_FALSE(shown_alert()) << "asked once while it stays usable";

  // Lost and back again: asked again; the answer after it was lost once more sends nothing.
  s.secondary_states[0].state = proto::device_state::Lost{"gone"};
  push(s);
  s.secondary_states[0].state = proto::device_state::Open{48000, 2, 2, 64};
  push(s);
  ASSERT_TRUE(shown_alert());
  // The device is lost while its question is still up, so the answer that follows has no usable
  // device to switch to.
  s.secondary_states[0].state = proto::device_state::Lost{"gone"};
  push(s);
  answer(alert::AlertResult::No);
  for (const auto& c : engine_conn->sent)
    EXPECT_FALSE(std::holds_alternative<proto::cmd::SelectDevice>(c));

  s.secondary_states[0].state = proto::device_state::Open{48000, 2, 2, 64};
  push(s);
  answer(alert::AlertResult::No);
  loop.advance(10ms);
  settle();
  bool sent = false;
  // Compares the whole device, id and name, so a switch to some other device would not count.
  for (const auto& c : engine_conn->sent)
    if (const auto* sel = std::get_if<proto::cmd::SelectDevice>(&c))
      sent |= sel->device == proto::DeviceInfo{"usb-1", "Desk"};
  EXPECT_TRUE(sent);
}

TEST_F(Root, TheClockDeviceNamedAsActingMasterIsJudgedByItsOwnState) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"a", "A"};
  s.acting_master = "a";
  // The chosen device is itself the acting master, and `secondary_states` is empty. Its state must
  // then come from `device_state`: open gives the device, closed gives none.
  s.device_state = proto::device_state::Open{48000, 2, 2, 64};
  EXPECT_EQ(returned_clock_device(s), s.device);
  s.device_state = proto::device_state::Closed{};
  EXPECT_FALSE(returned_clock_device(s));
  // The device is open again here, so the missing acting master is the sole reason for getting
  // none.
  s.acting_master.reset();
  s.device_state = proto::device_state::Open{48000, 2, 2, 64};
  EXPECT_FALSE(returned_clock_device(s)) << "nobody holds the clock in its place";
}

TEST_F(Root, ThePollingQuestionWaitsForThePermissionsAndIsAskedOncePerWindow) {
  proto::MixerState s;
  s.network.rxpoll = proto::RxPoll::On;
  s.network.ifaces = {{"en0", proto::Ipv4::of(10, 0, 0, 2)}, {"en1", proto::Ipv4::of(10, 0, 1, 2)}};
  // Both adapters are listed for polling, so the endpoint decides: its address is that of en1, and
  // en1 is the result even though en0 comes first.
  s.network.rxpoll_ifaces = {"en0", "en1"};
  s.endpoints.emplace_back();
  s.endpoints[0].iface = proto::Ipv4::of(10, 0, 1, 2);
  EXPECT_EQ(polling_adapter(s), "en1");
  // Everything else still matches in these copies, so polling must be known to be on. An unknown
  // state raises no question either.
  for (auto other : {proto::RxPoll::Unknown, proto::RxPoll::OffUntilReboot, proto::RxPoll::Off}) {
    auto t = s;
    t.network.rxpoll = other;
    EXPECT_FALSE(polling_adapter(t));
  }

  // Must be set before the window starts, so that its first look at the permissions finds them
  // missing.
  platform_rec.trusted = false;
  start_connected(s);
  EXPECT_FALSE(shown_alert()) << "not before the permissions are granted";
  EXPECT_TRUE(shell.query(".cv-permissions"));
  EXPECT_FALSE(shell.query(".cv-page")) << "the page slot is empty meanwhile";
  EXPECT_TRUE(shell.query(".cv-top"));
  platform_rec.trusted = true;
  // The flag is a plain field that notifies nobody, so the loop's clock has to move on before the
  // window sees the grant.
  loop.advance(2s);
  settle();
  EXPECT_FALSE(shell.query(".cv-permissions"));
  EXPECT_TRUE(shell.query(".cv-page"));
  ASSERT_TRUE(shown_alert());
  // The spaces and the comma pin the adapter's name as a whole word in the text; it must be the
  // one `polling_adapter` picks.
  EXPECT_NE(shown_alert()->content->find(" on en1, "), std::string::npos);
  EXPECT_EQ(shown_alert()->yes, "Turn Off\u2026");
  answer(alert::AlertResult::No);
  push(s);
  EXPECT_FALSE(shown_alert()) << "\"Not Now\" is the answer for this window";
}

TEST_F(Root, ABuildMismatchIsToldOncePerEngineProcessAndAnOlderEngineCanBeRestarted) {
  start_connected(desk_state(), 77, /*engine mtime*/ 0);  // older than this window's 1
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "The engine is an older build");
  EXPECT_EQ(shown_alert()->no, "Restart engine");
  answer(alert::AlertResult::No);
  // No is the restart button here. It sets both flags: `stopping` brings up the overlay, and
  // `restarting` tells this from a plain stop.
  EXPECT_TRUE(values->engine.stopping.peek());
  EXPECT_TRUE(values->engine.restarting.peek());
  // The link moving on ends the stopping overlay; a new snapshot while connected does not.
  values->engine.link.set(connection::link::Connecting{});
  settle();
  EXPECT_FALSE(values->engine.stopping.peek());
  values->engine.stopping.set(true);
  values->engine.link.set(connection::link::Connected{77, true, false});
  settle();
  EXPECT_FALSE(shown_alert()) << "the same engine process is told once";
  // The link goes from connected to connected, so its kind does not change and the overlay must
  // stay.
  values->engine.stopping.set(true);
  values->engine.link.set(connection::link::Connected{77, true, false});
  settle();
  EXPECT_TRUE(values->engine.stopping.peek());

  // The first flag says that the builds differ and the second that the engine is the newer one:
  // true and false for 77 meant an older engine, true and true here means an older window. The new
  // process 78 makes it worth telling again.
  values->engine.link.set(connection::link::Connected{78, true, true});
  settle();
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "This window is an older build");
  // Restarting the engine would not help a window that is itself the older one, so there is no
  // second button.
  EXPECT_FALSE(shown_alert()->no);
  answer(alert::AlertResult::Yes);
  // 79 is a process not seen before, so the silence comes from the equal builds and not from
  // having been told already.
  values->engine.link.set(connection::link::Connected{79, false, false});
  settle();
  EXPECT_FALSE(shown_alert()) << "the same build raises nothing";
}

TEST_F(Root, ARunThatEndsWithANewResultOpensTheBenchmarkPopupOnce) {
  // A result stamped 100 exists before the first run. It must not open the popup by itself; it is
  // what the end of a run is compared with.
  auto s = desk_state();
  s.benchmark.result = proto::BenchResult{};
  s.benchmark.result->at = 100;
  start_connected(s);
  s.benchmark.run = proto::BenchRun{};
  push(s);
  ASSERT_TRUE(shell.query(".cv-strip-title"));
  EXPECT_EQ(shell.text(*shell.query(".cv-strip-title")),
            "Keeping your session, silencing the outputs");
  // The run ends with the stamp still at 100, the same as at its start, so it brought no new
  // result.
  s.benchmark.run.reset();
  push(s);
  EXPECT_FALSE(values->bench_setup.open.peek()) << "no new result";
  s.benchmark.run = proto::BenchRun{};
  push(s);
  s.benchmark.run.reset();
  // The new stamp arrives in the same push that ends the run: 100 at the start against 200 at the
  // end opens the popup.
  s.benchmark.result->at = 200;
  push(s);
  EXPECT_TRUE(values->bench_setup.open.peek());
  ASSERT_TRUE(shell.query(".cv-strip-title"));
  EXPECT_EQ(shell.text(*shell.query(".cv-strip-title")), "Benchmark");
  for (auto b : shell.query_all(".cv-strip-browser button"))
    if (shell.text(b) == "Start") {
      EXPECT_FALSE(shell.attribute(b, "disabled")) << "connected";
    }
}

TEST_F(Root, SelectingAStripOnAnotherLayerShowsThatLayerAndItsHalf) {
  auto s = desk_state();
  proto::Layer second;
  second.slots.resize(12);
  // Slot 10 is past the first eight, so with eight faders it lies in the second half, and it is
  // still within the 16 slots that are searched.
  second.slots[10] = StripId{9};
  s.layers.push_back(second);
  start_connected(s);
  auto& st = values->settings;
  st.field<&settings::Settings::eight_faders>().set(true);
  // Selecting by id alone leaves no slot, so the follower has to search the layers. It finds strip
  // 9 on layer 1 and moves there from layer 0.
  st.select_strip(StripId{9});
  settle();
  EXPECT_EQ(st.field<&settings::Settings::layer>().peek(), 1);
  EXPECT_EQ(st.field<&settings::Settings::half>().peek(), settings::Strips::Last8);
  // A remembered slot on the current layer decides; no search.
  st.select_at(StripId{2}, 1, 3);
  settle();
  EXPECT_EQ(st.field<&settings::Settings::layer>().peek(), 1);
  // Slot 3 is below 8, which means the first half. Strip 2 really sits on layer 0, and slot 3 of
  // this layer is empty, yet the remembered place wins.
  EXPECT_EQ(st.field<&settings::Settings::half>().peek(), settings::Strips::First8);
  // No layer holds it within its first 16 slots: nothing moves.
  st.select_strip(StripId{42});
  settle();
  EXPECT_EQ(st.field<&settings::Settings::layer>().peek(), 1);
}

TEST_F(Root, ArrowKeysMoveTheSelectionAlongTheFilledSlotsWithoutWrapping) {
  auto s = desk_state();
  s.layers[0].slots.insert(s.layers[0].slots.begin() + 1, std::nullopt);  // 1, _, 2, 3, 4
  start_connected(s);
  find_window_channel();
  auto& st = values->settings;
  const auto selected = [&] { return st.field<&settings::Settings::selected_strip>().peek(); };
  key("ArrowRight");
  EXPECT_EQ(selected(), StripId{1}) << "none selected: the first strip of the page";
  key("ArrowRight");
  EXPECT_EQ(selected(), StripId{2});
  // Slot 1 is empty and is skipped, so one step leads from slot 0 to slot 2 of layer 0.
  EXPECT_EQ(st.field<&settings::Settings::selected_slot>().peek(),
            (std::pair<std::uint16_t, std::uint64_t>{0, 2}));
  key("ArrowLeft");
  // The first press goes back from slot 2 to slot 0; this second one finds no strip further left
  // and changes nothing.
  key("ArrowLeft");
  EXPECT_EQ(selected(), StripId{1}) << "no wrap at the first";
  key("ArrowRight", false, true);
  EXPECT_EQ(selected(), StripId{1}) << "in a field";
  values->copy.source.set(std::pair{StripId{1}, proto::StripParts{}});
  key("ArrowRight");
  EXPECT_EQ(selected(), StripId{1}) << "in copy mode";
  values->copy.source.set(std::nullopt);
  st.select_strip(StripId{7});  // a send strip
  // Strip 7 has no slot on this page, but the rule that picks the first strip must not apply to
  // it: a selected send strip gives no neighbour at all.
  key("ArrowRight");
  EXPECT_EQ(selected(), StripId{7});
}

TEST_F(Root, TheEngineMenuAsksBeforeRestartingOrStoppingAndNothingRunsWhileBlocked) {
  start_connected(desk_state());
  window->menu_handler("engine_restart");
  settle();
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Restart the engine?");
  EXPECT_EQ(shown_alert()->yes, "Restart");
  EXPECT_TRUE(shown_alert()->cancel);
  // Asking alone must not touch the engine; the flags change after Yes.
  EXPECT_FALSE(values->engine.stopping.peek());
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(values->engine.stopping.peek());
  EXPECT_TRUE(values->engine.restarting.peek());

  // Cleared by hand, so that the next menu item meets a window that is not in the middle of
  // stopping.
  values->engine.stopping.set(false);
  window->menu_handler("engine_stop");
  settle();
  EXPECT_EQ(shown_alert()->title, "Stop the engine?");
  answer(alert::AlertResult::Cancel);
  EXPECT_FALSE(values->engine.stopping.peek()) << "cancel does nothing";

  // A benchmark running: every item is dropped, Quit included.
  auto s = desk_state();
  s.benchmark.run = proto::BenchRun{};
  push(s);
  window->menu_handler("app_quit");
  window->menu_handler("engine_stop");
  settle();
  EXPECT_EQ(window->close_requests, 0);
  // The stop question was cancelled above, so no alert was left over; an alert now could only come
  // from the dropped items.
  EXPECT_FALSE(shown_alert());
}

TEST_F(Root, StartEngineIsGreyedOutWhileTheEngineRuns) {
  // The connection is accepted but no greeting has been sent, so the window is not connected yet
  // and the item stays enabled.
  engine_conn = transport->accept_next();
  start();
  EXPECT_FALSE(window->menu_disabled.contains("engine_start")) << "not running yet";
  // The second value equals the window's own build stamp, 1, so no question about differing builds
  // gets in the way.
  engine_conn->hello(77, 1);
  engine_conn->snapshot(desk_state());
  settle();
  // Compares the whole set, so the test also fails if another item gets disabled along with this
  // one.
  EXPECT_EQ(window->menu_disabled, (std::set<std::string>{"engine_start"}));
  engine_conn->hang_up();
  settle();
  loop.advance(1s);
  settle();
  EXPECT_FALSE(std::holds_alternative<connection::link::Connected>(values->engine.link.peek()));
  EXPECT_TRUE(window->menu_disabled.empty()) << "the link is gone: the engine may be started";
  (void)values->engine.stop_and_wait();
  loop.advance(1s);
  settle();
  // Stopped on purpose is a separate link state from a lost connection, and the item must be
  // enabled in both.
  ASSERT_TRUE(std::holds_alternative<connection::link::Stopped>(values->engine.link.peek()));
  EXPECT_TRUE(window->menu_disabled.empty()) << "stopped";
}

}  // namespace
}  // namespace ui::main_window
