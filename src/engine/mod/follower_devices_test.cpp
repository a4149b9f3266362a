// The owner's follower steps over a scripted follower manager: what a tick publishes, and an
// open result the owner no longer takes, closed by its open thread.

#include "src/engine/mod/follower_devices.hpp"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "src/engine/device/secondaries.hpp"

namespace engine {
namespace {

// Starts nothing, so no audio callback ever runs in these tests and the heartbeats move only when
// a test writes them.
class FakeStream final : public audio_io::Stream {
 public:
  audio_io::Result<void> play() override { return {}; }
  std::optional<std::uint32_t> buffer_size() const override { return 256; }
};

// The manager's two callbacks capture this Rig, and the dropper can run on another thread, so a
// Rig must outlive the FollowerDevices built from it. The tests declare it first for that reason.
struct Rig {
  rt::ManualClock clock{1'000'000'000'000};
  audio::Time time{&clock, 0};
  // Guards `dropped`, which is written by the thread that closes a stream and read by the test.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> dropped;
  proto::MixerState state;

  Rig() {
    state.device = proto::DeviceInfo{"virtual:clock", "Desk"};
    state.devices = {{"virtual:clock", "Desk"}, {"virtual:a", "Box A"}};
    state.device_state = proto::device_state::Open{48000, 2, 2, 256};
    state.secondaries = {{{"virtual:a", "Box A"}, proto::Clock::DriftCorrected}};
  }
  std::unique_ptr<device::Secondaries> manager() {
    return std::make_unique<device::Secondaries>(
        time,
        [this](const audio::SecRequest& q) -> tl::expected<audio::SecStream, std::string> {
          audio::SecStream s;
          s.device = q.device;
          s.clock_rate = q.clock_rate;
          s.rate = 48000;
          // With the clock device also open at 48000 both sides of the link run at one rate, which
          // the latency figures below count on.
          s.link = secondary::Link::make(s.clock_rate, 48000, 2, 2);
          s.shared = audio::new_shared(1, time);
          s.output = std::make_unique<FakeStream>();
          s.input = std::make_unique<FakeStream>();
          s.ins = s.outs = 2;
          return s;
        },
        [this](audio::SecStream s, bool) {
          std::lock_guard lock(m);
          dropped.push_back(s.device);
          cv.notify_all();
        });
  }
};

TEST(FollowerDevices, AResultTheOwnerNoLongerTakesIsClosedByItsThread) {
  Rig rig;
  // A sender whose owner has gone refuses every post.
  FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
  std::vector<proto::Delta> out;
  followers.tick(rig.state, false, [&](proto::Delta d) { out.push_back(std::move(d)); });
  // The wanted follower is being opened: its state is published once.
  ASSERT_EQ(out.size(), 1u);
  const auto* states = std::get_if<proto::delta::SecondaryStates>(&out[0]);
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->states.size(), 1u);
  EXPECT_EQ(states->states[0].id, "virtual:a");

  // The drop may come before this wait begins; the predicate is tested first, so an early notify
  // is not lost. The ten seconds only bound a failing run.
  std::unique_lock lock(rig.m);
  ASSERT_TRUE(rig.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !rig.dropped.empty(); }));
  EXPECT_EQ(rig.dropped, std::vector<std::string>{"virtual:a"});
}

// Opens the wanted follower through the manager and hands its result to `followers`.
void open_one(Rig& rig, FollowerDevices& followers) {
  std::shared_ptr<device::SecOpened> opened;
  std::mutex m;
  std::condition_variable cv;
  (void)followers.manager().tick(rig.state, [&](device::SecOpened& o) {
    std::lock_guard lock(m);
    // Moved out of the open thread's hands, because `o` belongs to that thread and the result is
    // needed after this callback returns.
    opened = std::make_shared<device::SecOpened>(std::move(o));
    // Notified with the lock held, so the waiter cannot return and destroy `cv` while the call is
    // still running.
    cv.notify_all();
    // True says the result was taken; false would leave it with the open thread to close, as in
    // the test above.
    return true;
  });
  std::unique_lock lock(m);
  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // as well.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return opened != nullptr; }));
  ASSERT_TRUE(followers.accept(opened, rig.state));
}

TEST(FollowerDevices, ARunningFollowerIsPublishedOpenWithItsLatencies) {
  Rig rig;
  FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
  ASSERT_NO_FATAL_FAILURE(open_one(rig, followers));
  std::vector<proto::Delta> out;
  followers.tick(rig.state, false, [&](proto::Delta d) { out.push_back(std::move(d)); });
  ASSERT_FALSE(out.empty());
  const auto* states = std::get_if<proto::delta::SecondaryStates>(&out[0]);
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->states.size(), 1u);
  const auto& s = states->states[0];
  EXPECT_TRUE(std::holds_alternative<proto::device_state::Open>(s.state));
  // Same rates: a resampler delay of 19 and a default fill of 24 + the clock's 256 frames.
  EXPECT_EQ(s.in_latency, 19u + 280u);
  // Both directions come to 299 frames: 19 + (24 + 256).
  EXPECT_EQ(s.out_latency, 280u + 19u);
}

TEST(FollowerDevices, OnlyHealthyPresentFollowersTakeTheClock) {
  struct Case {
    const char* name;
    std::uint64_t silent_ms;  // since the output callback last ran
    bool listed;              // among the devices present
    bool input_only;
    bool candidate;
  };
  // The limit is inclusive: 1500 ms of silence still passes, 1501 does not. The last two rows have
  // no silence, so the missing device or the input-only mark alone must rule the follower out.
  const std::vector<Case> cases = {
      {"healthy", 1500, true, false, true},
      {"callback stalled", 1501, true, false, false},
      {"unplugged", 0, false, false, false},
      {"input only", 0, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    FollowerDevices followers(InboxSender<Req>{}, {}, rig.manager(), rig.time);
    ASSERT_NO_FATAL_FAILURE(open_one(rig, followers));
    const auto shared = followers.manager().running()[0].follower.shared;
    shared->output_heartbeat = rig.time.ms();
    // Set ahead to the moment the clock is about to reach, so only the output looks stale: in the
    // second case its beat is 1501 ms old and the input's is 0.
    shared->input_heartbeat = rig.time.ms() + c.silent_ms;
    // The manual clock counts nanoseconds, hence the factor of a million.
    rig.clock.advance(c.silent_ms * 1'000'000);
    // Drops "virtual:a", the last entry of the Rig's list; the state still wants it as a
    // secondary.
    if (!c.listed) rig.state.devices.pop_back();
    if (c.input_only) rig.state.input_only = {"virtual:a"};
    const auto got = followers.candidates(rig.state);
    EXPECT_EQ(got, c.candidate ? std::vector<std::string>{"virtual:a"} : std::vector<std::string>{});
    // No tick runs in between: the error flag and the reason must already be there once
    // candidates() has returned.
    if (c.silent_ms > 1500) {
      EXPECT_EQ(shared->error.load(), 1);
      EXPECT_EQ(followers.manager().reason("virtual:a"), "callback stalled");
    }
  }
}

}  // namespace
}  // namespace engine
