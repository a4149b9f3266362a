/*
 * Checks the send-strip, send-level and fader commands, and the gain-follow helpers, against one
 * small hand-built console. Most tests take a fresh copy of it, change a few fields, pass a
 * command to delta_for and compare the outcome, either a refusal, nothing or a delta, as text or
 * JSON. delta_for only works out the change; the state moves when apply runs the delta, which the
 * tests do on copies. The last test instead runs long random command sequences and checks rules
 * that must hold after each applied delta. Ids and list positions from the shared console are
 * written into the expected values, so a change there reaches nearly every test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check_routing.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/random_testing.hpp"

namespace proto {
namespace check_send_test {

using namespace check_testing;

constexpr auto kEq = strip_dsp::params::Stage::Eq;

// Vox (1) sends to Bus (2) post-fader, to Rev (3) pre-fader after its EQ, to port 5 as a
// group send and through its send strip Vox FX (4) to ports 0 and 1; Bus feeds its own send
// strip Bus FX (5), which plays to port 6.
MixerState console() {
  // The tests reach into this state by position as well as by id: strips[3] is Vox FX,
  // connections[0] is 10, connections[1] is 11 and connections[2] is the feed 12. Add new entries
  // at the end, or those tests edit the wrong item.
  MixerState s = fresh();
  s.device = DeviceInfo{"dev", "Desk"};
  Strip vox = strip(1, "Vox");
  // Pan and width differ from the other strips so that a test can tell whose value a new route or
  // strip took: 0.3 in a result comes from Vox, -0.4 from Vox FX.
  vox.pan = 0.3f;
  vox.width = Width::Stereo;
  Strip fx = strip(4, "Vox FX");
  fx.send_of = StripId{1};
  fx.pan = -0.4f;
  Strip bus_fx = strip(5, "Bus FX");
  bus_fx.send_of = StripId{2};
  s.strips = {vox, strip(2, "Bus"), strip(3, "Rev"), fx, bus_fx};
  // The first free strip id, so a strip made from this state is 6.
  s.next_id = 6;
  // This route has its own pan, 0.2, beside Vox's 0.3. A post-fader send that is moved must keep
  // 0.2.
  Connection to_bus = route(10, 1, 2, send::Post{-6.0f});
  to_bus.pan = 0.2f;
  Connection to_port5 = to_port(16, 1, port("dev", 5), send::Group{});
  // A group send with a pan of its own. The expected results drop this 0.1 and show the pan of the
  // strip that sends it, 0.3.
  to_port5.pan = 0.1f;
  Connection fx_out = to_port(13, 4, port("dev", 0), send::Post{-3.0f});
  fx_out.pan = 0.7f;
  s.connections = {to_bus,
                   route(11, 1, 3, send::Pre{tap::AfterStage{kEq}, -12.0f, true}),
                   route(12, 1, 4, pre(tap::Input{})),
                   fx_out,
                   to_port(14, 4, port("dev", 1), send::Group{}),
                   from_port(15, port("dev", 0), 1),
                   to_port5,
                   route(17, 2, 5),
                   to_port(18, 5, port("dev", 6))};
  // New routes are numbered from here: a command that makes two gives 20 and 21. Ids 19 and 30 are
  // left free for routes that tests add by hand.
  s.next_conn = 20;
  return s;
}

MixerState after(MixerState s, const Outcome& o) {
  // The state comes in by value, so the caller's copy is untouched. A refusal or an empty outcome
  // gives it back unchanged.
  if (o.has_delta()) apply(s, o.delta());
  return s;
}

// A batch that starts with a new strip: that strip, and the JSON of the rest.
std::pair<Strip, std::string> split_batch(const Outcome& o) {
  if (!o.has_delta() || !std::holds_alternative<delta::Batch>(o.delta())) {
    // A fatal ASSERT needs a function that returns void, so this records the failure and hands
    // back an empty pair. The caller's own comparisons then run, and fail too.
    ADD_FAILURE() << text(o);
    return {};
  }
  std::vector<Delta> list = std::get<delta::Batch>(o.delta()).list;
  // The batch must not be empty and must open with a strip: std::get throws if the first delta is
  // of another kind, which fails the test.
  Strip first = std::get<delta::Strip>(list.front()).strip;
  list.erase(list.begin());
  return {first, json(list)};
}

TEST(CheckSendTest, AddSendStripRefusals) {
  const auto add = [](const MixerState& s, std::uint32_t conn) {
    // Refusals are compared as whole sentences, so rewording one in the rules means changing it
    // here too.
    return text(delta_for(s, cmd::AddSendStrip{ConnId{conn}}));
  };
  MixerState s = console();
  EXPECT_EQ(add(s, 99), "refused: that output no longer exists");
  EXPECT_EQ(add(s, 15), "refused: put a strip on an output out of a strip");
  EXPECT_EQ(
      add(s, 13),
      "refused: a send strip's outputs take no strip of their own: add stages or plugins to it");
  EXPECT_EQ(add(s, 12), "refused: that already feeds a send strip");
  // Three below 2^32. Adding a send strip takes two connection ids, one for the feed and one for
  // the output, and this near the top of 32 bits it is refused instead of wrapping round to ids in
  // use.
  s.next_conn = 4294967293u;
  EXPECT_EQ(add(s, 10), "refused: no more connection ids in this session");
  // next_conn is still near its end, so both counters now run out. The strip message is expected,
  // which pins the strip id check ahead of the connection id check.
  s.next_id = 4294967288u;
  EXPECT_EQ(add(s, 10), "refused: no more strip ids in this session");
  // A full console is reported first of all: output 99 doesn't exist, yet the answer is about the
  // number of strips.
  s.strips.resize(2048);
  EXPECT_EQ(add(s, 99), "refused: The console is full: 2048 strips");
}

TEST(CheckSendTest, AddSendStripBatches) {
  const MixerState s = console();
  // Post-fader at -6 dB: the feed at unity post-fader, the output keeps -6 dB.
  const Outcome post = delta_for(s, cmd::AddSendStrip{ConnId{10}});
  // The new strip is checked field by field and the rest as one JSON text, so the order of the
  // deltas, the order of the keys and the way numbers are written all count.
  const auto [made, rest] = split_batch(post);
  EXPECT_EQ(made.id, StripId{6});
  // The strip is made without a name. Its width is Vox's Stereo, so the channel isn't folded down
  // on its way through.
  EXPECT_EQ(made.name, "");
  EXPECT_EQ(made.send_of, StripId{1});
  EXPECT_EQ(made.width, Width::Stereo);
  EXPECT_EQ(rest,
            R"([{"Connected":{"id":20,"from":{"Strip":{"id":1,"send":{"Post":{"level_db":0.0}}}},)"
            R"("to":{"Strip":6},"slot":null,"on":true,"pan":0.0,"width":1.0}},{"Disconnected":10},)"
            R"({"Connected":{"id":21,"from":{"Strip":{"id":6,"send":{"Post":{"level_db":-6.0}}}},)"
            R"("to":{"Strip":2},"slot":null,"on":true,"pan":0.2,"width":1.0}}])");
  const MixerState next = after(s, post);
  // Five strips plus the new one. One strip id and two connection ids are used up, which takes the
  // counters from 6 to 7 and from 20 to 22; if apply left them behind, the next command would hand
  // out ids already in use.
  EXPECT_EQ(next.strips.size(), 6u);
  EXPECT_EQ(next.next_id, 7u);
  EXPECT_EQ(next.next_conn, 22u);

  // Pre-fader: the feed keeps the tap and mute following, at unity.
  EXPECT_EQ(
      split_batch(delta_for(s, cmd::AddSendStrip{ConnId{11}})).second,
      R"([{"Connected":{"id":20,"from":{"Strip":{"id":1,"send":{"Pre":{"tap":{"AfterStage":)"
      R"("Eq"},"level_db":0.0,"follows_mute":true}}}},"to":{"Strip":6},"slot":null,"on":true,)"
      R"("pan":0.0,"width":1.0}},{"Disconnected":11},{"Connected":{"id":21,"from":{"Strip":)"
      R"({"id":6,"send":{"Post":{"level_db":-12.0}}}},"to":{"Strip":3},"slot":null,"on":true,)"
      R"("pan":0.0,"width":1.0}}])");
  // A group send: the output at 0 dB, panned as the channel.
  EXPECT_EQ(split_batch(delta_for(s, cmd::AddSendStrip{ConnId{16}})).second,
            R"([{"Connected":{"id":20,"from":{"Strip":{"id":1,"send":{"Post":{"level_db":0.0}}}},)"
            R"("to":{"Strip":6},"slot":null,"on":true,"pan":0.0,"width":1.0}},{"Disconnected":16},)"
            R"({"Connected":{"id":21,"from":{"Strip":{"id":6,"send":{"Post":{"level_db":0.0}}}},)"
            R"("to":{"Hw":{"device":"dev","channel":5,"width":"Mono"}},"slot":null,"on":true,)"
            R"("pan":0.3,"width":1.0}}])");
}

// A channel's send strips take its new width with it; an edit that keeps the width writes
// the channel alone.
TEST(CheckSendTest, SendStripsFollowTheirChannelsWidth) {
  MixerState s = console();
  s.strips[3].width = Width::Stereo;  // Vox FX as wide as Vox
  // Lists each strip a delta writes, with its width, in order. An outcome can be a bare strip or a
  // batch of them, so both forms are read.
  const auto widths = [](const Outcome& o) {
    std::vector<std::pair<std::uint32_t, Width>> out;
    const auto one = [&](const Delta& d) {
      if (const auto* st = std::get_if<delta::Strip>(&d))
        out.emplace_back(st->strip.id.value, st->strip.width);
    };
    if (const auto* b = std::get_if<delta::Batch>(&o.delta())) {
      for (const Delta& d : b->list) one(d);
    } else {
      one(o.delta());
    }
    return out;
  };
  struct Case {
    std::uint32_t strip;
    Width width;
    // The channel comes first, then the send strips that follow it. For strip 2 going Stereo that
    // is 2 and then 5, since Bus FX is the send strip of Bus.
    std::vector<std::pair<std::uint32_t, Width>> want;
  };
  const Case cases[] = {
      {1, Width::Mono, {{1, Width::Mono}, {4, Width::Mono}}},
      {1, Width::Stereo, {{1, Width::Stereo}}},
      {2, Width::Stereo, {{2, Width::Stereo}, {5, Width::Stereo}}},
      {3, Width::Stereo, {{3, Width::Stereo}}},
  };
  for (const Case& c : cases) {
    Strip edit = *find_strip(s.strips, StripId{c.strip});
    edit.width = c.width;
    // The pan changes in each case, so the one that leaves Vox at Stereo is still a real edit and
    // has a delta to look at.
    edit.pan = 0.25f;
    const Outcome o = delta_for(s, cmd::SetStrip{edit});
    ASSERT_TRUE(o.has_delta()) << c.strip;
    EXPECT_EQ(widths(o), c.want) << c.strip;
  }
}

TEST(CheckSendTest, SplitSend) {
  MixerState s = console();
  // A reference into s.strips, so the lines below change the console itself. They set the fields a
  // split must clear, plus comp.on, which it must keep.
  Strip& fx = s.strips[3];
  fx.color = 3;
  fx.fader_db = -5.0f;
  fx.mute = true;
  fx.key = Key{StripId{3}};
  fx.section.eq.listen = 2;
  fx.section.comp.listen = true;
  fx.section.comp.on = true;
  // Output 13 leaves Vox FX for a copy of that strip. The copy gets its own feed, a twin of 12
  // with the same tap, and 13 comes back as 21 with its -3 dB and pan 0.7.
  const Outcome split = delta_for(s, cmd::SplitSend{ConnId{13}});
  const auto [copy, rest] = split_batch(split);
  // Starts from the source strip and clears what must not be carried over. The fields not named
  // here, such as send_of, pan, width and comp.on, must therefore match the source, and so must a
  // field added to Strip later.
  Strip want = s.strips[3];
  want.id = StripId{6};
  want.name = "";
  want.color.reset();
  want.fader_db = 0.0f;
  want.mute = false;
  want.key.reset();
  want.section.eq.listen.reset();
  want.section.comp.listen = false;
  EXPECT_EQ(copy, want);
  EXPECT_EQ(rest,
            R"([{"Connected":{"id":20,"from":{"Strip":{"id":1,"send":{"Pre":{"tap":"Input",)"
            R"("level_db":0.0,"follows_mute":false}}}},"to":{"Strip":6},"slot":null,"on":true,)"
            R"("pan":0.0,"width":1.0}},{"Disconnected":13},{"Connected":{"id":21,"from":{"Strip":)"
            R"({"id":6,"send":{"Post":{"level_db":-3.0}}}},"to":{"Hw":{"device":"dev","channel":0,)"
            R"("width":"Mono"}},"slot":null,"on":true,"pan":0.7,"width":1.0}}])");
  EXPECT_EQ(after(s, split).strips.size(), 6u);

  // Bus FX has 18 as its one output; splitting it off would leave the old strip sending nowhere.
  EXPECT_EQ(text(delta_for(s, cmd::SplitSend{ConnId{18}})),
            "refused: that is the strip's only output");
  EXPECT_EQ(text(delta_for(s, cmd::SplitSend{ConnId{10}})),
            "refused: that is a plain output: put a strip on it instead");
  EXPECT_EQ(text(delta_for(s, cmd::SplitSend{ConnId{99}})),
            "refused: that output no longer exists");
  // Without 12 there is no feed to copy, so the split is refused although 13 itself is still
  // there.
  std::erase_if(s.connections, [](const Connection& c) { return c.id == ConnId{12}; });
  EXPECT_EQ(text(delta_for(s, cmd::SplitSend{ConnId{13}})), "refused: this send strip has no feed");
}

TEST(CheckSendTest, MoveSend) {
  const MixerState s = console();
  const auto move = [](const MixerState& st, std::uint32_t conn, std::optional<std::uint32_t> to) {
    // An empty target means the channel itself, not a missing argument.
    const auto target = to ? std::optional<StripId>(StripId{*to}) : std::nullopt;
    return text(delta_for(st, cmd::MoveSend{ConnId{conn}, target}));
  };
  // Back to the channel, taking the feed's kind of send.
  EXPECT_EQ(
      move(s, 13, std::nullopt),
      R"({"Batch":[{"Disconnected":13},{"Connected":{"id":20,"from":{"Strip":{"id":1,"send":)"
      R"({"Pre":{"tap":"Input","level_db":-3.0,"follows_mute":false}}}},"to":{"Hw":{"device":)"
      R"("dev","channel":0,"width":"Mono"}},"slot":null,"on":true,"pan":0.7,"width":1.0}}]})");
  // From the channel onto its send strip; a group send takes the channel's pan.
  EXPECT_EQ(move(s, 10, 4),
            R"({"Batch":[{"Disconnected":10},{"Connected":{"id":20,"from":{"Strip":{"id":4,"send":)"
            R"({"Post":{"level_db":-6.0}}}},"to":{"Strip":2},"slot":null,"on":true,"pan":0.2,)"
            R"("width":1.0}}]})");
  EXPECT_EQ(
      move(s, 16, 4),
      R"({"Batch":[{"Disconnected":16},{"Connected":{"id":20,"from":{"Strip":{"id":4,"send":)"
      R"({"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":"dev","channel":5,"width":"Mono"}},)"
      R"("slot":null,"on":true,"pan":0.3,"width":1.0}}]})");
  // The last output of a send strip takes the strip with it; an off feed turns the route off.
  MixerState last = s;
  std::erase_if(last.connections, [](const Connection& c) { return c.id == ConnId{14}; });
  // Connection 14 stands after this position, so erasing it has not shifted the feed, which is
  // still at index 2.
  last.connections[2].on = false;
  const Outcome gone = delta_for(last, cmd::MoveSend{ConnId{13}, std::nullopt});
  EXPECT_EQ(
      text(gone),
      R"({"Batch":[{"Disconnected":13},{"Connected":{"id":20,"from":{"Strip":{"id":1,"send":)"
      R"({"Pre":{"tap":"Input","level_db":-3.0,"follows_mute":false}}}},"to":{"Hw":{"device":)"
      R"("dev","channel":0,"width":"Mono"}},"slot":null,"on":false,"pan":0.7,"width":1.0}},)"
      R"({"StripRemoved":4}]})");
  // Five strips less Vox FX. The batch has no Disconnected for feed 12; only StripRemoved deals
  // with it.
  EXPECT_EQ(after(last, gone).strips.size(), 4u);

  // The output already leaves from the place asked for: 13 from Vox FX, 10 from the channel.
  // Neither is an error, so the outcome is empty and no id is spent.
  EXPECT_EQ(move(s, 13, 4), "nothing");
  EXPECT_EQ(move(s, 10, std::nullopt), "nothing");
  EXPECT_EQ(move(s, 99, 4), "refused: that output no longer exists");
  EXPECT_EQ(move(s, 15, 4), "refused: move an output out of a strip");
  EXPECT_EQ(move(s, 12, 4), "refused: that is a send strip's feed: move its outputs instead");
  // Three ways to miss: 5 is a send strip but of Bus, 2 is an ordinary strip and 9 doesn't exist.
  // They share one message.
  EXPECT_EQ(move(s, 10, 5), "refused: that strip isn't a send strip of this channel");
  EXPECT_EQ(move(s, 10, 2), "refused: that strip isn't a send strip of this channel");
  EXPECT_EQ(move(s, 10, 9), "refused: that strip isn't a send strip of this channel");

  MixerState busy = s;
  // Vox FX now sends to Bus as 10 does, and Vox to port 0 as 13 does. Moving either output would
  // give one strip two routes to the same destination.
  busy.connections.push_back(route(19, 4, 2));
  busy.connections.push_back(to_port(30, 1, port("dev", 0)));
  EXPECT_EQ(move(busy, 10, 4), "refused: that send strip already sends there");
  EXPECT_EQ(move(busy, 13, std::nullopt), "refused: the channel already sends there");
  MixerState keyed = s;
  // A key counts as a path for loops, not just a connection. Moving 11 would give Vox FX to Rev by
  // the route and Rev back to Vox FX by the key.
  keyed.strips[3].key = Key{StripId{3}};  // Rev keys Vox FX: Rev reaches it
  EXPECT_EQ(move(keyed, 11, 4),
            "refused: that would make a feedback loop: Rev already feeds Vox FX");
  MixerState late = s;
  // The move would make the path from Vox to port 5 run through Vox FX, and the late channel makes
  // it refused. Ports count from 0 but are shown from 1, so port 5 reads Desk Out 6.
  late.strips[0].late = late::Auto{};
  EXPECT_EQ(move(late, 16, 4),
            "refused: Vox runs late, so it can't play out of Desk Out 6: set its Run Late "
            "(Edit › Input) to Off first, or route it through a mix");
  MixerState feedless = s;
  // Something still plays into Vox FX, but from a hardware port. Only a connection from the
  // channel counts as the feed, as its kind of send is what the returning output takes over.
  feedless.connections[2].from = source::Hw{port("dev", 3)};
  EXPECT_EQ(move(feedless, 13, std::nullopt), "refused: this send strip has no feed");
}

TEST(CheckSendTest, RemoveSendStrip) {
  MixerState s = console();
  s.connections[2].on = false;  // the feed is off: so is every route handed back
  // Both outputs go back to Vox with the feed's tap and its off state. Output 13 keeps its level
  // and pan, -3 dB and 0.7; 14 is a group send, so it returns at 0 dB with the pan of Vox FX,
  // -0.4.
  const Outcome removed = delta_for(s, cmd::RemoveSendStrip{StripId{4}});
  EXPECT_EQ(text(removed),
            R"({"Batch":[{"Connected":{"id":20,"from":{"Strip":{"id":1,"send":{"Pre":{"tap":)"
            R"("Input","level_db":-3.0,"follows_mute":false}}}},"to":{"Hw":{"device":"dev",)"
            R"("channel":0,"width":"Mono"}},"slot":null,"on":false,"pan":0.7,"width":1.0}},)"
            R"({"Connected":{"id":21,"from":{"Strip":{"id":1,"send":{"Pre":{"tap":"Input",)"
            R"("level_db":0.0,"follows_mute":false}}}},"to":{"Hw":{"device":"dev","channel":1,)"
            R"("width":"Mono"}},"slot":null,"on":false,"pan":-0.4,"width":1.0}},)"
            R"({"StripRemoved":4}]})");
  const MixerState next = after(s, removed);
  EXPECT_EQ(next.strips.size(), 4u);
  EXPECT_EQ(next.connections.size(), s.connections.size() - 1);  // 12, 13, 14 out; 20, 21 in

  EXPECT_EQ(text(delta_for(s, cmd::RemoveSendStrip{StripId{1}})),
            "refused: that isn't a send strip");
  EXPECT_EQ(text(delta_for(s, cmd::RemoveSendStrip{StripId{9}})),
            "refused: that isn't a send strip");
  MixerState direct = s;
  // Vox already plays to port 1, which is where 14 goes. One clash refuses the whole removal, so
  // 13 isn't handed back on its own.
  direct.connections.push_back(to_port(30, 1, port("dev", 1)));
  EXPECT_EQ(text(delta_for(direct, cmd::RemoveSendStrip{StripId{4}})),
            "refused: the channel already sends to one of its destinations");
  MixerState ids = s;
  // Two outputs come back as two new connections, so removing a strip can run out of ids just as
  // adding one can.
  ids.next_conn = 4294967293u;
  EXPECT_EQ(text(delta_for(ids, cmd::RemoveSendStrip{StripId{4}})),
            "refused: no more connection ids in this session");
  std::erase_if(s.connections, [](const Connection& c) { return c.id == ConnId{12}; });
  EXPECT_EQ(text(delta_for(s, cmd::RemoveSendStrip{StripId{4}})),
            "refused: this send strip has no feed");
}

TEST(CheckSendTest, SendLevels) {
  const MixerState s = console();
  const auto level = [&](std::uint32_t conn, float db) {
    // One call for each rule: a level above the top is held at 10 dB, a NaN is refused, a group
    // send and an input have no level, and an unknown id gives nothing instead of a refusal.
    return text(delta_for(s, cmd::SetSendLevel{ConnId{conn}, db}));
  };
  EXPECT_EQ(level(10, -20.0f),
            R"({"Connected":{"id":10,"from":{"Strip":{"id":1,"send":{"Post":{"level_db":-20.0}}}},)"
            R"("to":{"Strip":2},"slot":null,"on":true,"pan":0.2,"width":1.0}})");
  EXPECT_EQ(level(10, 40.0f),
            R"({"Connected":{"id":10,"from":{"Strip":{"id":1,"send":{"Post":{"level_db":10.0}}}},)"
            R"("to":{"Strip":2},"slot":null,"on":true,"pan":0.2,"width":1.0}})");
  EXPECT_EQ(level(10, NAN), "refused: level is not a number");
  EXPECT_EQ(level(14, -6.0f), "refused: that output has no level to set");
  EXPECT_EQ(level(15, -6.0f), "refused: that output has no level to set");
  EXPECT_EQ(level(99, -6.0f), "nothing");
  // A send strip's feed stays at unity.
  EXPECT_EQ(level(12, -6.0f),
            R"({"Connected":{"id":12,"from":{"Strip":{"id":1,"send":{"Pre":{"tap":"Input",)"
            R"("level_db":0.0,"follows_mute":false}}}},"to":{"Strip":4},"slot":null,"on":true,)"
            R"("pan":0.0,"width":1.0}})");

  // The last pair of a route wins; refused and stale pairs drop out.
  const cmd::SetSendLevels several{{{ConnId{10}, -20.0f},
                                    {ConnId{14}, 0.0f},
                                    {ConnId{11}, -5.0f},
                                    {ConnId{99}, 0.0f},
                                    {ConnId{10}, -30.0f}}};
  EXPECT_EQ(
      text(delta_for(s, several)),
      R"({"Batch":[{"Connected":{"id":11,"from":{"Strip":{"id":1,"send":{"Pre":{"tap":)"
      R"({"AfterStage":"Eq"},"level_db":-5.0,"follows_mute":true}}}},"to":{"Strip":3},)"
      R"("slot":null,"on":true,"pan":0.0,"width":1.0}},{"Connected":{"id":10,"from":{"Strip":)"
      R"({"id":1,"send":{"Post":{"level_db":-30.0}}}},"to":{"Strip":2},"slot":null,"on":true,)"
      R"("pan":0.2,"width":1.0}}]})");
  cmd::SetSendLevels many;
  // Only the first 256 pairs are read. The one valid pair stands at index 256, just past the
  // limit, so nothing happens.
  many.levels.assign(256, {ConnId{99}, 0.0f});
  many.levels.push_back({ConnId{10}, -20.0f});
  EXPECT_EQ(text(delta_for(s, many)), "nothing");
  // Index 255 is the last position read, so this pair counts. The pair for 10 behind it is still
  // ignored, and a single change is still wrapped in a batch.
  many.levels[255] = {ConnId{13}, -1.0f};
  EXPECT_EQ(text(delta_for(s, many)),
            R"({"Batch":[{"Connected":{"id":13,"from":{"Strip":{"id":4,"send":{"Post":)"
            R"({"level_db":-1.0}}}},"to":{"Hw":{"device":"dev","channel":0,"width":"Mono"}},)"
            R"("slot":null,"on":true,"pan":0.7,"width":1.0}}]})");
}

TEST(CheckSendTest, FaderLevelsTakeTheFirstSixteen) {
  MixerState s = console();
  for (std::uint32_t id = 6; id < 26; ++id) s.strips.push_back(strip(id));
  cmd::SetFaderLevels levels;
  for (std::uint32_t id = 6; id < 26; ++id) levels.levels.push_back({StripId{id}, -10.0f});
  // This replaces the entry for strip 7, so the list opens 6, 6, 8, 9 and so on.
  levels.levels[1] = {StripId{6}, -20.0f};  // a second change of strip 6 wins
  const Outcome o = delta_for(s, levels);
  ASSERT_TRUE(o.has_delta()) << text(o);
  const auto& list = std::get<delta::Batch>(o.delta()).list;
  // The cut at sixteen comes before repeats are merged: entries 0 to 15 name 6, 6 and 8 to 21,
  // which makes 15 strips. Merging first would let strip 22 in.
  ASSERT_EQ(list.size(), 15u);  // strips 6 and 8 to 21
  const auto& first = std::get<delta::Strip>(list.front()).strip;
  EXPECT_EQ(first.id, StripId{6});
  EXPECT_EQ(first.fader_db, -20.0f);
  EXPECT_EQ(std::get<delta::Strip>(list[1]).strip.id, StripId{8});
  EXPECT_EQ(std::get<delta::Strip>(list.back()).strip.id, StripId{21});
  EXPECT_EQ(text(delta_for(s, cmd::SetFaderLevels{})), "nothing");
}

TEST(CheckSendTest, SendsFollowAGainChange) {
  MixerState s = console();
  // Three post-fader sends are set up: 8 dB and 9 dB, near the 10 dB top, and one at -90 dB, which
  // gets no delta in either direction.
  s.connections[0].from = source::Strip{StripId{1}, send::Post{8.0f}};    // to Bus
  s.connections[1].from = source::Strip{StripId{1}, send::Post{-90.0f}};  // to Rev
  s.connections.push_back(to_port(30, 1, port("dev", 7), send::Post{9.0f}));
  const Strip& vox = s.strips[0];
  std::vector<std::string> notes;
  // Up 6 dB: the sends come down; the send strip's feed and the group send stay.
  EXPECT_EQ(
      json(follow_sends(s, vox, notes, 6.0)),
      R"([{"Connected":{"id":10,"from":{"Strip":{"id":1,"send":{"Post":{"level_db":2.0}}}},)"
      R"("to":{"Strip":2},"slot":null,"on":true,"pan":0.2,"width":1.0}},{"Connected":{"id":30,)"
      R"("from":{"Strip":{"id":1,"send":{"Post":{"level_db":3.0}}}},"to":{"Hw":{"device":"dev",)"
      R"("channel":7,"width":"Mono"}},"slot":null,"on":true,"pan":0.0,"width":1.0}}])");
  EXPECT_TRUE(notes.empty());
  // Down 6 dB: both sends hit the top.
  EXPECT_EQ(follow_sends(s, vox, notes, -6.0).size(), 2u);
  EXPECT_EQ(json(notes),
            R"(["Vox: the send to Bus at +10 dB","Vox: the send to Desk Out 8 at +10 dB"])");
  // The same notes are not added a second time, so a caller can pass one list through repeated
  // calls.
  follow_sends(s, vox, notes, -6.0);
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_TRUE(follow_sends(s, vox, notes, 0.0).empty());
}

TEST(CheckSendTest, StagesFollowAGainChange) {
  MixerState s = console();
  // A copy, not a reference: s.strips grows further down, and that could leave a reference
  // dangling.
  Strip vox = s.strips[0];
  auto section = vox.section;
  section.gate.threshold_db = -3.0;
  std::vector<std::string> notes;
  follow_stages(s.strips, vox, section, notes, 6.0);
  // -3 plus 6 would be 3, so the threshold stops at 0 and a note says so. The compressor and the
  // EQ band stay within their ranges and add no note.
  EXPECT_EQ(section.gate.threshold_db, 0.0);
  EXPECT_EQ(section.comp.threshold_db, -12.0);
  EXPECT_EQ(section.eq.bands[8].dynamic.threshold_db, -14.0);
  EXPECT_EQ(section.sat.amount_pct, 0.0);
  EXPECT_EQ(json(notes), R"(["Vox: gate threshold at 0 dB","Vox: saturation at 0 %"])");

  // A keyed gate keeps its threshold; stages a control strip shares move on none of its members.
  Strip ctl = strip(9, "Ctl");
  ctl.group = Group{};
  ctl.group->stages = {false, true, true, false, true};
  s.strips.push_back(ctl);
  // The membership and the key are set on the local vox alone; the strip in s.strips keeps
  // neither. The result must therefore come from the strip passed in.
  vox.groups = {StripId{9}};
  vox.key = Key{StripId{3}};
  const auto before = vox.section;
  section = before;
  notes.clear();
  follow_stages(s.strips, vox, section, notes, 6.0);
  // Compares the whole section, so a stage that moved by mistake shows up even if it isn't named
  // here.
  EXPECT_EQ(section, before);
  EXPECT_TRUE(notes.empty());
}

// Random routing and send-strip commands: a mirror kept by the wire form of the deltas stays
// equal to the engine, no strip ever feeds itself, and every send strip keeps one feed.
TEST(CheckSendTest, RandomRoutingKeepsMirrorsAndRulesWhole) {
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    // Each run depends on its seed alone. The commands are built with braces, which evaluate their
    // parts from left to right, so the draws come in the same order with any compiler and a
    // failing seed can be replayed.
    serde::testing::Random r(seed);
    MixerState engine = console();
    MixerState mirror = engine;
    // Ids 1 to 9, while the console starts with 1 to 5: some commands name a strip that doesn't
    // exist yet, or no longer does.
    const auto any_strip = [&] { return StripId{static_cast<std::uint32_t>(r.below(9) + 1)}; };
    const auto any_conn = [&] {
      // About one pick in eight is a plain number from 0 to 39, which may be stale or unknown. The
      // empty check must come first, since there is no element to pick from an empty list.
      if (engine.connections.empty() || r.below(8) == 0)
        return ConnId{static_cast<std::uint32_t>(r.below(40))};
      return engine.connections[r.below(engine.connections.size())].id;
    };
    const auto any_source = [&]() -> Source {
      switch (r.below(4)) {
        case 0:
          return source::Hw{port("dev", static_cast<std::uint16_t>(r.below(8)))};
        case 1:
          return source::Solo{static_cast<std::uint8_t>(r.below(2))};
        default:
          return source::Strip{any_strip(),
                               r.coin() ? Send{send::Post{-6.0f}} : Send{send::Group{}}};
      }
    };
    const auto any_dest = [&]() -> Dest {
      if (r.coin()) return dest::Hw{port("dev", static_cast<std::uint16_t>(r.below(8)))};
      return dest::Strip{any_strip()};
    };
    for (int step = 0; step < 80; ++step) {
      Command c;
      switch (r.below(12)) {
        case 0:
          c = cmd::Connect{any_source(), any_dest()};
          break;
        case 1:
          c = cmd::PatchSlot{any_strip(), r.coin() ? InputSlot::Primary : InputSlot::Secondary,
                             r.coin() ? std::optional<Source>(any_source()) : std::nullopt};
          break;
        case 2:
          c = cmd::ReplaceInput{any_conn(), any_source()};
          break;
        case 3:
          c = cmd::ReplaceOutput{any_conn(), any_dest()};
          break;
        case 4:
          c = cmd::TakeOutput{any_source(), any_dest()};
          break;
        case 5:
          c = cmd::Disconnect{any_conn()};
          break;
        case 6:
          c = cmd::AddSendStrip{any_conn()};
          break;
        case 7:
          c = cmd::SplitSend{any_conn()};
          break;
        case 8:
          c = cmd::MoveSend{any_conn(),
                            r.coin() ? std::optional<StripId>(any_strip()) : std::nullopt};
          break;
        case 9:
          c = cmd::RemoveSendStrip{any_strip()};
          break;
        case 10:
          c = cmd::SetSendLevels{{{any_conn(), -12.0f}, {any_conn(), 3.0f}}};
          break;
        default:
          c = cmd::SetConnection{
              Connection{any_conn(), any_source(), any_dest(), InputSlot::Primary}};
          break;
      }
      const Outcome o = delta_for(engine, c);
      // Refused and empty outcomes are expected often here and leave both states as they were.
      if (!o.has_delta()) continue;
      apply(engine, o.delta());
      // The mirror gets the delta only after a trip through JSON. A field that the JSON form loses
      // or changes makes the two states differ at this step.
      auto wire = serde::from_json<Delta>(serde::to_json(o.delta()));
      ASSERT_TRUE(wire) << wire.error();
      apply(mirror, *wire);
      // A fatal check ends the test at the first mismatch, since later steps would build on states
      // that have already parted. The message gives the seed and the command.
      ASSERT_TRUE(mirror == engine) << "seed " << seed << ": " << json(c);
      for (const auto& st : engine.strips) {
        for (const Connection* out : sends_via(engine, st.id)) {
          const auto* to = std::get_if<dest::Strip>(&out->to);
          // If the strip a route plays into can reach the sender again, the route closes a loop.
          // Routes to hardware ports can't, so they pass.
          ASSERT_FALSE(to && reaches(engine, to->id, st.id)) << "seed " << seed << ": " << json(c);
        }
        if (!st.is_send()) continue;
        const auto feeds =
            std::count_if(engine.connections.begin(), engine.connections.end(),
                          [&](const Connection& k) { return k.to == Dest{dest::Strip{st.id}}; });
        // Counts connections into the send strip from any source. Two would mean a command gave it
        // a second input; none passes.
        ASSERT_LE(feeds, 1) << "seed " << seed << ": " << json(c);
      }
    }
  }
}

}  // namespace check_send_test
}  // namespace proto
