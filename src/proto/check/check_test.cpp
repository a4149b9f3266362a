/*
 * Runs commands against hand-built console states and checks what comes back as text: "nothing",
 * "refused: " with a reason, or the JSON of the delta. The table-driven tests send each row to the
 * same unmodified state through delta_for, so a row never depends on the rows before it. Other
 * tests call the refusal and look-up helpers directly, without a command. The gang tests also look
 * inside the delta, because one strip edit can come back as a batch for several strips. The last
 * test goes through run_command, which writes an accepted delta into the state it is given.
 */
#include "src/proto/check/check.hpp"

#include <gtest/gtest.h>

#include "src/proto/check/check_control.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace check_test {

using namespace check_testing;

// Four layers; strip 1 on layer 0 slot 0 and strip 3 on layer 3 slot 0; strip 2 is a send
// strip; slot 5 is locked.
MixerState console() {
  // A fresh state has one layer, so the resize adds layers 1 to 3 with no strips on them.
  MixerState s = fresh();
  s.layers.resize(4);
  // The slot lists may be shorter than the 16 slots of a layer. A slot past the end counts as
  // empty, so clearing slot 7 of layer 1 later yields "nothing".
  s.layers[0].slots = {StripId{1}};
  s.layers[3].slots = {StripId{3}};
  Strip send = strip(2);
  send.send_of = StripId{1};
  s.strips = {strip(1), send, strip(3)};
  s.locked_slots = {5};
  return s;
}

// Requests that leave the console state alone pass as "nothing". Pause is refused while playback
// has no take, whereas Seek passes once a take is set.
TEST(CheckTest, EngineRequestsAndThePlayer) {
  const MixerState empty;
  EXPECT_EQ(text(delta_for(empty, cmd::WatchMeters{})), "nothing");
  EXPECT_EQ(text(delta_for(empty, cmd::Shutdown{})), "nothing");
  EXPECT_EQ(text(delta_for(empty, cmd::Pause{})), "refused: nothing is playing");
  MixerState playing;
  playing.playback.take = "Show/1";
  EXPECT_EQ(text(delta_for(playing, cmd::Seek{})), "nothing");
}

// 4294967287 is the highest next_id that still lets a strip be added; one more and the ids count
// as used up.
TEST(CheckTest, AddingStripsChecksTheCountBeforeTheIds) {
  MixerState s;
  s.next_id = 4294967287u;
  EXPECT_EQ(add_strip_refusal(s), std::nullopt);
  s.next_id = 4294967288u;
  EXPECT_EQ(add_strip_refusal(s), "no more strip ids in this session");
  // next_id still has its refused value here, so both refusals apply. Getting the "full" message
  // shows that the strip count is looked at first.
  s.strips.resize(2048);
  EXPECT_EQ(add_strip_refusal(s), "The console is full: 2048 strips");
}

TEST(CheckTest, SlotAndLayerCommands) {
  const MixerState s = console();
  // Arguments are layer, slot and strip id, all counted from 0 except the id; no id means the slot
  // is to be emptied.
  const auto slot = [](std::uint16_t l, std::uint8_t n, std::optional<std::uint32_t> id) {
    return cmd::SetSlot{l, n, id ? std::optional<StripId>{StripId{*id}} : std::nullopt};
  };
  struct Case {
    Command command;
    std::string want;
  };
  // LockSlot takes the slot first, then the layer whose strip it keeps. Locking slot 0 from layer
  // 3 therefore writes strip 3 into layer 0 and locks 0 beside 5, while locking it from layer 0
  // needs no slot write. SetLockedSlots drops 20 as out of range, removes the repeated 3 and
  // sorts, giving [1,3]. InsertLayer appends at index 4, names and fills the layer there, and
  // moves it last; the second strip 1 in its list gets no slot. With four layers, position 4 is
  // still valid for an insert but not for a move.
  const std::vector<Case> cases = {
      {slot(0, 16, 1), "refused: no such layer slot"},
      {slot(4, 0, 1), "refused: no such layer slot"},
      {slot(0, 1, 9), "refused: that strip no longer exists"},
      {slot(0, 1, 2), "refused: send strips live in their channel's Outputs"},
      {slot(0, 0, 1), "nothing"},
      {slot(1, 7, std::nullopt), "nothing"},
      {slot(1, 7, 3), R"({"Slot":{"layer":1,"slot":7,"strip":3}})"},
      {cmd::LockSlot{0, 3},
       R"({"Batch":[{"Slot":{"layer":0,"slot":0,"strip":3}},{"LockedSlots":[0,5]}]})"},
      {cmd::LockSlot{0, 0}, R"({"Batch":[{"LockedSlots":[0,5]}]})"},
      {cmd::LockSlot{5, 3}, "nothing"},
      {cmd::LockSlot{16, 0}, "refused: no such layer slot"},
      {cmd::UnlockSlot{5}, R"({"LockedSlots":[]})"},
      {cmd::UnlockSlot{6}, "nothing"},
      {cmd::SetLockedSlots{{3, 20, 1, 3}}, R"({"LockedSlots":[1,3]})"},
      {cmd::SetLockedSlots{{5, 5}}, "nothing"},
      {cmd::AddLayer{}, R"("LayerAdded")"},
      {cmd::InsertLayer{0, "Drums", {StripId{1}, std::nullopt, StripId{3}, {}, {}, StripId{1}}},
       R"({"Batch":["LayerAdded",{"LayerRenamed":{"layer":4,"name":"Drums"}},)"
       R"({"Slot":{"layer":4,"slot":0,"strip":1}},{"Slot":{"layer":4,"slot":2,"strip":3}},)"
       R"({"LayerMoved":{"from":4,"to":0}}]})"},
      {cmd::InsertLayer{4, "", {}}, R"({"Batch":["LayerAdded"]})"},
      {cmd::InsertLayer{5, "", {}}, "refused: no such layer"},
      {cmd::InsertLayer{0, "", std::vector<std::optional<StripId>>(17)},
       "refused: a layer holds 16 strips"},
      {cmd::InsertLayer{0, "", {StripId{2}}},
       "refused: send strips live in their channel's Outputs"},
      {cmd::RenameLayer{1, std::string(70, 'x')},
       R"({"LayerRenamed":{"layer":1,"name":")" + std::string(64, 'x') + R"("}})"},
      {cmd::RenameLayer{1, ""}, "nothing"},
      {cmd::RenameLayer{9, "x"}, "nothing"},
      {cmd::RemoveLayer{9}, "nothing"},
      {cmd::RemoveLayer{2}, R"({"LayerRemoved":2})"},
      {cmd::MoveLayer{0, 4}, "refused: no such layer"},
      {cmd::MoveLayer{2, 2}, "nothing"},
      {cmd::MoveLayer{3, 0}, R"({"LayerMoved":{"from":3,"to":0}})"},
  };
  // The command is printed on failure, since the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(text(delta_for(s, c.command)), c.want) << json(c.command);

  // A console keeps at least one layer, so removal needs a state with a single layer to be
  // refused.
  MixerState one = fresh();
  EXPECT_EQ(text(delta_for(one, cmd::RemoveLayer{0})), "refused: the last layer stays");
  MixerState wide = fresh();
  wide.layers[0].name = "\xE6\xBC\xA2";
  std::string kanji;
  // Each character takes three bytes in UTF-8, so the name is 70 characters but 210 bytes long.
  for (int i = 0; i < 70; ++i) kanji += "\xE6\xBC\xA2";
  const Outcome cut = delta_for(wide, cmd::RenameLayer{0, kanji});
  // The limit of 64 counts characters, which leaves 192 bytes. A cut at 64 bytes would end inside
  // the 22nd character, as 21 characters fill 63.
  EXPECT_EQ(std::get<delta::LayerRenamed>(cut.delta()).name.size(), 64u * 3) << "characters";

  // Layer indexes are 16-bit: the 65536th layer is the last one either command adds.
  MixerState many = fresh();
  // With 65535 layers the added one gets index 65535, the largest a 16-bit value holds.
  many.layers.resize(65535);
  EXPECT_EQ(text(delta_for(many, cmd::AddLayer{})), R"("LayerAdded")");
  // Only the first 23 characters are compared, up to the comma after "LayerAdded". That is enough
  // to show that the insert passes and that more deltas follow the add.
  EXPECT_EQ(text(delta_for(many, cmd::InsertLayer{0, "", {}})).substr(0, 23),
            R"({"Batch":["LayerAdded",)");
  // One more layer would need index 65536, which no longer fits in 16 bits, so both commands must
  // refuse.
  many.layers.resize(65536);
  for (const Command& c : {Command{cmd::AddLayer{}}, Command{cmd::InsertLayer{0, "", {}}}})
    EXPECT_EQ(text(delta_for(many, c)), "refused: a console holds at most 65536 layers");
}

TEST(CheckTest, ConsoleSettings) {
  MixerState s = fresh();
  s.strips = {strip(1)};
  // Soft control 3 is already bound, which lets the table tell clearing a bound control from
  // clearing an unbound one.
  s.controls = {Control{place::Soft{3}, target::MuteAll{}}};
  struct Case {
    Command command;
    std::string want;
  };
  const Control mute{place::Soft{0}, target::Mute{who::Strip{StripId{1}}}};
  // Tempo is held to 30 to 300, so 20 becomes 30 and 1000 becomes 300, but NaN is refused. In
  // SetControl the place given first wins over the place inside the control: Soft 3 with a control
  // marked Push 9 equals the existing binding and yields "nothing", and a fader marked Soft 0 is
  // refused because it is being put on Push 3.
  const std::vector<Case> cases = {
      {cmd::SetInputSlot{InputSlot::Primary}, R"({"InputSlot":"Primary"})"},
      {cmd::SetTempo{20.0f}, R"({"Tempo":30.0})"},
      {cmd::SetTempo{1000.0f}, R"({"Tempo":300.0})"},
      {cmd::SetTempo{120.0f}, "nothing"},
      {cmd::SetTempo{std::nanf("")}, "refused: tempo is not a number"},
      {cmd::SetMuteAll{false}, "nothing"},
      {cmd::SetMuteAll{true}, R"({"MuteAll":true})"},
      {cmd::SetControl{place::Soft{16}, std::nullopt}, "refused: There's no such soft control"},
      {cmd::SetControl{place::Soft{4}, std::nullopt}, "nothing"},
      {cmd::SetControl{place::Soft{3}, std::nullopt}, R"({"Controls":[]})"},
      {cmd::SetControl{place::Soft{3}, Control{place::Push{9}, target::MuteAll{}}}, "nothing"},
      {cmd::SetControl{place::Push{3}, Control{place::Soft{0}, target::Fader{}}},
       "refused: A button takes a switch or an action, not a level"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(delta_for(s, c.command)), c.want) << json(c.command);

  // The delta carries the whole list of controls, not just the new one, so the binding on Soft 3
  // must still be in it.
  const Outcome bound = delta_for(s, cmd::SetControl{place::Soft{0}, mute});
  const auto& list = std::get<delta::Controls>(bound.delta()).controls;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].place, Place{place::Soft{0}}) << "kept sorted by place";
  // The comparison with the current tempo comes after the limit is applied: 20 becomes 30, which
  // the state already has.
  s.tempo_bpm = 30.0f;
  EXPECT_EQ(text(delta_for(s, cmd::SetTempo{20.0f})), "nothing");
}

TEST(CheckTest, ControlBindings) {
  Strip channel = strip(1);
  Strip control = strip(2);
  // A strip with a group is a control strip. One strip of each kind is needed, because the rules
  // for channels, control strips and send strips differ.
  control.group = Group{};
  Strip send = strip(3);
  send.send_of = StripId{1};
  const std::vector<Strip> strips{channel, control, send};
  const auto on = [](std::uint32_t id) { return Who{who::Strip{StripId{id}}}; };
  using strip_dsp::params::Stage;
  struct Case {
    Place place;
    Target target;
    std::optional<std::string> want;
  };
  // No value means the binding is allowed. Buttons refuse levels and rotaries refuse switches,
  // while soft controls appear here with both a page and switches. Insert slots run from 0 to 4,
  // so 4 passes and 5 fails. Strip 3 is in the list, yet as a send strip it is refused with the
  // same words as the unknown strip 9. Spill passes without a strip or with a control strip, but
  // not with an ordinary channel.
  const std::vector<Case> cases = {
      {place::Push{0}, target::Fader{}, "A button takes a switch or an action, not a level"},
      {place::Rotary{0}, target::Pan{}, std::nullopt},
      {place::Rotary{0}, target::Mute{}, "A rotary takes a level, not a switch"},
      {place::Soft{0}, target::Plugin{on(1), 9}, "There's no such slot"},
      {place::Soft{0}, target::SlotOn{on(1), 5}, "There's no such slot"},
      {place::Soft{0}, target::SlotOn{on(1), 4}, std::nullopt},
      {place::Soft{0}, target::StageOn{on(1), Stage::Inserts}, "That isn't a stock stage"},
      {place::Soft{0}, target::Page{on(1), page::Slot{5}}, "There's no such slot"},
      {place::Rotary{0}, target::Send{on(1), StripId{9}},
       "That output's destination isn't in this session"},
      {place::Rotary{0}, target::Stock{on(1), param::BandQ{9}}, "That isn't a stock parameter"},
      {place::Rotary{0}, target::Stock{on(1), param::Mix{Stage::Fader}},
       "That isn't a stock parameter"},
      {place::Soft{0}, target::Mute{on(3)}, "That strip isn't in this session"},
      {place::Soft{0}, target::Mute{on(9)}, "That strip isn't in this session"},
      {place::Soft{0}, target::SceneGo{}, std::nullopt},
      {place::Soft{0}, target::Spill{}, std::nullopt},
      {place::Soft{0}, target::Spill{on(2)}, std::nullopt},
      {place::Soft{0}, target::Spill{on(1)}, "Only a control strip spills"},
      {place::Soft{0}, target::Solo{on(2)}, "A control strip has no Solo"},
      {place::Soft{0}, target::InputAB{on(2)}, "A control strip has no input"},
      {place::Soft{0}, target::StripSend{on(2)}, "Nothing sends into a control strip"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(control_refusal(strips, Control{c.place, c.target}), c.want) << json(c.target);
}

TEST(CheckTest, SharedLookUps) {
  MixerState s = fresh();
  Strip ctl = strip(5);
  ctl.group = Group{};
  // Control strip 5 shares stage 1 and insert slot 0 only, so neighbouring indexes must find
  // nothing.
  ctl.group->stages[1] = true;
  ctl.group->slots[0] = true;
  Strip send = strip(2);
  send.send_of = StripId{1};
  s.strips = {strip(1), send, ctl};
  // Id 9 is not in the session and strip 1 is no control strip. The look-up has to step over both
  // to reach strip 5.
  const std::vector<StripId> ids{StripId{9}, StripId{1}, StripId{5}};
  EXPECT_EQ(sharing(s.strips, ids, 1), &s.strips[2]);
  EXPECT_EQ(sharing(s.strips, ids, 0), nullptr);
  // Index 5 lies just past the five stock stages and gives null.
  EXPECT_EQ(sharing(s.strips, ids, 5), nullptr);
  EXPECT_EQ(sharing_slot(s.strips, ids, 0), &s.strips[2]);

  // The route from strip 1 to strip 5 does not count as an output. Connection 2 leaves from strip
  // 2, a send of strip 1, and comes before strip 1's own connection 3.
  s.connections = {route(1, 1, 5), to_port(2, 2, port("d", 0)), to_port(3, 1, port("d", 1))};
  EXPECT_EQ(first_output(s, StripId{1})->id, ConnId{2}) << "through its send strip";

  const std::vector<SessionEntry> sessions{{"Show/Night", false}};
  // Session names are matched with their case, whereas the take look-up below ignores it.
  EXPECT_EQ(listed(sessions, "show/night"), nullptr);
  EXPECT_NE(listed(sessions, "Show/Night"), nullptr);
  const std::vector<TakeInfo> takes{TakeInfo{"Show/Take 1"}};
  EXPECT_NE(take_row(takes, "show/take 1"), nullptr);

  // A folder name also covers the takes inside it, whatever the case: "show" meets "Show/take 3".
  // "Showcase" begins with the same letters but is another folder, so it is free.
  s.recorder = recorder::Recording{"Show/take 3", "", {}};
  EXPECT_EQ(take_free(s, "show"), "that take is recording: stop it first");
  EXPECT_EQ(take_free(s, "Showcase"), std::nullopt);
  // Recording has to end first, so that the next refusal can come only from playback.
  s.recorder = recorder::Idle{};
  s.playback.take = "Show/take 3";
  EXPECT_EQ(take_free(s, "Show/take 3"), "that take is playing: stop it first");

  AoipConfig e;
  e.format = AoipFormat::Native;
  EXPECT_TRUE(network_block_ok(e, 64));
  e.format = AoipFormat::Aes67;
  EXPECT_FALSE(network_block_ok(e, 64));
  // 96 samples at 96000 Hz last exactly 1 ms.
  e.rate = 96000;
  EXPECT_TRUE(network_block_ok(e, 96));
  EXPECT_FALSE(names_differ("Take", "tAKE"));
}

// Strips 1 and 2 share the EQ through control strip 10; strip 3 is on its own. Strip 1
// plays to an output under a 5 ms budget; a further group with a long budget keeps every
// chain here shorter than the longest budget.
MixerState gang() {
  MixerState s = fresh();
  s.budget = BudgetMs{5.0f};
  s.groups = {DelayGroup{"Far", BudgetMs{50.0f}}};
  Strip ctl = strip(10);
  ctl.group = Group{};
  // Stage 1 is the EQ, following the order of kStockStages in state_ops.cpp.
  ctl.group->stages[1] = true;
  s.strips = {ctl, strip(1), strip(2), strip(3)};
  s.strips[1].groups = s.strips[2].groups = {StripId{10}};
  // Members of a gang hold equal values for a shared stage. Strip 3 is left at its default, so a
  // join can be seen to change it.
  s.strips[1].section.eq.gain_db = s.strips[2].section.eq.gain_db = 5.0;
  s.connections = {to_port(1, 1, port("out", 0))};
  return s;
}

TEST(CheckTest, StripEditsJoinPassTheBudgetAndFanOut) {
  const MixerState s = gang();
  // The control strip sits at index 0, so for strips 1 to 3 the index happens to equal the id.
  Strip eq = s.strips[1];
  eq.section.eq.gain_db = -2.0;
  const Outcome fanned = delta_for(s, cmd::SetStrip{eq});
  const auto& list = std::get<delta::Batch>(fanned.delta()).list;
  // The edited strip comes first, then the other member. Neither control strip 10 nor strip 3 gets
  // a delta.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::get<delta::Strip>(list[0]).strip.id, StripId{1});
  EXPECT_EQ(std::get<delta::Strip>(list[1]).strip.id, StripId{2});
  EXPECT_EQ(std::get<delta::Strip>(list[1]).strip.section.eq.gain_db, -2.0);

  Strip slow = s.strips[1];
  // A 5 ms budget here is 240 samples, at 48 per ms. A delay of 300 is 60 over, and its 6.25 ms is
  // reported rounded up to 7.
  slow.inserts = {InsertKind{insert::TestDelay{300}}};
  EXPECT_EQ(text(delta_for(s, cmd::SetStrip{slow})),
            "refused: 60 samples over the Main latency budget (7 ms needed, now 5): raise it in "
            "Settings");

  Strip joins = s.strips[3];
  joins.groups = {StripId{10}};
  // The outcome is a single strip delta, not a batch: the joining strip adapts to the gang and the
  // members stay as they are.
  const Outcome joined = delta_for(s, cmd::SetStrip{joins});
  EXPECT_EQ(std::get<delta::Strip>(joined.delta()).strip.section.eq.gain_db, 5.0)
      << "a strip joining takes the shared EQ of the first other member";

  // A strip that is not in the session gets the same outcome from the checked path as from
  // delta_unchecked.
  const Strip stranger = strip(77);
  EXPECT_EQ(text(delta_for(s, cmd::SetStrip{stranger})),
            text(delta_unchecked(s, cmd::SetStrip{stranger})));
}

TEST(CheckTest, RunCommandWritesOnlyWhatPasses) {
  MixerState s = console();
  const MixerState before = s;
  // The console has four layers, so 99 is no target. The state must equal the copy taken before,
  // with no partial write.
  EXPECT_EQ(text(run_command(s, cmd::MoveLayer{0, 99})), "refused: no such layer");
  EXPECT_EQ(s, before);
  EXPECT_TRUE(run_command(s, cmd::AddLayer{}).has_delta());
  EXPECT_EQ(s.layers.size(), before.layers.size() + 1);
  EXPECT_TRUE(s.session.dirty);
}

}  // namespace check_test
}  // namespace proto
