// The follower manager ticked as the owner does, on a manual clock, with a scripted opener
// (results, failures, hangs) and the owner's inbox as a queue.

#include "src/engine/device/secondaries.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace engine::device {
namespace {

using proto::device_state::Closed;
using proto::device_state::Open;
// Nanoseconds in a millisecond. The manual clock counts nanoseconds, while the limits under test
// are given in milliseconds.
constexpr std::uint64_t kMs = 1'000'000;

// A link end's host that never runs: the status and live state are all the tests touch.
class IdleHost final : public tessarine::clock_end::Host {
 public:
  std::uint64_t now_ns() override { return 0; }
  bool promote(std::uint32_t) override { return false; }
  bool stopping() override { return true; }
  void heartbeat() override {}
  void stopped() override {}
  void event(const tessarine::clock_end::ClockEvent&) override {}
};

// Built on the idle host, so whatever a test writes into the Live (cue, peer, dropouts) stays put
// until it is read back through link_status.
std::shared_ptr<secondary::Live> idle_live() {
  auto dev = std::make_shared<tessarine::clock_end::Dev>(
      tessarine::clock_end::Config{}, std::make_shared<IdleHost>(),
      std::make_shared<tessarine::clock_end::Counted>(1, 16));
  return std::make_shared<secondary::Live>(std::move(dev));
}

// No audio callback ever runs behind this stream, so heartbeats move only when a test writes them,
// as Rig::beat does.
class FakeStream final : public audio_io::Stream {
 public:
  audio_io::Result<void> play() override { return {}; }
  std::optional<std::uint32_t> buffer_size() const override { return 256; }
};

// Opens run on their own threads, while ticks and accepts run on the test's thread; `m` guards
// what the two sides share and `cv` announces every change to it. `sec` is declared after the
// members its lambdas use, so it is destroyed before them.
struct Rig {
  rt::ManualClock clock{1'000 * kMs};
  audio::Time time{&clock, 0};
  std::mutex m;
  std::condition_variable cv;
  std::deque<SecOpened> inbox;
  std::vector<audio::SecRequest> requests;
  std::vector<std::string> dropped;
  // The opener's script: an error text, or a follower; `hang` holds opens until released.
  std::optional<std::string> fail;
  std::optional<std::string> fail_for;  // only this device fails
  bool hang = false;
  std::uint32_t answer_rate = 0;  // 0: the asked clock rate
  proto::MixerState state;
  Secondaries sec;

  Rig()
      : sec(
            time,
            [this](const audio::SecRequest& q) -> tl::expected<audio::SecStream, std::string> {
              // The request is recorded before the wait on `hang`, so wait_requests can see an
              // open that is still stuck. The wait gives up `m`, which lets several opens hang at
              // once and lets release() in.
              std::unique_lock lock(m);
              requests.push_back(q);
              cv.notify_all();
              cv.wait(lock, [&] { return !hang; });
              // `fail` alone fails every device; together with `fail_for` it fails just the named
              // one and the rest open normally.
              if (fail && (!fail_for || *fail_for == q.device)) return tl::unexpected(*fail);
              audio::SecStream s;
              s.device = q.device;
              s.clock_rate = answer_rate ? answer_rate : q.clock_rate;
              s.rate = 48000;
              s.requested_block = q.requested_block;
              s.link = secondary::Link::make(s.clock_rate, 48000, 2, 2);
              s.shared = audio::new_shared(1, time);
              s.output = std::make_unique<FakeStream>();
              s.input = std::make_unique<FakeStream>();
              s.link_config = q.link_config;
              // A network endpoint runs without host streams, so both fakes are taken away again.
              // The counts get the opening time and one slot per receive stream.
              if (q.endpoint) {
                s.endpoint = q.endpoint;
                s.net.emplace();
                s.net->counts =
                    std::make_shared<audio::NetCounts>(time.ms(), q.endpoint->receives.size(), 0);
                s.net->tx_names =
                    std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
                s.net->native_name = std::make_shared<std::pair<std::mutex, std::string>>();
                s.input.reset();
                s.output.reset();
              }
              if (q.link_config) s.live = idle_live();
              s.ins = s.outs = 2;
              return s;
            },
            [this](audio::SecStream s, bool) {
              // The stream came in by value and ends with this call; just its device id is kept,
              // for the tests to compare.
              std::lock_guard lock(m);
              dropped.push_back(s.device);
            }) {
    // The starting point of each test: a 48 kHz clock device with one drift-corrected follower,
    // virtual:a. link:5 is listed too but nothing follows it until a test adds it to
    // `secondaries`.
    state.device = proto::DeviceInfo{"virtual:clock", "Desk"};
    state.devices = {{"virtual:clock", "Desk"}, {"virtual:a", "Box A"}, {"link:5", "Cues"}};
    state.device_state = Open{48000, 2, 2, 256};
    state.secondaries = {{{"virtual:a", "Box A"}, proto::Clock::DriftCorrected}};
  }

  std::uint64_t posted = 0;
  // Every open thread has posted before the rig goes.
  ~Rig() {
    // Releasing comes first, since a hung open never posts and the wait below would not end. The
    // wait is needed because open threads use this rig's mutex, queue and script. It counts posts,
    // not accepted results, so a test may leave results in the inbox.
    release();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return posted == sec.opens_started(); });
  }

  // Called on the open's thread. The count and the queue change under one lock, so the destructor
  // cannot see a post that is only half done.
  SecPost post() {
    return [this](SecOpened& o) {
      std::lock_guard lock(m);
      ++posted;
      inbox.push_back(std::move(o));
      cv.notify_all();
      return true;
    };
  }
  bool tick() { return sec.tick(state, post()); }
  // A tick only starts the open threads, so their requests show up some time after it returns.
  // Wait here before reading requests.back().
  void wait_requests(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return requests.size() >= n; });
  }
  // Blocks until a result is there, so it must not be called while `hang` holds the only open.
  // With several opens in flight the results come in the order they were posted, which need not be
  // the order of the requests.
  SecOpened next() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !inbox.empty(); });
    SecOpened o = std::move(inbox.front());
    inbox.pop_front();
    return o;
  }
  void release() {
    std::lock_guard lock(m);
    hang = false;
    cv.notify_all();
  }
  // Ticks once and accepts the open it starts.
  bool open_one() {
    tick();
    return sec.accept(next(), state);
  }
  // Moves the clock and nothing else: a limit that passes is noticed at the next tick.
  void advance(std::uint64_t ms) { clock.advance(ms * kMs); }
  // Stands in for the audio callbacks by stamping both directions with the present time. A test
  // that jumps more than 1500 ms and ticks without it loses the follower as stalled.
  void beat() {
    for (const auto& r : sec.running()) {
      r.follower.shared->output_heartbeat = time.ms();
      r.follower.shared->input_heartbeat = time.ms();
    }
  }
  std::vector<std::string> notices() { return sec.take_notices(); }
};

TEST(SecondariesTest, AStalledCallbackIsLostAt1501NotAt1500) {
  Rig rig;
  ASSERT_TRUE(rig.open_one());
  ASSERT_EQ(rig.sec.running().size(), 1U);
  // The label names the clock device the follower was opened against, not the follower itself.
  EXPECT_EQ(rig.sec.running()[0].follower.label, "virtual:clock");
  rig.beat();
  rig.advance(1500);
  // Only the input is refreshed, so the output heartbeat is now exactly 1500 ms old and decides
  // alone. At 1501 ms it is over the limit, although the input is still fresh: one stalled
  // direction is enough.
  rig.sec.running()[0].follower.shared->input_heartbeat = rig.time.ms();
  EXPECT_FALSE(rig.tick());
  // A copy of the shared pointer, because the error flag is read after the follower has left
  // running().
  const auto shared = rig.sec.running()[0].follower.shared;
  rig.advance(1);
  shared->input_heartbeat = rig.time.ms();
  EXPECT_TRUE(rig.tick());
  EXPECT_TRUE(rig.sec.running().empty());
  EXPECT_EQ(shared->error.load(), 1);
  EXPECT_EQ(rig.sec.reason("virtual:a"), "callback stalled");
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{"Box A lost (callback stalled): its channels are silent"});
  EXPECT_EQ(rig.dropped, std::vector<std::string>{"virtual:a"});
  // Not reopened before 500 ms.
  rig.advance(499);
  rig.tick();
  EXPECT_FALSE(rig.sec.pending("virtual:a"));
  rig.advance(1);
  rig.tick();
  EXPECT_TRUE(rig.sec.pending("virtual:a"));
  EXPECT_TRUE(rig.sec.accept(rig.next(), rig.state));
  EXPECT_EQ(rig.notices(), std::vector<std::string>{"Box A is back"});
}

TEST(SecondariesTest, UnpluggedStaysRefusedUntilListed) {
  Rig rig;
  ASSERT_TRUE(rig.open_one());
  rig.beat();
  rig.state.devices.erase(rig.state.devices.begin() + 1);
  EXPECT_TRUE(rig.tick());
  EXPECT_EQ(rig.notices(),
            std::vector<std::string>{"Box A lost (unplugged): its channels are silent"});
  // Ten times the 500 ms retry delay: time alone does not bring an unplugged device back, and no
  // second request is made.
  rig.advance(5000);
  rig.tick();
  EXPECT_FALSE(rig.sec.pending("virtual:a"));
  EXPECT_EQ(rig.sec.reason("virtual:a"), "unplugged");
  EXPECT_EQ(rig.requests.size(), 1U);
  rig.state.devices.push_back({"virtual:a", "Box A"});
  // No time passes between the listing and this tick, so the return of the id to the device list
  // is enough to open it.
  EXPECT_TRUE(rig.open_one());
  EXPECT_EQ(rig.notices(), std::vector<std::string>{"Box A is back"});
}

TEST(SecondariesTest, ThreeParksRefuseAndOnlyAParkedLateResultLowersThem) {
  Rig rig;
  rig.hang = true;
  rig.tick();
  // The tick that finds an open 15 s old parks it and starts the next one at once, which is why
  // wait_requests(2) and wait_requests(3) return without another tick. The third park starts
  // nothing more, and the device is refused until it is replugged or a late result lowers the
  // count.
  for (std::size_t n = 1; n <= 3; ++n) {
    rig.wait_requests(n);
    rig.advance(15'000);
    rig.tick();
    EXPECT_EQ(rig.sec.parks("virtual:a"), n);
  }
  EXPECT_EQ(rig.sec.reason("virtual:a"), "driver not responding; replug the device");
  EXPECT_FALSE(rig.sec.pending("virtual:a"));
  // One more open in flight that is forgotten (not parked) when the clock device leaves Open.
  rig.state.device_state = Closed{};
  rig.tick();
  // The script has no failure set, so each hung open now comes back as a success, long after it
  // was parked.
  rig.release();
  std::vector<SecOpened> late;
  for (int i = 0; i < 3; ++i) late.push_back(rig.next());
  // Set back without a tick, so accept sees an open clock at 48000 Hz while no new open has been
  // started.
  rig.state.device_state = Open{48000, 2, 2, 256};
  // A result whose open was never parked leaves the count alone.
  SecOpened stray{"virtual:a", tl::unexpected(std::string("late")), 999,
                  proto::Clock::DriftCorrected};
  rig.sec.accept(std::move(stray), rig.state);
  EXPECT_EQ(rig.sec.parks("virtual:a"), 3U);
  // A parked open's late success lowers it and is taken.
  EXPECT_TRUE(rig.sec.accept(std::move(late[0]), rig.state));
  // Parks go from 3 to 2 with the first late result and to 1 with the second. The third stays in
  // `late` and is never handed over.
  EXPECT_EQ(rig.sec.parks("virtual:a"), 2U);
  EXPECT_EQ(rig.notices(), std::vector<std::string>{"Box A is back"});
  // The others lower it too but find the follower running.
  EXPECT_FALSE(rig.sec.accept(std::move(late[1]), rig.state));
  EXPECT_EQ(rig.sec.parks("virtual:a"), 1U);
}

TEST(SecondariesTest, AClockRateChangeClosesAllAndDropsAnOldRateResult) {
  Rig rig;
  rig.state.secondaries.push_back({{"link:5", "Cues"}, proto::Clock::Locked});
  rig.state.links.push_back(proto::LinkConfig{5, "Cues"});
  rig.tick();
  rig.wait_requests(2);
  EXPECT_TRUE(rig.sec.accept(rig.next(), rig.state));
  EXPECT_TRUE(rig.sec.accept(rig.next(), rig.state));
  rig.beat();
  rig.state.device_state = Open{44100, 2, 2, 256};
  // Set before the tick that starts the opens, because the opener reads it on their threads. The
  // requests will ask for 44100 while the answers say 48000.
  rig.answer_rate = 48000;  // the next results still come back at the old rate
  // One tick does both halves: it closes the two followers of the old rate and starts their new
  // opens, giving requests three and four.
  EXPECT_TRUE(rig.tick());
  EXPECT_EQ(rig.dropped.size(), 2U);
  EXPECT_TRUE(rig.sec.running().empty());
  rig.wait_requests(4);
  EXPECT_EQ(rig.requests.back().clock_rate, 44100U);
  // The result carries clock rate 48000 against a clock now at 44100, so it is refused and its
  // stream goes to the closer: two drops from the tick and this one make three. The fourth result
  // is left in the inbox.
  EXPECT_FALSE(rig.sec.accept(rig.next(), rig.state));
  EXPECT_EQ(rig.dropped.size(), 3U);
}

TEST(SecondariesTest, AnActingMasterRunsTheSelectedClockAsAFollower) {
  Rig rig;
  ASSERT_TRUE(rig.open_one());
  rig.beat();
  rig.state.acting_master = "virtual:a";
  // virtual:a becomes the clock, so its follower has to close before it can lead. The selected
  // device, virtual:clock, takes its place as a follower, and the request for it is not locked.
  EXPECT_TRUE(rig.tick());
  EXPECT_EQ(rig.dropped, std::vector<std::string>{"virtual:a"});
  rig.wait_requests(2);
  EXPECT_EQ(rig.requests.back().device, "virtual:clock");
  EXPECT_FALSE(rig.requests.back().locked);
  EXPECT_TRUE(rig.sec.accept(rig.next(), rig.state));
  EXPECT_EQ(rig.sec.running()[0].follower.label, "virtual:a");
}

TEST(SecondariesTest, ADriftedLockedFollowerOpensUnlocked) {
  Rig rig;
  rig.state.secondaries[0].clock = proto::Clock::Locked;
  ASSERT_TRUE(rig.open_one());
  EXPECT_TRUE(rig.requests.back().locked);
  rig.beat();
  auto& link = *rig.sec.running()[0].follower.link;
  link.ppm = 50.0F;
  link.drifted = 1;
  // Three re-centres are reported as two slips: the first one of a ring is not counted.
  link.input->recentres = 3;
  rig.tick();
  EXPECT_EQ(rig.notices(),
            (std::vector<std::string>{
                "Box A is set to Locked but its clock drifts (+50.0 ppm): drift-corrected until "
                "the engine restarts",
                "Box A slipped (2 in all, a click each): its ring ran out and was re-centred"}));
  // The override sits beside the setting and does not change it: the follower's clock still reads
  // Locked at the end of this test.
  EXPECT_TRUE(rig.sec.meters(rig.state)[0].overridden);
  // A stream error closes the follower at the next tick, and the retry comes 500 ms later. The
  // drift finding outlives the closed stream, so the new request is made unlocked.
  rig.sec.running()[0].follower.shared->error = 1;
  rig.tick();
  rig.advance(500);
  ASSERT_TRUE(rig.open_one());
  EXPECT_FALSE(rig.requests.back().locked);
  EXPECT_EQ(rig.sec.running()[0].clock, proto::Clock::Locked);
}

TEST(SecondariesTest, ALinkRenameIsLiveAnInsChangeReopens) {
  Rig rig;
  rig.state.secondaries = {{{"link:5", "Cues"}, proto::Clock::Locked}};
  rig.state.links = {proto::LinkConfig{5, "Cues", 2, 2}};
  ASSERT_TRUE(rig.open_one());
  rig.beat();
  // Name and period reach the running follower in place, so the tick reports no change and makes
  // no request. A change of `ins`, further down, needs a new stream.
  rig.state.links[0].name = "Cue desk";
  rig.state.links[0].period = 64;
  EXPECT_FALSE(rig.tick());
  EXPECT_EQ(rig.sec.running()[0].follower.link_config->name, "Cue desk");
  auto& live = *rig.sec.running()[0].follower.live;
  EXPECT_EQ(live.status()->name.get(), "Cue desk") << "renamed live";
  // The status list, with a cue report 2.9 s old (fresh) and a dropout.
  live.set_cue(tess::HeardCue{
      "Intro", std::chrono::steady_clock::time_point(std::chrono::nanoseconds(rig.time.abs())), 7,
      0b10011});
  live.status()->add_dropout(rig.time.ns(), 480);
  live.status()->set_peer("Playback", "198.18.0.2:5000");
  // link_status reads the clock itself, so the ages can be checked without a tick.
  rig.advance(2'900);
  auto ls = rig.sec.link_status();
  ASSERT_EQ(ls.size(), 1U);
  EXPECT_EQ(ls[0].id, 5U);
  EXPECT_EQ(ls[0].peer, "Playback");
  EXPECT_FALSE(ls[0].control) << "nobody holds the link";
  EXPECT_FALSE(ls[0].margin_us.has_value());
  ASSERT_TRUE(ls[0].cue.has_value());
  EXPECT_EQ(ls[0].cue->number, 7U);
  EXPECT_EQ(ls[0].cue->name, "Intro");
  EXPECT_EQ(ls[0].dropouts_hour, 1U);
  EXPECT_EQ(ls[0].dropout_longest, 480U);
  ASSERT_TRUE(ls[0].cue.has_value());
  EXPECT_TRUE(ls[0].cue->selected && ls[0].cue->selected_plays && ls[0].cue->control_off);
  EXPECT_FALSE(ls[0].cue->any_plays);
  EXPECT_TRUE(ls[0].cue->fresh);
  // 2900 + 100 = 3000 ms: the limit is exclusive, and a report exactly 3 s old is stale.
  rig.advance(100);
  EXPECT_FALSE(rig.sec.link_status()[0].cue->fresh) << "3 s old";
  // The heartbeats are 3000 ms old here. Without a new beat the tick would close the follower as
  // stalled and hold back the reopening, and the wait for a second request would not end.
  rig.beat();
  rig.state.links[0].ins = 4;
  EXPECT_TRUE(rig.tick());
  rig.wait_requests(2);
  EXPECT_EQ(rig.requests.back().link_config->ins, 4);
}

TEST(SecondariesTest, CuePressesQueueSixteenThenDropOrEvict) {
  Rig rig;
  rig.state.secondaries = {{{"link:5", "Cues"}, proto::Clock::Locked}};
  rig.state.links = {proto::LinkConfig{5, "Cues", 2, 2}};
  ASSERT_TRUE(rig.open_one());
  auto& live = *rig.sec.running()[0].follower.live;
  for (int i = 0; i < 16; ++i) rig.sec.press_cue(5, 1);
  // The seventeenth press finds the queue full. A Play is then dropped itself, and the sixteen
  // already waiting stay.
  rig.sec.press_cue(5, 1);
  EXPECT_EQ(rig.sec.take_link_notices(),
            std::vector<std::string>{"Too many presses: Play not sent"});
  // Action 2 does get into the full queue, by pushing out a waiting Play. That is why the notice
  // names Play, and why the queue still holds sixteen with action 2 at its end.
  rig.sec.press_cue(5, 2);
  EXPECT_EQ(rig.sec.take_link_notices(),
            std::vector<std::string>{"Too many presses: Play not sent"});
  // An action without a name of its own evicts nothing: it is dropped and reported as "A command".
  rig.sec.press_cue(5, 9);
  EXPECT_EQ(rig.sec.take_link_notices(),
            std::vector<std::string>{"Too many presses: A command not sent"});
  auto queued = live.take_presses();
  ASSERT_EQ(queued.size(), 16U);
  EXPECT_EQ(queued.back().action, 2);
  for (int i = 0; i < 16; ++i) rig.sec.press_cue(5, 1);
  // On a full queue again, action 3 replaces all sixteen waiting presses and leaves no notice
  // about them.
  rig.sec.press_cue(5, 3);
  rig.sec.press_cue(6, 1);  // no such link: ignored
  EXPECT_TRUE(rig.sec.take_link_notices().empty());
  queued = live.take_presses();
  ASSERT_EQ(queued.size(), 1U) << "Stop All clears what waits";
  EXPECT_EQ(queued[0].action, 3);
}

TEST(SecondariesTest, SlipsAreGatheredIntoOneNoticeA60s) {
  Rig rig;
  rig.state.secondaries[0].clock = proto::Clock::Locked;
  ASSERT_TRUE(rig.open_one());
  auto& link = *rig.sec.running()[0].follower.link;
  // `drifted` stays unset, so the slip text speaks of a follower not locked to the master, where
  // the drifted one is told that its ring ran out.
  link.ppm = -3.0F;
  auto tick = [&] {
    // The steps below jump by up to 60 s, so the heartbeats are renewed before each tick.
    rig.beat();
    rig.tick();
    return rig.notices();
  };
  link.input->recentres = 3;
  EXPECT_EQ(tick(),
            std::vector<std::string>{
                "Box A slipped (2 in all, a click each): not locked to the master (-3.0 ppm)"});
  rig.advance(30'000);
  // The notice at time 0 told of two slips. This third one falls 30 s later and waits: at 59,999
  // ms there is still silence, and at 60,000 ms the new total of three is told.
  link.input->recentres = 4;
  EXPECT_TRUE(tick().empty());
  rig.advance(29'999);
  EXPECT_TRUE(tick().empty());
  rig.advance(1);
  EXPECT_EQ(tick(),
            std::vector<std::string>{
                "Box A slipped (3 in all, a click each): not locked to the master (-3.0 ppm)"});
  // While settling, slips are absorbed without a word.
  rig.advance(60'000);
  // 60 s have passed since the last notice, so the interval no longer holds anything back and the
  // silence comes from settling alone.
  rig.sec.settle = true;
  link.output->recentres = 5;
  EXPECT_TRUE(tick().empty());
  rig.sec.settle = false;
  // With settling over and the interval long past, the output ring's slips are still not told:
  // they went into the baseline and were not saved for later.
  rig.advance(1);
  EXPECT_TRUE(tick().empty());
}

TEST(SecondariesTest, MetersStatesAndRingTexts) {
  Rig rig;
  rig.state.secondaries.push_back({{"virtual:b", "Box B"}, proto::Clock::DriftCorrected});
  rig.state.devices.push_back({"virtual:b", "Box B"});
  rig.fail = "device not found";
  rig.fail_for = "virtual:b";
  rig.tick();
  rig.wait_requests(2);
  SecOpened a = rig.next(), b = rig.next();
  // The two opens race, so the results are put in a known order before the success and the failure
  // are checked apart.
  if (a.name != "virtual:a") std::swap(a, b);
  ASSERT_TRUE(rig.sec.accept(std::move(a), rig.state));
  EXPECT_FALSE(rig.sec.accept(std::move(b), rig.state));
  auto& link = *rig.sec.running()[0].follower.link;
  // 480 frames at 48000 Hz are the 10.0 ms expected from the meter.
  link.input->set_fill(480.0F);
  link.lock = 1;
  const auto m = rig.sec.meters(rig.state);
  // Meters and states hold an entry for each configured follower, running or not; links() holds
  // the running one only.
  ASSERT_EQ(m.size(), 2U);
  EXPECT_FLOAT_EQ(m[0].fill_in_ms, 10.0F);
  EXPECT_EQ(m[0].lock, proto::Lock::Locked);
  EXPECT_EQ(m[1].id, "virtual:b");
  EXPECT_EQ(m[1].lock, proto::Lock::Lost);
  EXPECT_EQ(rig.sec.reason("virtual:b"), "device not found");
  using namespace proto::device_state;
  const auto states = rig.sec.states(rig.state);
  ASSERT_EQ(states.size(), 2U);
  EXPECT_EQ(states[0].state, (proto::DeviceState{Open{48000, 2, 2, 0}}));
  EXPECT_EQ(states[1].state, (proto::DeviceState{Lost{"device not found"}}));
  EXPECT_EQ(rig.sec.links().size(), 1U);

  // A ring text takes the ring's extremes.
  link.input->low_water = 12;
  link.input->max_push_gap_ns = 5'300'000;
  link.input->worst_input_ns = 41'000;
  // The two times are stored in nanoseconds and printed in microseconds: 5,300,000 becomes 5300
  // and 41,000 becomes 41.
  EXPECT_EQ(Secondaries::ring_text(link.input.get()), "0/12/5300/41");
  // Reading the text also resets it, so a second call shows no low-water mark ("-") and zero
  // times.
  EXPECT_EQ(Secondaries::ring_text(link.input.get()), "0/-/0/0");
  EXPECT_EQ(Secondaries::ring_text(nullptr), "-");
}

TEST(SecondariesTest, TheFollowerLogEvery10sWithRates) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  sink->set_pattern("%v");
  // Registering a name that is already taken throws, so a logger left under it is removed first.
  spdlog::drop("corvalune::engine");
  spdlog::register_logger(std::make_shared<spdlog::logger>("corvalune::engine", sink));
  {
    Rig rig;
    ASSERT_TRUE(rig.open_one());  // the first log ran in that tick, before the follower ran
    rig.advance(10'000);
    rig.beat();
    rig.tick();  // baselines
    auto& link = *rig.sec.running()[0].follower.link;
    // 480,000 frames over the 10 s between two log lines give the in_push=48000.0 checked below.
    // The tick at 9,999 ms must log nothing, which keeps the count at two lines.
    link.input->pushed += 480'000;
    rig.advance(9'999);
    rig.beat();
    rig.tick();
    rig.advance(1);
    rig.beat();
    rig.tick();
    std::vector<std::string> lines;
    for (auto& l : sink->last_formatted())
      if (l.starts_with("secondary rings_in")) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[1].find("rings_in=0/-/0/0 rings_out=0/-/0/0 device=virtual:a"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("in_push=48000.0 in_pop=0.0"), std::string::npos) << lines[1];
  }
  // Runs after the rig's block has closed, so the logger is still registered while the manager is
  // alive.
  spdlog::drop("corvalune::engine");
}

TEST(SecondariesTest, ShutDownClosesEveryFollowerWithLinger) {
  Rig rig;
  ASSERT_TRUE(rig.open_one());
  auto shared = rig.sec.running()[0].follower.shared;
  shared->faded = 1;  // the fade already ended: the drop waits its settling second only
  auto threads = rig.sec.shut_down();
  ASSERT_EQ(threads.size(), 1U);
  EXPECT_EQ(shared->closing.load(), 1);
  // The caller owns the returned threads and has to join them: destroying a std::thread that is
  // still joinable ends the process.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(rig.sec.running().empty());
}

TEST(SecondariesTest, NetworkEndpointNotices) {
  Rig rig;
  proto::AoipConfig cfg;
  cfg.id = 2;
  cfg.name = "Stage";
  cfg.receives.push_back({proto::Ipv4::of(239, 1, 2, 3), 5004, 8, "Mics"});
  rig.state.endpoints = {cfg};
  rig.state.devices.push_back({"aoip:2", "Stage"});
  rig.state.secondaries = {{{"aoip:2", "Stage"}, proto::Clock::DriftCorrected}};
  rig.advance(5000);  // opened well after the engine's time origin
  ASSERT_TRUE(rig.open_one());
  audio::NetCounts& n = *rig.sec.running()[0].follower.net->counts;
  auto tick = [&] {
    // Only the input heartbeat is renewed. The output one grows older than 1500 ms in this test
    // without the endpoint being called stalled.
    rig.sec.running()[0].follower.shared->input_heartbeat = rig.time.ms();
    rig.tick();
    return rig.notices();
  };
  // A stream that has not delivered yet counts as heard when the endpoint opened: not silent.
  n.ptp_state = 1;
  n.ptp_leader = 0xabc;
  // 1.25 is exact in binary, and formatting to one decimal rounds the tie to the even digit, hence
  // +1.2 in the notice.
  n.ptp_ppm = 1.25F;
  EXPECT_EQ(tick(),
            std::vector<std::string>{"Stage: PTP locked to leader 0000000000000abc (+1.2 ppm)"});
  n.ptp_state = 2;
  EXPECT_EQ(tick(), std::vector<std::string>{
                        "Stage: PTP holdover: no Syncs, audio continues on the last frequency"});
  n.ptp_state = 1;
  EXPECT_EQ(tick(), std::vector<std::string>{"Stage: PTP back"})
      << "same leader: no new lock notice";
  // A receive stream 1500 ms quiet is not silent; at 1501 ms it is.
  n.rx[0].packets = 10;
  n.rx[0].last_ms = rig.time.ms();
  tick();
  rig.advance(1500);
  EXPECT_TRUE(tick().empty());
  rig.advance(1);
  EXPECT_EQ(tick(), std::vector<std::string>{
                        "Stage, Mics (239.1.2.3:5004): no packets: its channels are silent"});
  n.rx[0].packets = 20;
  n.rx[0].missed = 3;
  n.rx[0].last_ms = rig.time.ms();
  auto told = tick();
  EXPECT_EQ(told, (std::vector<std::string>{"Stage, Mics (239.1.2.3:5004): packets are back"}))
      << "the gap's misses are not concealment";
  n.rx[0].packets = 30;
  // Three misses were absorbed when the packets came back, so 7 - 3 = 4 are reported, and the
  // total leaves those three out as well.
  n.rx[0].missed = 7;
  n.rx[0].last_ms = rig.time.ms();
  EXPECT_EQ(tick(), std::vector<std::string>{
                        "Stage: 4 packets missing at their deadline, concealed (4 in all)"});
  n.rx[0].packets = 40;
  // Two more misses fall within 60 s of the last concealment notice and wait; the restart has no
  // such delay and is told at once.
  n.rx[0].missed = 9;
  n.restarts = 1;
  n.rx[0].last_ms = rig.time.ms();
  EXPECT_EQ(tick(), std::vector<std::string>{"Stage: the stream restarted"})
      << "concealment waits 60 s";
}

}  // namespace
}  // namespace engine::device
