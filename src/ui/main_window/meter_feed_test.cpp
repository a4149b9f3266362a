// The root's meter feed on the fake page: frames reach the page program as the mirror (fed
// the engine's own deltas) scales them, page reports become WatchMeters at once and every
// 2 s, the program is installed once per page generation, a failed send is logged once per
// installation, and frames render nothing.
#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/meter/meter.hpp"

namespace ui::main_window {
namespace {

using namespace std::chrono_literals;
namespace ct = proto::check_testing;

struct Feed : Desk {
  proto::MixerState state;
  void SetUp() override {
    Desk::SetUp();
    state.strips.push_back(ct::strip(1, "Kick"));
    state.layers = {proto::Layer{"", {proto::StripId{1}}}};
    state.strips.back().width = proto::Width::Stereo;  // two meter bars on its fader
    auto send = ct::to_port(5, 1, ct::port("out", 0));
    std::get<proto::send::Post>(std::get<proto::source::Strip>(send.from).send).level_db = -6;
    state.connections.push_back(send);
  }
  std::uint32_t program() const { return shell.script_channel("meter frame").value_or(0); }
  std::size_t installs() const {
    std::size_t n = 0;
    for (const auto& s : shell.scripts()) n += s == meter::METER_PROGRAM;
    return n;
  }
  void frame(proto::Meters m) {
    engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    settle();
  }
  // The messages the program got, oldest first.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (const auto& s : shell.channel_sends())
      if (s.channel == program()) out.push_back(s.json);
    return out;
  }
  std::vector<proto::cmd::WatchMeters> watches() {
    std::vector<proto::cmd::WatchMeters> out;
    for (const auto& c : engine_conn->sent)
      if (const auto* w = std::get_if<proto::cmd::WatchMeters>(&c)) out.push_back(*w);
    engine_conn->sent.clear();
    return out;
  }
  static proto::Meters send_frame() {
    proto::Meters m;
    m.connections = {{proto::ConnId{5}, {1.0f, 0.5f}}};
    return m;
  }
};

TEST_F(Feed, FramesFollowTheMirrorsSendLevel) {
  start_connected(state);
  ASSERT_NE(program(), 0u);
  frame(proto::Meters{});
  ASSERT_FALSE(received().empty());
  EXPECT_EQ(received().back(), "[[],[]]");
  frame(send_frame());
  EXPECT_EQ(received().back(),
            R"([[["c5",[1,0.5]],["m5",[1,0]],["s5",[0.5011872,0.2505936]]],[]])");

  // The engine's own delta for a new send level; the next frame carries it.
  const proto::Command c = proto::cmd::SetSendLevel{proto::ConnId{5}, -90};
  auto o = proto::delta_for(state, c);
  ASSERT_TRUE(o.has_delta());
  proto::apply(state, o.delta());
  const auto before = received().size();
  engine_conn->delta(o.delta());
  settle();
  EXPECT_EQ(received().size(), before) << "a new mirror sends no frame of its own";
  frame(send_frame());
  EXPECT_EQ(received().back(), R"([[["c5",[1,0.5]],["m5",[1,0]],["s5",[0,0]]],[]])");
}

TEST_F(Feed, ReportsAreWatchedAtOnceAndEveryTwoSeconds) {
  start_connected(state);
  (void)watches();
  loop.advance(2s);
  settle();
  EXPECT_TRUE(watches().empty()) << "nothing before the first report";

  shell.channel_message(program(), "[[3,7],[12]]");
  settle();
  const proto::cmd::WatchMeters want{{proto::StripId{3}, proto::StripId{7}}, {proto::ConnId{12}}};
  EXPECT_EQ(watches(), std::vector{want});
  shell.channel_message(program(), "[3,7]");
  settle();
  EXPECT_TRUE(watches().empty()) << "a single list sends nothing";
  loop.advance(2s);
  settle();
  EXPECT_EQ(watches(), std::vector{want}) << "the sets in force are the last good ones";
  // The reader waits 0.5 s after the unreadable report, then reads again.
  loop.advance(500ms);
  settle();
  shell.channel_message(program(), "[[],[4]]");
  settle();
  EXPECT_EQ(watches(), (std::vector{proto::cmd::WatchMeters{{}, {proto::ConnId{4}}}}));
}

TEST_F(Feed, OneProgramPerPageGenerationAndOneFailureLinePerInstallation) {
  start_connected(state);
  shell.ready(1);  // the first page attaching keeps its program
  settle();
  EXPECT_EQ(installs(), 1u);
  const auto first = program();
  const std::string line =
      "meter frame could not be sent: channel " + std::to_string(first) + " is closed";
  root->close_channel(first);
  frame(send_frame());
  frame(send_frame());
  EXPECT_EQ(logged(line), 1u);

  shell.reload();
  settle();
  EXPECT_EQ(installs(), 2u);
  EXPECT_NE(program(), first);
  frame(send_frame());
  EXPECT_EQ(received().size(), 1u) << "the new program gets the frames";
  settle();
  EXPECT_EQ(installs(), 2u) << "never twice for one generation";

  // The new program's reports are read (after the reader's pause on the closed channel).
  loop.advance(500ms);
  settle();
  (void)watches();
  shell.channel_message(program(), "[[1],[]]");
  settle();
  EXPECT_EQ(watches(), (std::vector{proto::cmd::WatchMeters{{proto::StripId{1}}, {}}}));

  const auto second = program();
  root->close_channel(second);
  frame(send_frame());
  EXPECT_EQ(
      logged("meter frame could not be sent: channel " + std::to_string(second) + " is closed"),
      1u);
  EXPECT_EQ(logged(line), 1u);
}

TEST_F(Feed, FramesRenderNothing) {
  start_connected(state);
  root->reset_stats();
  for (int i = 0; i < 1000; ++i) {
    auto m = send_frame();
    m.connections[0].second[0] = static_cast<float>(i) / 1000.0f;
    m.strips = {{proto::StripId{1}, {0.5f, 0.5f}}};
    frame(std::move(m));
  }
  EXPECT_EQ(root->stats().renders, 0u);
  EXPECT_EQ(received().size(), 1001u) << "every frame forwarded, after the start's empty one";
  EXPECT_TRUE(shell.query(".cv-strip .cv-meter-bar[data-meter=\"1-1\"]"));
}

}  // namespace
}  // namespace ui::main_window
