/*
 * Checks which command `send_through` issues for a connection, and what it leaves behind when that
 * command is refused. The fake arms record the commands in `seen` or refuse them, while the `Load`
 * gathers the state, deltas and notices.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/proto/recall/template_routes.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/load_work_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using load_testing::fake_arms;

// Strip 1 sends to strips 2 and 3 of template 5; send strip 4 of strip 1 feeds strip 2.
MixerState shared() {
  MixerState s = fresh();
  Strip two = strip(2);
  two.template_ = 5;
  Strip three = strip(3);
  three.template_ = 5;
  Strip send = strip(4);
  send.send_of = StripId{1};
  s.strips = {strip(1), two, three, send};
  s.connections = {route(1, 1, 4), route(2, 4, 2), route(3, 1, 3)};
  s.next_id = 5;
  s.next_conn = 4;
  return s;
}

// Connection 3 runs straight from strip 1 to strip 3 in template 5. Send strip 4 belongs to strip
// 1 and already feeds strip 2 of that template, so the connection is moved onto it.
TEST(SendThrough, MovesOntoTheSharedSendStripOrMakesOne) {
  std::vector<Command> seen;
  Load load{shared(), {}, {}, {}, fake_arms({}, &seen)};
  send_through(load, ConnId{3}, StripId{1}, 5);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<cmd::MoveSend>(seen[0]), (cmd::MoveSend{ConnId{3}, StripId{4}}));
  EXPECT_EQ(load.deltas.size(), 1u);

  seen.clear();
  send_through(load, ConnId{1}, StripId{1}, 9);  // no send strip reaches template 9
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<cmd::AddSendStrip>(seen[0]).conn, ConnId{1});
}

TEST(SendThrough, ARefusalIsOneNote) {
  Load load{shared(),
            {},
            {},
            {},
            fake_arms([](const MixerState&, const Command&) -> std::optional<std::string> {
              return "no room";
            })};
  // Copied first, since `send_through` works on the load itself and a refusal must leave its state
  // as it was.
  const MixerState before = load.state;
  send_through(load, ConnId{3}, StripId{1}, 5);
  EXPECT_EQ(load.state, before);
  EXPECT_EQ(load.notices, std::vector<std::string>{"a shared send strip: no room"});
}

}  // namespace
}  // namespace proto
