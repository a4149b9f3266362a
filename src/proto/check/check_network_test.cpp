// Network endpoints and Tessarine links.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/rules/validate.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// Stage: native, 8 receive and 4 send channels, subscriptions of channels 2 and 8, flows of
// channels 1–2 and 3–4. Floor: AES67 with one received stream.
MixerState network() {
  // The subscription of channel 8 and the flow of channels 3 and 4 sit at the top of Stage's
  // ranges, so lowering the counts drops them while the others survive.
  MixerState s = fresh();
  AoipConfig stage;
  stage.id = 1;
  stage.name = "Stage";
  stage.format = AoipFormat::Native;
  stage.iface = Ipv4::of(192, 168, 1, 10);
  stage.native_rx = 8;
  stage.native_tx = 4;
  stage.native_subs = {NativeSub{2, "desk", "1"}, NativeSub{8, "desk", "2"}};
  stage.native_flows = {NativeMcast{1, {1, 2}, Ipv4::of(239, 255, 1, 1)},
                        NativeMcast{2, {3, 4}, Ipv4::of(239, 255, 1, 2)}};
  AoipConfig floor;
  floor.id = 2;
  floor.name = "Floor";
  floor.iface = Ipv4::of(192, 168, 2, 10);
  floor.receives = {AoipRx{Ipv4::of(239, 69, 1, 1), 5004, 8, "", {}}};
  s.endpoints = {stage, floor};
  // The clock is a device that is neither endpoint, so tests may remove endpoints freely until
  // they set another clock.
  s.device = DeviceInfo{"hw", "Desk"};
  return s;
}

// The outcome's endpoint list, after checking that it applies and then yields nothing.
std::vector<AoipConfig> endpoints_of(const MixerState& s, const Command& c) {
  const Outcome o = delta_for(s, c);
  // A refusal or an empty outcome is reported with the command's text, and the empty list returned
  // lets the caller fail on its size.
  if (!o.has_delta()) {
    ADD_FAILURE() << json(c) << ": " << text(o);
    return {};
  }
  MixerState after = s;
  apply(after, o.delta());
  expect_mirrored(s, o.delta(), after);
  // Sending the same command to the changed state must yield nothing, which proves that the arm
  // compares against what it really stores.
  EXPECT_EQ(text(delta_for(after, c)), "nothing") << json(c);
  // Throws if the outcome holds another kind of delta, which fails the test.
  return std::get<delta::Aoip>(o.delta()).endpoints;
}

TEST(CheckNetwork, SetAoipCarriesSubscriptionsAndFlows) {
  const MixerState s = network();
  std::vector<AoipConfig> bare = s.endpoints;
  // An editor that knows nothing of subscriptions and flows sends them empty; the carried ones
  // make the list equal to the state again.
  for (auto& e : bare) e.native_subs.clear(), e.native_flows.clear();
  EXPECT_EQ(text(delta_for(s, cmd::SetAoip{bare})), "nothing");
  bare[0].native_subs = {NativeSub{1, "x", "1"}};
  EXPECT_EQ(text(delta_for(s, cmd::SetAoip{bare})), "nothing") << "the command's own are ignored";

  std::vector<AoipConfig> fewer = bare;
  // With 4 receive channels the subscription of channel 2 stays and that of 8 goes. With 3 send
  // channels the flow {1, 2} stays and {3, 4} goes.
  fewer[0].native_rx = 4;
  fewer[0].native_tx = 3;
  const auto made = endpoints_of(s, cmd::SetAoip{fewer});
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].native_subs, (std::vector<NativeSub>{NativeSub{2, "desk", "1"}}));
  EXPECT_EQ(made[0].native_flows, (std::vector<NativeMcast>{s.endpoints[0].native_flows[0]}));

  // The copy still holds Stage's subscriptions and flows, but id 3 is not in the state, so there
  // is nothing to carry and both lists end up empty.
  AoipConfig added = s.endpoints[0];
  added.id = 3;
  added.iface = Ipv4::of(10, 0, 0, 5);
  const auto three = endpoints_of(s, cmd::SetAoip{{s.endpoints[0], s.endpoints[1], added}});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(three[2].native_subs.empty() && three[2].native_flows.empty());

  std::vector<AoipConfig> bad = s.endpoints;
  // An id of 0 passes through the carrying step without a match and is then refused by the
  // validator.
  bad[1].id = 0;
  EXPECT_EQ(text(delta_for(s, cmd::SetAoip{bad})), "refused: an endpoint's id: 1\u2013255");
}

TEST(CheckNetwork, TheClockEndpointStays) {
  MixerState s = network();
  // The clock is named by a device id built from the endpoint's id, so "aoip:1" is Stage.
  s.device = DeviceInfo{"aoip:1", "Stage"};
  const std::vector<AoipConfig> without_stage{s.endpoints[1]};
  const std::vector<AoipConfig> without_floor{s.endpoints[0]};
  const std::string held = "refused: Stage holds the clock: make another device the master first";
  EXPECT_EQ(text(delta_for(s, cmd::SetAoip{without_stage})), held);
  EXPECT_TRUE(delta_for(s, cmd::SetAoip{without_floor}).has_delta());

  // While Floor acts as the clock, only Floor is held.
  s.acting_master = "aoip:2";
  // The acting master takes precedence over the chosen device, so Stage may now go although
  // s.device still names it.
  EXPECT_TRUE(delta_for(s, cmd::SetAoip{without_stage}).has_delta());
  EXPECT_EQ(text(delta_for(s, cmd::SetAoip{without_floor})),
            "refused: Floor holds the clock: make another device the master first");
  // An endpoint without a name is reported under its device's default name, so the message never
  // starts blank.
  s.endpoints[1].name.clear();
  EXPECT_EQ(text(delta_for(s, cmd::SetAoip{without_floor})),
            "refused: Network Audio holds the clock: make another device the master first");
}

TEST(CheckNetwork, NativeEdits) {
  const MixerState s = network();
  // An unknown endpoint is refused before the edit runs, whatever the edit is.
  EXPECT_EQ(text(delta_for(s, cmd::SetNativeSubs{9, {}})), "refused: no network endpoint 9");
  EXPECT_EQ(text(delta_for(s, cmd::SetNativeName{9, "x"})), "refused: no network endpoint 9");
  // Each value here lies one past its limit: receive channel 9 of 8, send channel 5 of 4, and a
  // name of 65 characters where 64 are allowed.
  EXPECT_EQ(text(delta_for(s, cmd::SetNativeSubs{1, {NativeSub{9, "desk", "1"}}})),
            "refused: a native subscription of receive channel 9");
  EXPECT_EQ(
      text(delta_for(s, cmd::SetNativeFlows{1, {NativeMcast{1, {5}, Ipv4::of(239, 255, 1, 1)}}})),
      "refused: native multicast flow 1");
  EXPECT_EQ(text(delta_for(s, cmd::SetNativeName{1, std::string(65, 'n')})),
            "refused: the name: up to 64 characters, one line");
  // Edits that leave the list equal to the state give no delta.
  EXPECT_EQ(text(delta_for(s, cmd::SetNativeName{1, "Stage"})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::SetNativeSubs{1, s.endpoints[0].native_subs})), "nothing");

  EXPECT_EQ(endpoints_of(s, cmd::SetNativeName{1, "Pit"})[0].name, "Pit");
  EXPECT_TRUE(endpoints_of(s, cmd::SetNativeSubs{1, {}})[0].native_subs.empty());
  // The given flows replace the two stored ones, so only the second is left.
  const auto flows = endpoints_of(s, cmd::SetNativeFlows{1, {s.endpoints[0].native_flows[1]}});
  EXPECT_EQ(flows[0].native_flows.size(), 1u);
  EXPECT_EQ(flows[1], s.endpoints[1]) << "only the named endpoint changes";
}

TEST(CheckNetwork, Links) {
  MixerState s = network();
  LinkConfig link;
  link.id = 1;
  // One direction is enough for a valid link: 2 inputs and no outputs pass. With the inputs at 0
  // as well, the link carries nothing and is refused.
  link.ins = 2;
  EXPECT_EQ(text(delta_for(s, cmd::SetLinks{{link}})),
            R"({"Links":[{"id":1,"name":"","ins":2,"outs":0,"leeway":48,"auto":false,)"
            R"("period":32,"network":""}]})");
  LinkConfig mute = link;
  mute.ins = 0;
  // The expected text comes from the validator itself, so this checks that the arm passes the
  // reason on, not its wording.
  EXPECT_EQ(text(delta_for(s, cmd::SetLinks{{mute}})), "refused: " + *check_links({{mute}}));
  s.links = {link};
  EXPECT_EQ(text(delta_for(s, cmd::SetLinks{{link}})), "nothing");
  // These two commands change no console state, so their outcome is empty.
  EXPECT_EQ(text(delta_for(s, cmd::FindConsole{Ipv4::of(10, 0, 0, 1)})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::SetRxPoll{true})), "nothing");
}

}  // namespace
}  // namespace proto
