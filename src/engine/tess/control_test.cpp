/*
 * The tests call control_step and control_receive directly with times counted from t0, so no
 * thread runs and deadlines don't depend on real waiting. Commands travel over a real loopback
 * socket to `peer`, while reports are encoded and handed straight to the receiver.
 */
#include "src/engine/tess/control.hpp"

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"

namespace engine::tess {
namespace {

namespace tn = tessarine::net;
namespace tw = tessarine::wire;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Control : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so the null pointers are never used. The
  // ports are read back after opening because the sockets ask for port 0.
  void SetUp() override {
    if (!platform::ns::testing::private_net()) GTEST_SKIP() << "no private network namespace";
    dev = std::make_shared<tessarine::clock_end::Dev>(tessarine::clock_end::Config{}, nullptr,
                                                      std::make_shared<tessarine::clock_end::Counted>(1, 16));
    live = std::make_shared<Live>(dev);
    sock = *tn::open(0);
    peer = *tn::open(0);
    (void)peer.set_recv_timeout_us(200'000);
    peer_addr = {0x7F000001u, *peer.local_port()};
    console_addr = {0x7F000001u, *sock.local_port()};
  }
  void set_reply(std::optional<std::pair<std::uint32_t, tn::Addr>> r) {
    std::lock_guard l(dev->reply_mu);
    dev->reply = r;
  }
  // The receive timeout makes a missing command come back as nullopt after 200 ms instead of
  // hanging the test. A datagram of another message type would make std::get throw.
  std::optional<tw::CueCommand> command() {
    std::vector<std::uint8_t> buf(100);
    tn::Addr from;
    auto n = peer.recv_from(buf, from);
    if (!n) return std::nullopt;
    auto d = tw::decode({buf.data(), *n});
    if (!d) return std::nullopt;
    return std::get<tw::CueCommand>(std::get<tw::Control>(*d));
  }
  // `from` is just an argument, so a test can pose as any sender without a socket for it.
  void report(ControlState& st, std::uint32_t id, std::uint32_t seq, std::uint32_t ack,
              const char* name, tn::Addr from) {
    std::vector<std::uint8_t> out;
    tw::encode(out, tw::Control{tw::CueReport{id, seq, ack, 0x21, 0, 77, tw::Name::from_text(name)}});
    control_receive(st, *live, out, from, t0 + milliseconds(5));
  }

  std::shared_ptr<tessarine::clock_end::Dev> dev;
  std::shared_ptr<Live> live;
  tn::Socket sock, peer;
  tn::Addr peer_addr, console_addr;
  Clock::time_point t0 = Clock::now();
};

TEST_F(Control, PressesReachTheHolderInOrderAndReportsComeBackClean) {
  ControlState st(t0);
  live->press(1, t0);
  control_step(st, *dev, *live, sock, t0);
  EXPECT_EQ(live->take_notices(),
            std::vector<std::string>{"No Vantorell is connected: Play not sent"});

  set_reply(std::pair{5u, peer_addr});
  live->press(1, t0);
  live->press(4, t0);
  control_step(st, *dev, *live, sock, t0 + milliseconds(3));
  auto c = command();
  ASSERT_TRUE(c);
  // Claim 5, sequence 1, action 1, and 3 ms between the press at t0 and the step.
  EXPECT_EQ(*c, (tw::CueCommand{5, 1, 1, 3}));

  report(st, 5, 1, 1, "\nCue 1", peer_addr);
  auto cue = live->cue();
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->name, "Cue 1");
  EXPECT_EQ(cue->value, 77u);
  EXPECT_EQ(cue->flags, 0x21);
  // Both presses were queued in one step, but just the first was sent. Its acknowledgement leaves
  // action 4 waiting for the next step.
  ASSERT_EQ(st.queue.size(), 1u);

  control_step(st, *dev, *live, sock, t0 + milliseconds(6));
  c = command();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->seq, 2u);
  EXPECT_EQ(c->action, 4);

  // Another claim id, or another sender: ignored entirely.
  report(st, 6, 9, 2, "Other", peer_addr);
  // Sequence 9 is newer than the cue's and ack 2 names the waiting command, so accepting either
  // report would change the cue and empty the queue.
  report(st, 5, 9, 2, "Other", console_addr);
  EXPECT_EQ(st.queue.size(), 1u);
  EXPECT_EQ(live->cue()->name, "Cue 1");
  // An older report still acknowledges, but leaves the cue.
  report(st, 5, 1, 2, "Stale", peer_addr);
  EXPECT_EQ(st.queue.size(), 0u);
  EXPECT_EQ(live->cue()->name, "Cue 1");
}

TEST_F(Control, APeerChangeGivesUpWaitingCommandsAndClearsTheCue) {
  ControlState st(t0);
  set_reply(std::pair{5u, peer_addr});
  live->press(2, t0);
  control_step(st, *dev, *live, sock, t0);
  // Ack 0 confirms nothing: the cue is set while Stop stays in the queue.
  report(st, 5, 1, 0, "Cue 1", peer_addr);
  ASSERT_TRUE(live->cue());
  // Clears the change flag raised by the report, so the check at the end sees the clearing alone.
  live->take_cue_changed();

  set_reply(std::pair{6u, peer_addr});  // same address, new claim
  // Just 1 ms has passed, so the notice comes from the new claim and not from a deadline.
  control_step(st, *dev, *live, sock, t0 + milliseconds(1));
  EXPECT_EQ(live->take_notices(),
            std::vector<std::string>{"Vantorell didn't answer: Stop may not have run"});
  EXPECT_FALSE(live->cue());
  EXPECT_TRUE(live->take_cue_changed());
  EXPECT_EQ(st.queue.next_seq(), 1u);
}

}  // namespace
}  // namespace engine::tess
