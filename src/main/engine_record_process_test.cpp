// The real engine records takes: a virtual device whose 32 inputs carry the frame-counter ramp,
// a client that starts, stops and tidies takes, an engine killed at random while it records,
// and a disk the test makes full, slow or small. The executable runs in its engine role in a
// private network namespace of this test process, with a temporary HOME.

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/rt.hpp"
#include "platform/rt/testing/slowdown.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/record/file_io.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/take_start.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "platform/ns/mounts_testing.hpp"
#include "platform/ns/ns_testing.hpp"
#include "src/engine/testing/sink_wav.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

using platform::ns::testing::private_mounts;
using platform::ns::testing::private_net;
using platform::ns::testing::Tmpfs;

constexpr std::uint16_t kTracks = 32;
constexpr std::uint32_t kRate = 48000;

constexpr const char* kSetup = R"((
    host: "bench",
    devices: [(uid: "desk", name: "Desk", inputs: 32, outputs: 2, frames: 256,
               source: Ramp)],
    default_output: Some("desk"),
))";

// A client that mirrors the state through the deltas and keeps the notices and the last
// recorder meter row with the moment it arrived.
class Mirror : public engine::test::LineClient {
 public:
  Mirror() : LineClient(27420, {.retry = 10s}) {
    auto hello = line();
    EXPECT_TRUE(hello && hello->starts_with(R"({"Hello":)"));
    auto snap = line();
    if (!snap) return;
    auto read = proto::read_to_ui(*snap);
    if (!read) return;
    if (const auto* s = std::get_if<proto::to_ui::Snapshot>(&*read); s && s->state)
      state = *s->state;
    greeted = true;
  }

  void command(const proto::Command& c) {
    std::string out;
    proto::append_line(out, c);
    EXPECT_TRUE(send(out));
  }

  // Reads until `ok` holds of the mirrored state or `wait` has passed.
  template <class Ok>
  bool until(Ok ok, std::chrono::milliseconds wait = 10s) {
    const auto end = Steady::now() + wait;
    while (!ok(state)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
      if (left <= 0ms) return false;
      auto got = line(left);
      if (!got) return ok(state);
      take(*got);
    }
    return true;
  }
  // Reads whatever arrives for `d`.
  void pump(std::chrono::milliseconds d) {
    until([](const proto::MixerState&) { return false; }, d);
  }
  bool notice_seen(std::string_view start) const {
    return std::any_of(notices.begin(), notices.end(),
                       [&](const std::string& n) { return n.starts_with(start); });
  }

  bool greeted = false;
  proto::MixerState state;
  std::vector<std::string> notices;
  std::optional<proto::RecMeter> rec_meter;
  std::optional<proto::delta::Peaks> peaks;
  std::optional<proto::PlayMeter> play_meter;
  std::vector<std::uint64_t> play_frames;         // every meter's play position, in order
  std::vector<Steady::time_point> play_meter_at;  // when each of them arrived
  Steady::time_point rec_meter_at{};
  bool inputs_live = false;  // a meter frame carried a level of a watched device's inputs

 private:
  void take(const std::string& l) {
    auto read = proto::read_to_ui(l);
    if (!read) return;
    if (const auto* d = std::get_if<proto::to_ui::Delta>(&*read)) {
      proto::apply(state, *d->delta);
      if (const auto* n = std::get_if<proto::delta::Notice>(&*d->delta)) notices.push_back(n->text);
      if (const auto* p = std::get_if<proto::delta::Peaks>(&*d->delta)) peaks = *p;
    } else if (const auto* m = std::get_if<proto::to_ui::Meters>(&*read)) {
      if (m->meters.playback) {
        play_meter = m->meters.playback;
        play_frames.push_back(m->meters.playback->frame);
        play_meter_at.push_back(Steady::now());
      }
      if (m->meters.recorder) {
        rec_meter = m->meters.recorder;
        rec_meter_at = Steady::now();
      }
      if (const auto& in = m->meters.inputs)
        inputs_live = inputs_live || std::any_of(in->second.begin(), in->second.end(),
                                                 [](float v) { return v > 0.0f; });
    }
  }
};

bool recording(const proto::MixerState& s) {
  return std::holds_alternative<proto::recorder::Recording>(s.recorder);
}

proto::Command record_all(bool float_) {
  proto::RecordSettings r;
  r.float_ = float_;
  std::vector<proto::HwPort> pick;
  for (std::uint16_t c = 0; c < kTracks; ++c) pick.push_back(proto::HwPort{"bench:desk", c});
  r.pick = std::move(pick);
  return proto::cmd::SetRecordSettings{std::move(r)};
}

// The takes of the listing, folders left out.
std::vector<proto::TakeInfo> takes_of(const proto::MixerState& s) {
  std::vector<proto::TakeInfo> out;
  for (const auto& t : s.takes)
    if (!t.folder) out.push_back(t);
  return out;
}

class EngineRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    std::ofstream(engine_.home() / "audio.ron") << kSetup;
  }

  void start(const std::string& faults = R"({"free_bytes": 100000000000})") {
    std::ofstream(engine_.home() / "faults.json", std::ios::trunc) << faults;
    ASSERT_TRUE(engine_.spawn(
        CV_EXE, {"CV_VIRTUAL_AUDIO=" + (engine_.home() / "audio.ron").string(), "CV_RT=off",
                 "CV_RECORD_FAULTS=" + (engine_.home() / "faults.json").string()}));
  }

  // A connected client with the desk open and its inputs live, every input ticked to record.
  std::unique_ptr<Mirror> ready(bool float_) {
    auto m = std::make_unique<Mirror>();
    EXPECT_TRUE(m->greeted) << engine_.log();
    if (!proto::open_of(m->state.device_state)) {
      m->command(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}});
      EXPECT_TRUE(m->until([](const auto& s) { return proto::open_of(s.device_state); }))
          << engine_.log();
    }
    // An open device need not have run yet: a stream's first cycle takes no input (it starts
    // from an empty queue), so a take started before it begins with that cycle's silence.
    // The inputs are live once their levels reach the meters.
    m->command(proto::cmd::WatchInputs{"bench:desk"});
    EXPECT_TRUE(m->until([&](const auto&) { return m->inputs_live; })) << engine_.log();
    m->command(record_all(float_));
    EXPECT_TRUE(m->until([&](const auto& s) { return s.record.float_ == float_ && s.record.pick; }));
    return m;
  }

  // Starts a take and waits for the disk to stop it and for the take to be listed closed;
  // the take's key, empty when any of that did not happen.
  std::string record_until_full(Mirror& m) {
    const auto failed = [&] {
      ADD_FAILURE() << engine_.log();
      return std::string();
    };
    m.command(proto::cmd::StartRecording{""});
    if (!m.until(recording)) return failed();
    const std::string key = std::get<proto::recorder::Recording>(m.state.recorder).take;
    const bool stopped = m.until([&](const auto& s) {
      return m.notice_seen("Recording stopped: No space left on device (os error 28)") &&
             !recording(s);
    }, rt::testing::sanitizer_scaled(30s));
    if (!stopped) return failed();
    const bool listed = m.until([&](const auto& s) {
      return std::any_of(s.takes.begin(), s.takes.end(),
                         [&](const auto& t) { return t.name == key && !t.open; });
    });
    if (!listed) return failed();
    return key;
  }

  fs::path recordings() const {
    for (const auto& e : fs::recursive_directory_iterator(engine_.home()))
      if (e.is_directory() && e.path().filename() == "recordings") return e.path();
    return {};
  }

  engine::test::EngineProcess engine_{"engine-record"};
};

// Every track of the take at `folder`: libsndfile opens it, its header agrees with the file's
// size and the sidecar's frames, and the ramp runs on frame for frame except in the gaps,
// which are silent. Returns the shortest track's frames. A take a full disk or a kill ended
// may keep tracks longer than the take (`ragged`): those hold at least its frames.
std::uint64_t check_take(const fs::path& folder, bool ragged = false) {
  const auto take = engine::record::read_take(folder);
  EXPECT_TRUE(take) << folder;
  if (!take) return 0;
  EXPECT_FALSE(take->open) << folder;
  EXPECT_EQ(take->tracks.size(), kTracks);
  std::uint64_t shortest = ~std::uint64_t{0};
  for (std::size_t k = 0; k < take->tracks.size(); ++k) {
    const fs::path file = folder / take->tracks[k].file;
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
    if (!f) continue;
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, static_cast<int>(kRate));
    if (ragged)
      EXPECT_GE(static_cast<std::uint64_t>(info.frames), take->frames) << file;
    else
      EXPECT_EQ(static_cast<std::uint64_t>(info.frames), take->frames) << file;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    EXPECT_EQ(sub, take->float_ ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24) << file;
    const std::uint64_t bytes = take->float_ ? 4 : 3;
    const auto size = fs::file_size(file);
    const std::uint64_t data = static_cast<std::uint64_t>(info.frames) * bytes;
    EXPECT_GE(size, data) << file;
    EXPECT_LT(size - data, 4096u) << file << " header larger than expected";
    std::vector<double> s(static_cast<std::size_t>(info.frames));
    EXPECT_EQ(sf_readf_double(f, s.data(), info.frames), info.frames);
    sf_close(f);
    shortest = std::min<std::uint64_t>(shortest, s.size());

    std::vector<bool> in_gap(s.size(), false);
    for (const auto& [at, len] : take->gaps)
      for (std::uint64_t i = at; i < at + len && i < s.size(); ++i) in_gap[i] = true;
    std::optional<std::int64_t> base;  // the ramp's counter at frame 0
    std::size_t wrong = 0, first_wrong = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (in_gap[i]) {
        if (s[i] != 0.0 && wrong++ == 0) first_wrong = i;
        continue;
      }
      const auto v = static_cast<std::int64_t>(std::lround((s[i] + 1.0) * 32768.0));
      if (!base) base = v - static_cast<std::int64_t>(i % 65536);
      if (((*base + static_cast<std::int64_t>(i)) & 0xFFFF) != v && wrong++ == 0) first_wrong = i;
    }
    EXPECT_EQ(wrong, 0u) << file << " first wrong frame " << first_wrong << " of " << s.size();
  }
  return shortest == ~std::uint64_t{0} ? 0 : shortest;
}

TEST_F(EngineRecord, TakesOfRampsRunOnFrameForFrameInBothFormats) {
  start();
  for (const bool float_ : {false, true}) {
    auto m = ready(float_);
    const auto before = takes_of(m->state).size();
    m->command(proto::cmd::StartRecording{""});
    ASSERT_TRUE(m->until(recording)) << engine_.log();
    // Recording shows in the meter row while the take runs.
    ASSERT_TRUE(m->until([&](const auto&) { return m->rec_meter && m->rec_meter->frames > kRate; },
                         10s))
        << engine_.log();
    m->command(proto::cmd::StopRecording{});
    ASSERT_TRUE(m->until([&](const auto& s) {
      const auto t = takes_of(s);
      return !recording(s) && t.size() == before + 1 &&
             std::none_of(t.begin(), t.end(), [](const auto& x) { return x.open; });
    }))
        << engine_.log();
  }
  const auto dir = recordings();
  ASSERT_FALSE(dir.empty());
  std::size_t seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_directory()) continue;
    EXPECT_GT(check_take(e.path()), kRate);
    ++seen;
  }
  EXPECT_EQ(seen, 2u);
  EXPECT_TRUE(engine_.stop());
}

// SIGKILL at random moments while all 32 inputs record; each restart closes the takes it
// finds, and every take holds what the meter said was captured, less 4 s.
TEST_F(EngineRecord, KilledWhileRecordingEveryTakeIsClosedAndContinuous) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> ms(100, 8000);
  struct Round {
    std::uint64_t captured = 0;  // frames, the lower bound of what the audio side took
  };
  std::vector<Round> rounds;
  for (int round = 0; round < 20; ++round) {
    start();
    auto m = ready(round % 2 == 1);
    m->command(proto::cmd::StartRecording{""});
    ASSERT_TRUE(m->until(recording)) << engine_.log();
    // The random moment counts from the take's file on disk: the disk thread makes it after the
    // start (behind the previous take's recovery, seconds under a sanitizer), and a take killed
    // before it exists was never one to close.
    const std::string key = std::get<proto::recorder::Recording>(m->state.recorder).take;
    ASSERT_TRUE(m->until([&](const auto&) {
      return fs::exists(recordings() / key / proto::kTakeSidecarFile);
    }, rt::testing::sanitizer_scaled(10s))) << engine_.log();
    const auto kill_at = Steady::now() + std::chrono::milliseconds(ms(rng));
    while (Steady::now() < kill_at)
      m->pump(std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - Steady::now()));
    const auto killed = Steady::now();
    engine_.kill_hard();
    std::uint64_t captured = 0;
    if (m->rec_meter) {
      const auto since = std::chrono::duration_cast<std::chrono::microseconds>(killed -
                                                                               m->rec_meter_at);
      captured = m->rec_meter->frames +
                 static_cast<std::uint64_t>(since.count()) * kRate / 1'000'000;
    }
    rounds.push_back({captured});
  }
  // The last start recovers what the last kill left.
  start();
  auto m = std::make_unique<Mirror>();
  ASSERT_TRUE(m->until([&](const auto& s) {
    const auto t = takes_of(s);
    return t.size() == rounds.size() &&
           std::none_of(t.begin(), t.end(), [](const auto& x) { return x.open; });
  }, rt::testing::sanitizer_scaled(30s)))
      << engine_.log();
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(recordings()))
    if (e.is_directory()) folders.push_back(e.path());
  std::sort(folders.begin(), folders.end());  // names begin with the start time
  ASSERT_EQ(folders.size(), rounds.size());
  // A kill between the tracks' writes of one drain leaves some tracks a chunk longer; the
  // recovered take is as long as its shortest track and each file keeps its own length.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::uint64_t frames = check_take(folders[i], true);
    const std::uint64_t floor = rounds[i].captured > 4 * kRate ? rounds[i].captured - 4 * kRate : 0;
    EXPECT_GE(frames, floor) << folders[i];
  }
  EXPECT_TRUE(engine_.stop());
}

const proto::TakeInfo* row(const proto::MixerState& s, std::string_view name) {
  for (const auto& t : s.takes)
    if (t.name == name) return &t;
  return nullptr;
}

// What a client hears when the disk is small, full or slow.
TEST_F(EngineRecord, DiskTroubleReachesTheClientAsNotices) {
  // 24-bit: 32 tracks take 4 608 000 bytes a second; 9.5 minutes above the 2 GiB reserve.
  const std::uint64_t per_second = std::uint64_t{kTracks} * kRate * 3;
  const std::uint64_t nine_and_a_half = (std::uint64_t{1} << 31) + per_second * 570;
  {
    start(R"({"free_bytes": )" + std::to_string(nine_and_a_half) + "}");
    auto m = ready(false);
    m->command(proto::cmd::StartRecording{""});
    ASSERT_TRUE(m->until([&](const auto&) {
      return m->notice_seen("Recording not started: 9 min of disk left for 32 tracks");
    }))
        << engine_.log();
    m->pump(300ms);
    EXPECT_FALSE(recording(m->state));
    engine_.kill_hard();
  }
  {
    // Full after 60 MB: the take stops, and is closed there and then, not left to recovery.
    start(R"({"free_bytes": 100000000000, "enospc_after": 60000000})");
    auto m = ready(false);
    const std::string key = record_until_full(*m);
    ASSERT_FALSE(key.empty());
    engine_.kill_hard();
    EXPECT_GT(check_take(recordings() / key), 0u);
  }
  {
    // Free space that falls 100 bytes for every byte written: 2 GiB and 10 minutes and a half
    // gigabyte at the start, under 2 GiB within seconds, and the 10 s check stops the take.
    const std::uint64_t free = (std::uint64_t{1} << 31) + per_second * 600 + 500'000'000;
    start(R"({"free_bytes": )" + std::to_string(free) + R"(, "free_fall_per_byte": 100})");
    auto m = ready(false);
    m->command(proto::cmd::StartRecording{""});
    ASSERT_TRUE(m->until(recording)) << engine_.log();
    ASSERT_TRUE(m->until([&](const auto& s) {
      return m->notice_seen("Recording stopped: the disk is nearly full (") && !recording(s);
    }, rt::testing::sanitizer_scaled(30s)))
        << engine_.log();
    const auto n = std::find_if(m->notices.begin(), m->notices.end(), [](const auto& t) {
      return t.starts_with("Recording stopped: the disk is nearly full (");
    });
    EXPECT_TRUE(n->ends_with(" MB left)")) << *n;
    EXPECT_TRUE(engine_.stop());
  }
}

// The recordings folder on a tmpfs of 48 MiB that this test mounts in a mount namespace of its
// own (the engine it starts inherits it; the free space the start checks is scripted): the
// disk really fills while 32 tracks record. The take stops with the disk's own error and is
// listed closed at once, as long as the frames it counted, and every track holds exactly
// that many frames of the unbroken ramp.
TEST_F(EngineRecord, AFullTmpfsEndsTheTakeWithEveryTrackAsLongAsTheTake) {
  if (!private_mounts()) GTEST_SKIP() << "needs a private mount namespace (root)";
  start();
  auto m = ready(false);
  ASSERT_TRUE(m->until([&](const auto&) { return !recordings().empty(); })) << engine_.log();
  Tmpfs disk(recordings(), "size=48m");
  ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
  const std::string key = record_until_full(*m);
  ASSERT_FALSE(key.empty());
  const auto listed = *row(m->state, key);
  EXPECT_TRUE(engine_.stop());
  const auto take = engine::record::read_take(recordings() / key);
  ASSERT_TRUE(take);
  EXPECT_EQ(listed.seconds, static_cast<float>(take->frames) / static_cast<float>(kRate));
  EXPECT_GT(take->frames, kRate);
  EXPECT_EQ(check_take(recordings() / key), take->frames);
}

// A disk slower than the take: the client hears once that frames are lost, while the take
// goes on, and the gaps add up to what was lost, silent where the ramp is missing.
TEST_F(EngineRecord, ASlowDiskIsToldOnceAndItsGapsAddUp) {
  {
    // The disk stalls while the hold file exists, from once the take is open until the audio
    // side has dropped frames (its 4 s ring is full), however fast this build runs; then it
    // takes the writes again and the recorder finds the loss.
    const fs::path hold = engine_.home() / "disk-held";
    start(R"({"free_bytes": 100000000000, "write_hold_file": ")" + hold.string() + R"("})");
    auto m = ready(false);
    const auto before = takes_of(m->state).size();
    m->command(proto::cmd::StartRecording{""});
    ASSERT_TRUE(m->until(recording)) << engine_.log();
    std::ofstream{hold};
    ASSERT_TRUE(m->until([&](const auto&) { return m->rec_meter && m->rec_meter->dropped > 0; },
                         rt::testing::sanitizer_scaled(30s)))
        << "meter frames " << (m->rec_meter ? m->rec_meter->frames : 0) << "\n" << engine_.log();
    fs::remove(hold);
    ASSERT_TRUE(m->until([&](const auto&) {
      return m->notice_seen("The disk is too slow for the recording: ");
    }, rt::testing::sanitizer_scaled(30s)))
        << "meter frames " << (m->rec_meter ? m->rec_meter->frames : 0) << " dropped "
        << (m->rec_meter ? m->rec_meter->dropped : 0);
    const auto slow = std::count_if(m->notices.begin(), m->notices.end(), [](const auto& n) {
      return n.starts_with("The disk is too slow");
    });
    EXPECT_EQ(slow, 1);
    ASSERT_TRUE(m->rec_meter);
    ASSERT_TRUE(recording(m->state));
    const std::string key = std::get<proto::recorder::Recording>(m->state.recorder).take;
    m->command(proto::cmd::StopRecording{});
    ASSERT_TRUE(m->until([&](const auto& s) {
      const auto t = takes_of(s);
      return !recording(s) && t.size() == before + 1 && !t.back().open;
    }, rt::testing::sanitizer_scaled(30s)))
        << engine_.log();
    const std::uint64_t meter_dropped = m->rec_meter->dropped;
    engine_.stop();
    const fs::path folder = recordings() / key;
    const auto take = engine::record::read_take(folder);
    ASSERT_TRUE(take);
    std::uint64_t gaps = 0;
    for (const auto& g : take->gaps) gaps += g.second;
    EXPECT_GT(take->dropped, 0u);
    EXPECT_EQ(gaps, take->dropped);
    EXPECT_LE(meter_dropped, take->dropped);
    EXPECT_GT(meter_dropped, 0u);
    // The lost frames are silent and the ramp runs on around them.
    check_take(folder);
  }
}

// A client records two takes, moves one into a new folder, remaps a track, draws it and
// deletes the other; the listing shows every step.
TEST_F(EngineRecord, AClientTidiesItsTakes) {
  start();
  auto m = ready(false);
  std::vector<std::string> keys;
  for (int i = 0; i < 2; ++i) {
    m->command(proto::cmd::StartRecording{""});
    ASSERT_TRUE(m->until(recording)) << engine_.log();
    keys.push_back(std::get<proto::recorder::Recording>(m->state.recorder).take);
    m->pump(1500ms);
    m->command(proto::cmd::StopRecording{});
    ASSERT_TRUE(m->until([&](const auto& s) {
      const auto* t = row(s, keys.back());
      return !recording(s) && t && !t->open;
    }))
        << engine_.log();
  }
  ASSERT_NE(keys[0], keys[1]);

  m->command(proto::cmd::RenameTake{keys[0], "Shows/Sunday/First"});
  ASSERT_TRUE(m->until([&](const auto& s) {
    return row(s, "Shows/Sunday/First") && !row(s, keys[0]) && row(s, "Shows/Sunday") &&
           row(s, "Shows/Sunday")->folder;
  }))
      << engine_.log();

  const proto::HwPort five{"bench:desk", 5};
  m->command(proto::cmd::RemapTracks{"Shows/Sunday/First", {{0, five}}});
  ASSERT_TRUE(m->until([&](const auto& s) {
    const auto* t = row(s, "Shows/Sunday/First");
    return t && !t->tracks.empty() && t->tracks[0].plays_to == five;
  }))
      << engine_.log();
  EXPECT_FALSE(row(m->state, "Shows/Sunday/First")->tracks[1].plays_to);

  m->command(proto::cmd::AskPeaks{"Shows/Sunday/First"});
  ASSERT_TRUE(m->until([&](const auto&) {
    return m->peaks && m->peaks->take == "Shows/Sunday/First";
  }))
      << engine_.log();
  const auto* first = row(m->state, "Shows/Sunday/First");
  const double bins = std::ceil(first->seconds * kRate / 1024.0);
  EXPECT_NEAR(static_cast<double>(m->peaks->points.size()), bins, 1.0);
  EXPECT_NEAR(m->peaks->seconds, first->seconds, 1024.0 / kRate);

  m->command(proto::cmd::DeleteTake{keys[1]});
  ASSERT_TRUE(m->until([&](const auto& s) { return !row(s, keys[1]); })) << engine_.log();
  EXPECT_FALSE(fs::exists(recordings() / keys[1]));
  EXPECT_TRUE(row(m->state, "Shows/Sunday/First"));
  check_take(recordings() / "Shows" / "Sunday" / "First");
  EXPECT_TRUE(engine_.stop());
}

// A recorded take plays back into the console: the client sees the playback, a position that
// grows, a seek and a pause, and the end of the playback by itself.
TEST_F(EngineRecord, ARecordedTakePlaysBackAndEndsByItself) {
  start();
  auto m = ready(false);
  m->command(proto::cmd::StartRecording{""});
  ASSERT_TRUE(m->until(recording)) << engine_.log();
  const std::string key = std::get<proto::recorder::Recording>(m->state.recorder).take;
  m->pump(3000ms);
  m->command(proto::cmd::StopRecording{});
  ASSERT_TRUE(m->until([&](const auto& s) {
    const auto* t = row(s, key);
    return !recording(s) && t && !t->open;
  }))
      << engine_.log();
  const auto length = static_cast<std::uint64_t>(row(m->state, key)->seconds * kRate);

  m->command(proto::cmd::Play{key, std::nullopt});
  ASSERT_TRUE(m->until([&](const auto& s) { return s.playback.take == key; })) << engine_.log();
  EXPECT_EQ(m->state.playback.tracks.size(), kTracks);
  ASSERT_TRUE(
      m->until([&](const auto&) { return m->play_meter && m->play_meter->frame > kRate / 2; }))
      << engine_.log();
  EXPECT_NEAR(static_cast<double>(m->play_meter->len), static_cast<double>(length), 1024.0);

  // Pause: the position stands still.
  m->command(proto::cmd::Pause{true});
  ASSERT_TRUE(m->until([&](const auto&) { return m->play_meter->paused; })) << engine_.log();
  m->pump(200ms);
  const std::uint64_t held = m->play_meter->frame;
  m->pump(300ms);
  EXPECT_EQ(m->play_meter->frame, held);
  // A seek back to the start, then playing on from there.
  m->command(proto::cmd::Seek{0});
  m->command(proto::cmd::Pause{false});
  ASSERT_TRUE(m->until([&](const auto&) {
    return !m->play_meter->paused && m->play_meter->frame < held && m->play_meter->frame > 0;
  }))
      << "held " << held << " now " << m->play_meter->frame << " paused "
      << m->play_meter->paused << " take " << m->state.playback.take.value_or("none");

  // The end: the playback empties within the rest of the take, 200 ms and a tick.
  const auto rest = std::chrono::milliseconds((length - m->play_meter->frame) * 1000 / kRate);
  ASSERT_TRUE(m->until([](const auto& s) { return !s.playback.take; },
                       rest + rt::testing::sanitizer_scaled(1500ms)))
      << engine_.log();
  EXPECT_FALSE(m->play_frames.empty());
  EXPECT_TRUE(engine_.stop());
}

// The playback rig: a silent duplex desk whose outputs a WAV sink keeps, a take the recorder's
// file layer writes (one float input track from input 1), and a strip at 0 dB from input 1 to
// the output pair 1-2.
class PlayRig {
 public:
  explicit PlayRig(EngineRecord& t, engine::test::EngineProcess& engine) : engine_(engine) {
    wav = engine.home() / "out.wav";
    std::ofstream(engine.home() / "audio.ron", std::ios::trunc)
        << R"((host: "bench", devices: [(uid: "desk", name: "Desk", inputs: 2, outputs: 2, )"
           R"(frames: 64, source: Silence, sink: Wav(path: ")"
        << wav.string() << R"("))], default_output: Some("desk")))";
    (void)t;
  }

  // The client, once the desk is open and the strip routed.
  std::unique_ptr<Mirror> connect() {
    auto m = std::make_unique<Mirror>();
    EXPECT_TRUE(m->greeted) << engine_.log();
    m->command(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}});
    EXPECT_TRUE(m->until([](const auto& s) { return proto::open_of(s.device_state); }))
        << engine_.log();
    const auto sent = [&](const std::string& json) { EXPECT_TRUE(m->send(json + "\n")) << json; };
    sent(R"({"AddStrip":"Mono"})");
    EXPECT_TRUE(m->until([](const auto& s) { return s.strips.size() == 1; })) << engine_.log();
    if (m->state.strips.empty()) return m;
    const std::string id = std::to_string(m->state.strips[0].id.value);
    sent(R"({"Connect":{"from":{"Hw":{"device":"bench:desk","channel":0,"width":"Mono"}},)"
         R"("to":{"Strip":)" + id + "}}}");
    sent(R"({"Connect":{"from":{"Strip":{"id":)" + id +
         R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":"bench:desk","channel":0,)"
         R"("width":"Stereo"}}}})");
    sent(R"({"SetLevels":{"strip":)" + id + R"(,"fader_db":0.0,"mute":null,"pan":null}})");
    EXPECT_TRUE(m->until([](const auto& s) { return s.connections.size() >= 2; }))
        << engine_.log();
    m->pump(500ms);  // the routes' own fades are over before the take comes in
    return m;
  }

  // Writes the take `name` of `frames` frames of value(k) and has the client see it listed.
  template <class Value>
  void write_take(Mirror& m, const fs::path& recordings, const std::string& name,
                  std::uint64_t frames, Value value) {
    proto::Take take = engine::record::test::take_of(1, true, name);
    take.tracks[0].origin = proto::HwPort{"bench:desk", 0};
    take.tracks[0].kind = proto::track_kind::Input{};
    const auto slab = engine::record::Slab::make(1, frames + 1024);
    const engine::record::RecorderEnv env{engine::record::posix_file_io(),
                                          rt::MonotonicClock::instance(), recordings};
    auto rec = engine::record::open_take_steps(env, {take, "", name, slab, 0});
    ASSERT_TRUE(rec) << rec.error();
    engine::record::test::commit(*slab, frames,
                                 [&](std::size_t, std::uint64_t k) { return value(k); });
    std::move(*rec).finish();
    m.command(proto::cmd::ListFiles{proto::FileList::Takes});
    ASSERT_TRUE(m.until([&](const auto& s) {
      return std::any_of(s.takes.begin(), s.takes.end(),
                         [&](const auto& t) { return t.name == name && !t.open; });
    }))
        << engine_.log();
  }

  // The sink's left channel, once the engine has stopped.
  std::vector<float> left() const {
    auto w = engine::test::read_wav(wav);
    EXPECT_TRUE(w.opened) << sf_strerror(nullptr);
    EXPECT_EQ(w.channels, 2);
    return std::move(w.left);
  }

  fs::path wav;

 private:
  engine::test::EngineProcess& engine_;
};

constexpr std::size_t kFadeFrames = kRate * 5 / 1000;

// Where in `left`, at or after `from`, take frames `first` … `first + count` − 1 play, times
// `gain`, within 1e-6 after a fade-in: the sink frame of take frame `first`, or nothing. The
// fade's first frame may be silent, so the match starts at the first sound or the frame before.
template <class Value>
std::optional<std::size_t> find_run(const std::vector<float>& left, std::size_t from,
                                    Value value, std::uint64_t first, std::uint64_t count,
                                    double gain) {
  const auto sound = std::find_if(left.begin() + static_cast<std::ptrdiff_t>(from), left.end(),
                                  [](float v) { return v != 0.0f; });
  if (sound == left.end()) return std::nullopt;
  const std::size_t nz = static_cast<std::size_t>(sound - left.begin());
  for (std::size_t at = nz > 0 ? nz - 1 : 0; at <= nz; ++at) {
    if (at + count > left.size()) break;
    bool ok = true;
    for (std::uint64_t k = kFadeFrames; k < count && ok; ++k)
      ok = std::abs(left[at + k] - value(first + k) * gain) <= 1e-6;
    if (ok) return at;
  }
  return std::nullopt;
}

// A take written by the recorder's file layer plays into input 1, through a strip at 0 dB, to
// output 1, which a WAV sink keeps: the file holds the take times the centre's pan-law gain,
// sample for sample after the fade-in, and silence after it. The client sees the playback, a
// growing position, and the playback ending by itself within 200 ms and a tick of the end.
TEST_F(EngineRecord, APlayedTakeReachesTheSinkAsTheTakeTimesThePanLaw) {
  PlayRig rig(*this, engine_);
  start();
  auto m = rig.connect();
  constexpr std::uint64_t kLength = 2 * kRate;
  const auto value = [](std::uint64_t k) {
    return 0.1f + 0.8f * static_cast<float>(k % 4800) / 4800.0f;
  };
  ASSERT_TRUE(m->until([&](const auto&) { return !recordings().empty(); })) << engine_.log();
  rig.write_take(*m, recordings(), "Ramp", kLength, value);

  m->command(proto::cmd::Play{"Ramp", std::nullopt});
  ASSERT_TRUE(m->until([](const auto& s) { return s.playback.take == "Ramp"; })) << engine_.log();
  ASSERT_TRUE(m->until([](const auto& s) { return !s.playback.take; }, 10s)) << engine_.log();
  const auto emptied = Steady::now();
  // The end: the latest meter before it, moved on by the frames it still had to play.
  ASSERT_FALSE(m->play_frames.empty());
  EXPECT_TRUE(std::is_sorted(m->play_frames.begin(), m->play_frames.end()));
  EXPECT_GT(m->play_frames.back(), kLength / 2);
  std::optional<Steady::time_point> end;
  for (std::size_t i = 0; i < m->play_frames.size(); ++i)
    if (m->play_frames[i] < kLength)
      end = m->play_meter_at[i] +
            std::chrono::microseconds((kLength - m->play_frames[i]) * 1'000'000 / kRate);
  ASSERT_TRUE(end);
  EXPECT_LE(emptied - *end, 200ms + 500ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(emptied - *end).count() << " ms";
  const double gain =
      engine::plan::pan_gains(static_cast<std::uint8_t>(m->state.pan_law), 0.0f).first;
  m->pump(300ms);
  ASSERT_TRUE(engine_.stop()) << engine_.log();

  const std::vector<float> left = rig.left();
  const auto at = find_run(left, 0, value, 0, kLength, gain);
  ASSERT_TRUE(at) << "the take is not in the sink as played";
  for (std::size_t k = 0; k < kFadeFrames; ++k)
    EXPECT_LE(std::abs(left[*at + k]), value(k) * gain + 1e-6) << k;
  // Then silence: the tail plays nothing.
  ASSERT_GE(left.size(), *at + kLength + 1024);
  for (std::size_t k = kLength; k < kLength + 1024; ++k) ASSERT_EQ(left[*at + k], 0.0f) << k;
}

// Pause and seek from the client, heard in the sink: the take from its start, silent within
// the 5 ms fade of the pause, then, after the seek, the take from the target to its end.
TEST_F(EngineRecord, PauseAndSeekShowInTheSinkWhereExpected) {
  PlayRig rig(*this, engine_);
  start();
  auto m = rig.connect();
  constexpr std::uint64_t kLength = 4 * kRate;
  constexpr std::uint64_t kTarget = 3 * kRate;
  // Never 0 and never repeating, so each stretch of the sink says which take frames it holds.
  const auto value = [](std::uint64_t k) {
    const double x = static_cast<double>(k) * 0.6180339887498949;
    return static_cast<float>(0.1 + 0.8 * (x - std::floor(x)));
  };
  ASSERT_TRUE(m->until([&](const auto&) { return !recordings().empty(); })) << engine_.log();
  rig.write_take(*m, recordings(), "Walk", kLength, value);

  m->command(proto::cmd::Play{"Walk", std::nullopt});
  ASSERT_TRUE(m->until(
      [&](const auto&) { return m->play_meter && m->play_meter->frame > kRate / 2; }))
      << engine_.log();
  m->command(proto::cmd::Pause{true});
  ASSERT_TRUE(m->until([&](const auto&) { return m->play_meter->paused; })) << engine_.log();
  m->pump(300ms);
  const std::uint64_t held = m->play_meter->frame;
  ASSERT_LT(held, kTarget);
  // The seek goes through the player's thread; the position shows it before the pause ends,
  // so nothing of the old place plays first.
  m->command(proto::cmd::Seek{kTarget});
  ASSERT_TRUE(m->until([&](const auto&) { return m->play_meter->frame == kTarget; }))
      << "position " << m->play_meter->frame;
  m->command(proto::cmd::Pause{false});
  ASSERT_TRUE(m->until([](const auto& s) { return !s.playback.take; }, 10s)) << engine_.log();
  const double gain =
      engine::plan::pan_gains(static_cast<std::uint8_t>(m->state.pan_law), 0.0f).first;
  m->pump(300ms);
  ASSERT_TRUE(engine_.stop()) << engine_.log();

  const std::vector<float> left = rig.left();
  // Before the pause: the take from frame 0 up to the pause's fade, which spans the 5 ms in
  // whole blocks and ends where the meter stood still (`held`).
  const std::uint64_t fade_from = held - 2 * kFadeFrames;
  const auto a = find_run(left, 0, value, 0, fade_from, gain);
  ASSERT_TRUE(a) << "the first stretch is not the take from its start";
  ASSERT_GE(left.size(), *a + held + kRate / 5);
  for (std::uint64_t k = fade_from; k < held; ++k)
    EXPECT_LE(std::abs(left[*a + k]), value(k) * gain + 1e-6) << k;
  // Paused: silence from `held` on, for at least 200 ms.
  for (std::uint64_t k = held; k < held + kRate / 5; ++k) ASSERT_EQ(left[*a + k], 0.0f) << k;
  // After the seek: the take from the target to its end.
  const auto b = find_run(left, *a + held, value, kTarget, kLength - kTarget, gain);
  EXPECT_TRUE(b) << "the stretch after the seek is not the take from " << kTarget;
}

}  // namespace
