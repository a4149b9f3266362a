// A member's chain on the main thread: rebuilds against the current slots, level-only
// changes, publication and the `Running` handshake, the latency re-check, and detaching.

#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "src/plugin_host/link.hpp"
#include "src/plugin_host/member.hpp"
#include "src/plugin_host/vst3/testing.hpp"

namespace plugin_host {
namespace {

using vst3::testing::vst3_kind;
using vst3::testing::Vst3Home;
namespace fh = shm::from_host;

// Nanoseconds in a millisecond: `publish` and `report_running` take their times in nanoseconds.
constexpr std::uint64_t kMs = 1000000;

// Collects what `send` writes.
struct Sink {
  // The sink callback and `take` share `lines` under this lock, so a line sent from another thread
  // can't collide with a read.
  std::mutex lock;
  std::vector<shm::FromProcess> lines;
  Sink() {
    // The sink is process-wide, so one `Sink` should live at a time. Each line arrives with its
    // one-character terminator, which is cut off before parsing; a line that doesn't parse fails
    // the test but still counts as sent.
    set_line_sink([this](std::string_view l) {
      auto m = shm::read_from_process(l.substr(0, l.size() - 1));
      EXPECT_TRUE(m) << l;
      std::lock_guard g(lock);
      if (m) lines.push_back(*m);
      return true;
    });
  }
  // The callback captures `this`, so it has to be uninstalled before the object goes away.
  ~Sink() { set_line_sink({}); }
  // Empties the collection, so each call shows just what was sent since the last one. `std::get`
  // throws on a line that isn't a `From`, such as a `Log`.
  std::vector<shm::FromHost> take() {
    std::lock_guard g(lock);
    std::vector<shm::FromHost> out;
    for (auto& l : lines) out.push_back(std::get<shm::from_process::From>(l).msg);
    lines.clear();
    return out;
  }
};

// The settings format shared by the test plug-ins that `gain_in` reads: a four-byte tag, then the
// float in the machine's own byte order, 8 bytes in all.
std::vector<std::uint8_t> gain_bytes(float g) {
  std::vector<std::uint8_t> b(8);
  std::memcpy(b.data(), "CVG1", 4);
  std::memcpy(b.data() + 4, &g, 4);
  return b;
}
proto::StateBlob gain_state(float g) {
  return {proto::BlobStream::of_bytes(gain_bytes(g)), proto::BlobStream{}};
}
// Asks the running instance for its settings rather than reading a host-side copy, so it shows
// what the plug-in really holds. Gives -1 when the component part can't be decoded or is shorter
// than 8 bytes.
float gain_in(const PluginPtr& p) {
  auto s = vst3::Plugin::state(p->instance.component.get(), p->instance.controller.get());
  EXPECT_TRUE(s);
  auto bytes = s->component.bytes();
  if (!bytes || bytes->size() < 8) return -1;
  float g;
  std::memcpy(&g, bytes->data() + 4, 4);
  return g;
}

// A host with one attached member, number 7, at 48000 Hz and 64-frame chunks. No lane thread runs:
// tests play the lane's part by popping queues and writing the segment's counters. `home` comes
// first because the three plug-in paths are initialised from it.
struct Fixture {
  Vst3Home home;
  std::string gain = home.install("cv_gain");
  std::string lat = home.install("cv_latency");
  std::string chatty = home.install("cv_chatty");
  vst3::Host vst3;
  Host host;
  Sink sink;
  std::shared_ptr<Lane> lane = std::make_shared<Lane>(std::make_shared<shm::ProcWord>());
  std::shared_ptr<shm::Segment> seg = std::make_shared<shm::Segment>();
  Fixture() {
    host.vst3 = &vst3;
    host.lane = lane;
    host.block = 64;
    host.rate = 48000;
    handle(host, main_msg::Attach{
                     7, Attached{seg, std::make_shared<ChainsIn>(), std::make_shared<ChainsOut>(),
                                 std::make_shared<Cell>(0), 64}});
  }
  // Looked up on each call, and `at` throws once the member has been detached.
  Member& m() { return *host.members.at(7); }
  // Handled on the calling thread, so the new slots and the sent messages can be checked as soon
  // as this returns. It doesn't publish; tests that need that call `publish` or `upkeep`.
  void chain(shm::to_host::Chain c) { handle(host, main_msg::To{7, shm::ToHost{std::move(c)}}); }
  // The copies share ownership, so a replaced instance stays alive while a test holds the list. A
  // new instance therefore can't reuse its address and pass for the old one. Empty slots give null
  // entries.
  std::vector<PluginPtr> plugins() {
    std::vector<PluginPtr> out;
    for (auto& s : m().slots) out.push_back(s.plugin);
    return out;
  }
  proto::InsertKind g(float db = 0) { return vst3_kind(gain, std::nullopt, db); }
  proto::InsertKind l() { return vst3_kind(lat, "CV Latency"); }
  proto::InsertKind c() { return vst3_kind(chatty); }
};

// Keeps the order of sending and skips other messages, so a comparison checks both which slots
// reported and in what order.
std::vector<std::uint8_t> loaded_slots(const std::vector<shm::FromHost>& msgs) {
  std::vector<std::uint8_t> out;
  for (auto& m : msgs)
    if (auto* l = std::get_if<fh::Loaded>(&m)) out.push_back(l->slot);
  return out;
}

TEST(Chains, RebuildsAgainstTheCurrentSlots) {
  Fixture f;
  // Three different gains, so that later checks can tell whose settings ended up in which
  // instance.
  f.chain({.width = 2,
           .inserts = {f.g(), f.l(), f.g(-6)},
           .states = {gain_state(0.1f), gain_state(0.2f), gain_state(0.3f)}});
  EXPECT_EQ(loaded_slots(f.sink.take()), (std::vector<std::uint8_t>{0, 1, 2}));
  auto before = f.plugins();
  ASSERT_TRUE(before[0] && before[1] && before[2]);

  // A level-only change loads nothing and keeps every instance.
  f.chain({.width = 2, .inserts = {f.g(-20), f.l(), f.g(-6)}});
  EXPECT_TRUE(f.sink.take().empty());
  EXPECT_EQ(f.plugins(), before);
  // -20 dB is 10^(-20/20) = 0.1 as a linear factor.
  EXPECT_NEAR(before[0]->gain.target.load(), 0.1f, 1e-6);
  f.chain({.width = 2, .inserts = {f.g(-90), f.l(), f.g(-6)}});
  // -90 dB would be about 0.00003, but the target is exactly zero: a level this low counts as
  // silence.
  EXPECT_EQ(before[0]->gain.target.load(), 0.0f);

  // An insert at 0: the new one loads and the three others are re-created with their own
  // settings, four `Loaded` in slot order.
  f.chain({.width = 2, .inserts = {f.c(), f.g(-90), f.l(), f.g(-6)}});
  EXPECT_EQ(loaded_slots(f.sink.take()), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  auto now = f.plugins();
  // The insert shifted everything by one, so new slot i is compared with old slot i - 1.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_NE(now[i], before[i - 1]);
  // The -90 dB level belongs to the host and isn't part of the plug-in's settings, so the 0.1
  // given at the start comes back.
  EXPECT_FLOAT_EQ(gain_in(now[1]), 0.1f);
  EXPECT_FLOAT_EQ(gain_in(now[2]), 0.2f);
  EXPECT_FLOAT_EQ(gain_in(now[3]), 0.3f);

  // Removing the last one keeps the others' instances.
  before = f.plugins();
  f.chain({.width = 2, .inserts = {f.c(), f.g(-90), f.l()}});
  EXPECT_TRUE(f.sink.take().empty());
  EXPECT_EQ(f.plugins(), std::vector<PluginPtr>(before.begin(), before.begin() + 3));
  EXPECT_TRUE(f.m().changed);

  // Swapping two different plug-ins: each new instance carries the other position's settings;
  // every plug-in after them reloads too.
  f.chain({.width = 2, .inserts = {f.g(), f.l(), f.l()}});
  f.sink.take();
  const float at0 = gain_in(f.plugins()[0]), at1 = gain_in(f.plugins()[1]);
  // With equal gains the swap below couldn't be seen.
  ASSERT_NE(at0, at1);
  f.chain({.width = 2, .inserts = {f.l(), f.g(), f.l()}});
  EXPECT_EQ(loaded_slots(f.sink.take()), (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_FLOAT_EQ(gain_in(f.plugins()[0]), at1);
  EXPECT_FLOAT_EQ(gain_in(f.plugins()[1]), at0);

  // Settings for slot 1: slot 0 stays, 1 and 2 are re-created, 1 with the given settings.
  before = f.plugins();
  f.chain(
      {.width = 2, .inserts = {f.l(), f.g(), f.l()}, .states = {std::nullopt, gain_state(0.4f)}});
  EXPECT_EQ(loaded_slots(f.sink.take()), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(f.plugins()[0], before[0]);
  EXPECT_NE(f.plugins()[2], before[2]);
  EXPECT_FLOAT_EQ(gain_in(f.plugins()[1]), 0.4f);
  // Slot 2 has no entry in the shorter `states` list, so it takes over its predecessor's settings.
  // `before` keeps that predecessor alive to be asked.
  EXPECT_FLOAT_EQ(gain_in(f.plugins()[2]), gain_in(before[2]));

  // Empty given settings: a fresh instance at its defaults.
  f.chain(
      {.width = 2, .inserts = {f.l(), f.g(), f.l()}, .states = {std::nullopt, proto::StateBlob{}}});
  f.sink.take();
  // A present but empty blob differs from `std::nullopt`: it suppresses the carry-over, so the 0.4
  // is gone and the plug-in starts at its own 0.5.
  EXPECT_FLOAT_EQ(gain_in(f.plugins()[1]), 0.5f);

  // Another width re-creates every plug-in; 0 means mono, 5 stereo.
  before = f.plugins();
  f.chain({.width = 0, .inserts = {f.l(), f.g(), f.l()}});
  EXPECT_EQ(loaded_slots(f.sink.take()), (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(f.m().width, 1u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(f.plugins()[i], before[i]);
  f.chain({.width = 5, .inserts = {f.l(), f.g(), f.l()}});
  f.sink.take();
  EXPECT_EQ(f.m().width, 2u);
  EXPECT_EQ(f.m().slots[0].plugin->channels, 2u);
}

TEST(Chains, RefeedReportsAfterwardsAndAsksHalfASecond) {
  Fixture f;
  // Slot 1 is deliberately empty: it must keep its position without ever producing a `Loaded`.
  f.chain({.width = 2, .inserts = {f.g(), std::nullopt, f.l()}, .states = {gain_state(0.3f)}});
  f.sink.take();
  const auto before = f.plugins();
  f.chain({.width = 2, .inserts = {f.g(), std::nullopt, f.l()}, .refeed = 1});
  const auto msgs = f.sink.take();
  EXPECT_EQ(loaded_slots(msgs), (std::vector<std::uint8_t>{0, 2}));
  EXPECT_NE(f.plugins()[0], before[0]);
  // The refeed message brings no settings, so the new instance got 0.3 from the one it replaced.
  EXPECT_FLOAT_EQ(gain_in(f.plugins()[0]), 0.3f);
  EXPECT_TRUE(f.m().refed);
  EXPECT_EQ(f.m().min_chunks, 375u);  // 24000 frames in 64-frame chunks
  ASSERT_TRUE(publish(f.m(), 0));
  // The larger demand wins: the 480-frame latency alone would need (480 + 63) / 64 + 1 = 9 chunks.
  EXPECT_EQ(f.m().published_chunks, 375u);
  EXPECT_TRUE(f.m().published_feed);
  // A refeed whose new plug-in fails to load still succeeds, without a report for it.
  f.chain({.width = 2,
           .inserts = {f.g(), std::nullopt, f.l(), vst3_kind(f.home.folder() / "gone.vst3")},
           .refeed = 0});
  const auto msgs2 = f.sink.take();
  EXPECT_EQ(loaded_slots(msgs2), (std::vector<std::uint8_t>{0, 2}));
  for (auto& m : msgs2) EXPECT_FALSE(std::holds_alternative<fh::RefeedFailed>(m));
  // A refeed value of 0 still re-creates the plug-ins, as the two reports show, but doesn't mark
  // the member as refed.
  EXPECT_FALSE(f.m().refed);
}

TEST(Chains, RefeedThatCannotRecreateAPluginLeavesTheChain) {
  Fixture f;
  const auto refuse = vst3_kind(f.home.install("cv_refuse"));
  f.chain({.width = 2, .inserts = {f.g(), f.l(), refuse}});
  f.sink.take();
  const auto before = f.plugins();
  // The first chain set this; clearing it lets the check at the end show that the failed refeed
  // didn't set it again.
  f.m().changed = false;
  f.chain({.width = 2, .inserts = {f.g(), f.l(), refuse}, .refeed = 1});
  const auto msgs = f.sink.take();
  // Slots 0 and 1 could be re-created, yet no `Loaded` is sent for them: a refeed takes effect as
  // a whole or not at all.
  ASSERT_EQ(msgs.size(), 1u);
  const auto& r = std::get<fh::RefeedFailed>(msgs[0]);
  // The text counts inserts from 1, so slot 2 is "insert 3".
  EXPECT_TRUE(r.why.starts_with("insert 3: its settings weren't taken: ")) << r.why;
  EXPECT_EQ(f.plugins(), before);
  EXPECT_FALSE(f.m().changed);
  EXPECT_FALSE(f.m().refed);
}

TEST(Chains, PublishesRunningAfterEnoughChunksAndAwaitsHeard) {
  Fixture f;
  f.chain({.width = 2,
           .inserts = {f.g(), proto::InsertKind{proto::insert::TestDelay{10000}}, f.l(),
                       proto::InsertKind{proto::insert::TestDelay{9000}}}});
  f.sink.take();
  auto& m = f.m();
  ASSERT_TRUE(publish(m, 0));
  EXPECT_EQ(m.published_epoch, 1u);
  // The two test delays add up to 19000 frames but are capped at 15360; the plug-in's 480 come on
  // top, 15840 in all.
  EXPECT_EQ(m.published_latency, 15360u + 480u);
  // Latency rounded up to whole chunks, plus one: 15903 / 64 gives 248, so 249 chunks.
  EXPECT_EQ(m.published_chunks, (15840u + 63) / 64 + 1);
  EXPECT_FALSE(publish(m, 0));  // nothing changed
  Chain* c = nullptr;
  // The queue carries raw pointers and whoever pops one owns it, hence the `delete` below.
  ASSERT_TRUE(m.chains_in->pop(c));
  EXPECT_EQ(c->test_delay, 15360u);
  EXPECT_TRUE(c->has_test_delay);
  // Test delays aren't plug-ins: they reach the lane only as the one summed number.
  EXPECT_EQ(c->plugins.size(), 2u);
  delete c;

  // The lane adopted it: `Running` only once enough chunks ran.
  shm::at(f.seg->epoch).store(1);
  shm::at(f.seg->chunks).store(m.published_chunks - 1);
  EXPECT_FALSE(report_running(m, 5 * kMs));
  shm::at(f.seg->chunks).store(m.published_chunks);
  ASSERT_TRUE(report_running(m, 5 * kMs));
  auto msgs = f.sink.take();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& r = std::get<fh::Running>(msgs[0]);
  // Plug-in latency summed up to and including each insert. The test delays at 1 and 3 add nothing
  // here, though they count in the published latency.
  EXPECT_EQ(r.after, (std::vector<std::uint32_t>{0, 0, 480, 480}));
  EXPECT_EQ(r.width, 2);

  // The next publication waits for `Heard`, at most 100 ms.
  m.changed = true;
  // Only 45 ms have passed since the report at 5 ms. The refusal leaves `changed` set, so the
  // later attempt succeeds without setting it again.
  EXPECT_FALSE(publish(m, 50 * kMs));
  // An unsigned 4 - 5 would wrap to a huge wait and look expired, so an earlier time has to count
  // as not yet due.
  EXPECT_FALSE(publish(m, 4 * kMs));  // a clock that reads earlier than the report
  handle(f.host, main_msg::To{7, shm::ToHost{shm::to_host::Heard{9}}});
  EXPECT_TRUE(m.awaiting);  // another epoch leaves it waiting
  EXPECT_EQ(m.heard->load(), 9u);
  // Exactly 100 ms after the report, so the limit itself is enough.
  EXPECT_TRUE(publish(m, 105 * kMs));
  m.changed = true;
  shm::at(f.seg->epoch).store(2);
  shm::at(f.seg->chunks).store(1000);
  ASSERT_TRUE(report_running(m, 200 * kMs));
  handle(f.host, main_msg::To{7, shm::ToHost{shm::to_host::Heard{2}}});
  EXPECT_FALSE(m.awaiting);
  // Just 1 ms after the report: the matching `Heard` ended the wait, not the time limit.
  EXPECT_TRUE(publish(m, 201 * kMs));

  // A latency-0 chain of 256-frame chunks needs 4 chunks; a full queue keeps the newest.
  Member lone;
  lone.frames = 256;
  lone.segment = f.seg;
  lone.chains_in = std::make_shared<ChainsIn>();
  lone.chains_out = std::make_shared<ChainsOut>();
  lone.heard = std::make_shared<Cell>(0);
  // Nothing pops and no `Running` is reported in between, so each publication goes straight to the
  // queue and the fifth and sixth find it full.
  for (int i = 0; i < 6; ++i) {
    lone.changed = true;
    ASSERT_TRUE(publish(lone, 0));
  }
  // Latency 0 would round to a single chunk by the sum used above; a minimum applies instead.
  EXPECT_EQ(lone.published_chunks, 4u);
  std::vector<std::uint32_t> queued;
  while (lone.chains_in->pop(c)) {
    queued.push_back(c->epoch);
    delete c;
  }
  // Epochs 1 and 2 were dropped to make room, so the lane still ends on the latest chain.
  EXPECT_EQ(queued, (std::vector<std::uint32_t>{3, 4, 5, 6}));
}

TEST(Chains, LatencyReportedByThePluginIsCheckedAgain) {
  Fixture f;
  f.chain({.width = 2, .inserts = {f.g(), f.l()}});
  f.sink.take();
  auto p = f.plugins()[1];
  EXPECT_EQ(p->latency.load(), 480u);
  // The plug-in's own parameter 1 sets its latency and tells the host through its handler.
  auto ctl = p->instance.any_controller();
  ASSERT_TRUE(ctl);
  ctl->set_parameter_normalised(ctl.get(), 1, 0.5);
  EXPECT_TRUE(f.vst3.take_latency_flag());
  // Cleared so that the publication checked at the end can come only from the latency re-check.
  f.m().changed = false;
  rt::ManualClock clock(0);
  // The flag was already taken from the plug-in host above, so it is passed in by hand.
  upkeep(f.m(), UpkeepFlags{true, false}, clock);
  auto msgs = f.sink.take();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& l = std::get<fh::Loaded>(msgs[0]);
  EXPECT_EQ(l.slot, 1);
  EXPECT_EQ(l.result, (shm::LoadResult{shm::load_result::Ok{"CV Latency", 2400}}));
  EXPECT_EQ(f.m().published_latency, 2400u);  // republished at once
}

TEST(Chains, SettingsReportTable) {
  const proto::InsertKind k{proto::insert::TestDelay{1}};
  // `strict` alone reports nothing; there has to be a refusal or a note.
  EXPECT_FALSE(settings_report(0, k, std::nullopt, std::nullopt, true));
  EXPECT_EQ(settings_report(1, k, std::nullopt, "note", false),
            (shm::FromHost{fh::StateNotice{1, k, "note"}}));
  // A refusal takes precedence over a note, which is dropped here and in the lenient case below.
  EXPECT_EQ(settings_report(2, k, "no", "note", true),
            (shm::FromHost{fh::StateRefused{2, k, "no"}}));
  EXPECT_EQ(settings_report(3, k, "no", "note", false),
            (shm::FromHost{fh::StateNotice{3, k, "no: it plays at its defaults"}}));
}

TEST(Chains, DetachWaitsForTheLaneOrAbandons) {
  Fixture f;
  // Unknown member: nothing, no wait.
  const auto t0 = std::chrono::steady_clock::now();
  handle(f.host, main_msg::Detach{99});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  // The lane hands the member back: released.
  auto* lm = new LaneMember;
  lm->id = 7;
  ASSERT_TRUE(f.lane->retired.push(lm));
  handle(f.host, main_msg::Detach{7});
  EXPECT_TRUE(f.host.members.empty());
  // Never handed back: the member is abandoned after 200 ms, and never freed by design.
  auto t1 = std::chrono::steady_clock::now();
  {
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker ignores what is allocated while this is in scope, so the attach has to
    // happen inside it too.
    __lsan::ScopedDisabler abandoned;
#endif
    handle(f.host, main_msg::Attach{
                       8, Attached{f.seg, std::make_shared<ChainsIn>(),
                                   std::make_shared<ChainsOut>(), std::make_shared<Cell>(0), 64}});
    // Taken after the attach so that only the detach is timed.
    t1 = std::chrono::steady_clock::now();
    handle(f.host, main_msg::Detach{8});
  }
  EXPECT_GE(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(200));
  EXPECT_TRUE(f.host.members.empty());
  std::vector<std::uint64_t> ids;
  std::uint64_t id = 0;
  while (f.lane->removals.pop(id)) ids.push_back(id);
  // Both known members were asked for, in order, including the one already handed back; unknown
  // member 99 never reached the lane.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, 8}));
}

}  // namespace
}  // namespace plugin_host
