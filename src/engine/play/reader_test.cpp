// The player thread: its reports, the request loop with a consumer stepped beside it, its
// end, and its guard.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "src/engine/play/reader.hpp"
#include "src/engine/play/testing/play.hpp"

namespace engine::play {
namespace {

using namespace std::chrono_literals;
using test::Config;

// The owner's end: reports in order, and whether the thread has ended.
struct Inbox {
  Sink sink() {
    return [this](Report r) {
      std::lock_guard lock(m);
      reports.push_back(std::move(r));
      cv.notify_all();
      return true;
    };
  }
  RunHooks hooks() {
    RunHooks h;
    h.ended = [this] {
      std::lock_guard lock(m);
      ended = true;
      cv.notify_all();
    };
    return h;
  }
  // Waits (generously; only a hung thread takes this long) for the first report.
  std::optional<Report> first() {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, 10s, [&] { return !reports.empty(); })) return std::nullopt;
    return reports.front();
  }
  bool wait_ended() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return ended; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<Report> reports;
  bool ended = false;
};

std::string failure(const std::optional<Report>& r) {
  if (!r) return "no report";
  const auto* f = std::get_if<PlayerFailed>(&*r);
  return f ? std::to_string(f->serial) + " " + f->text : "ready";
}

float ramp(std::uint64_t k) {
  return static_cast<float>(k) / 65536.0f;
}

TEST(PlayerThread, RefusalsAndFaultsEndTheThreadWithTheirTexts) {
  Config cfg;
  ASSERT_TRUE(cfg.write("Live/t", test::take_of(1, 48000), 100,
                        [](std::size_t, std::uint64_t) { return 0.1f; }));
  {
    test::Lines lines;
    Inbox in;
    auto r = Reader::spawn(cfg.dir.path(), "Live/gone", {}, 48000, 3, in.sink(), in.hooks());
    EXPECT_EQ(failure(in.first()),
              "3 Live/gone not played: its folder is gone, or its take.txt "
              "can't be read");
    ASSERT_TRUE(in.wait_ended());
    EXPECT_EQ(lines.count("not played: its folder is gone"), 1);
  }
  {  // a name that leaves the recordings folder is no take
    Inbox in;
    auto r =
        Reader::spawn(cfg.dir.path(), "../recordings/Live/t", {}, 48000, 4, in.sink(), in.hooks());
    EXPECT_EQ(failure(in.first()).substr(0, 35), "4 ../recordings/Live/t not played: ");
    ASSERT_TRUE(in.wait_ended());
  }
  {  // a fault in the thread ends the playback, never the engine
    Inbox in;
    RunHooks h = in.hooks();
    h.before_fill = [] { throw std::runtime_error("boom"); };
    auto r = Reader::spawn(cfg.dir.path(), "Live/t", {}, 48000, 5, in.sink(), h);
    EXPECT_EQ(failure(in.first()), "5 the player hit a bug: boom");
    ASSERT_TRUE(in.wait_ended());
  }
  {  // the same fault once playing
    Inbox in;
    RunHooks h = in.hooks();
    h.settle = 0ms;
    auto fills = std::make_shared<int>(0);
    h.before_fill = [fills] {
      if (++*fills == 2) throw std::runtime_error("late");
    };
    auto r = Reader::spawn(cfg.dir.path(), "Live/t", {}, 48000, 6, in.sink(), h);
    ASSERT_TRUE(in.wait_ended());
    ASSERT_EQ(in.reports.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PlayerReady>(in.reports[0]));
    EXPECT_EQ(failure(in.reports[1]), "6 the player hit a bug: late");
  }
}

// A fill that fails once playing ends the thread with the take's name and the reason; a
// thread that cannot be made is reported at once and the handle sends into nothing.
TEST(PlayerThread, ALaterReadFailureAndAThreadThatDidNotStart) {
  Config cfg;
  ASSERT_TRUE(cfg.write("Live/t", test::take_of(1, 48000), 96000,
                        [](std::size_t, std::uint64_t) { return 0.1f; }));
  {
    Inbox in;
    test::Lines lines;
    RunHooks h = in.hooks();
    h.settle = 0ms;
    h.read_fault = [] { return std::optional<std::string>("Input/output error (os error 5)"); };
    auto r = Reader::spawn(cfg.dir.path(), "Live/t", {}, 48000, 7, in.sink(), h);
    ASSERT_TRUE(in.wait_ended());
    ASSERT_EQ(in.reports.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<PlayerReady>(in.reports[0]));
    EXPECT_EQ(failure(in.reports[1]), "7 Live/t: Input/output error (os error 5)");
    EXPECT_EQ(lines.count("playback read failed: Input/output error (os error 5)"), 1);
  }
  {
    Inbox in;
    RunHooks h = in.hooks();
    h.start_thread = [](std::function<void()>) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto r = Reader::spawn(cfg.dir.path(), "Live/t", {}, 48000, 8, in.sink(), h);
    ASSERT_EQ(in.reports.size(), 1u);  // reported before spawn returned
    EXPECT_EQ(failure(in.reports[0]),
              "8 the player didn't start: " +
                  std::make_error_code(std::errc::resource_unavailable_try_again).message());
    r.seek(10);  // goes nowhere
    r.stop();
    EXPECT_FALSE(in.ended);
  }
}

TEST(PlayerThread, PlaysSeeksAndStops) {
  Config cfg;
  ASSERT_TRUE(cfg.write("t", test::take_of(2, 48000), 96000,
                        [](std::size_t c, std::uint64_t k) { return ramp(k) / float(c + 1); }));
  Inbox in;
  test::Lines lines;
  auto reader = Reader::spawn(cfg.dir.path(), "t", {}, 48000, 9, in.sink(), in.hooks());
  const auto first = in.first();
  ASSERT_TRUE(first && std::holds_alternative<PlayerReady>(*first)) << failure(first);
  const auto& ready = std::get<PlayerReady>(*first);
  EXPECT_EQ(ready.serial, 9u);
  EXPECT_EQ(ready.take, "t");
  ASSERT_EQ(ready.tracks.size(), 2u);
  EXPECT_EQ(ready.tracks[1].label, "In 2");
  EXPECT_EQ(lines.count("playing take=t tracks=2 frames=96000"), 1);
  Player& P = *ready.player;
  EXPECT_GE(P.written.load(), 12000u);  // filled before it said so

  // The audio side, paced like a device: a block once the ring holds one (or a seek waits).
  test::Consumer c(ready.player);
  std::vector<std::vector<float>> out;
  const auto step = [&] {
    for (int i = 0; i < 1'000'000; ++i) {
      if (P.flush.load() || P.written.load() - P.read.load() >= 256) break;
      std::this_thread::yield();
    }
    c.block(256, out);
  };
  for (int i = 0; i < 8; ++i) step();
  reader.seek(30000);
  reader.seek(60000);
  std::vector<float> fades;
  for (int i = 0; i < 4000 && P.played.load() != 60000; ++i) {
    step();
    fades.push_back(P.fade.load());
  }
  ASSERT_EQ(P.played.load(), 60000u);
  EXPECT_TRUE(std::is_sorted(fades.rbegin(), fades.rend()));  // one fade-out, then the jump
  out.clear();
  for (int i = 0; i < 4; ++i) step();
  for (std::size_t j = 240; j < out[0].size(); ++j) ASSERT_EQ(out[0][j], ramp(60000 + j)) << j;
  EXPECT_EQ(P.underruns.load(), 0u);

  const long holders = ready.player.use_count();
  reader.stop();
  ASSERT_TRUE(in.wait_ended());
  EXPECT_EQ(lines.count("playback stopped take=t"), 1);
  EXPECT_EQ(in.reports.size(), 1u);
  EXPECT_EQ(ready.player.use_count(), holders - 1);  // the thread let go of its copy
}

TEST(PlayerThread, DroppingTheHandleEndsTheThread) {
  Config cfg;
  ASSERT_TRUE(cfg.write("t", test::take_of(1, 48000), 100,
                        [](std::size_t, std::uint64_t) { return 0.1f; }));
  Inbox in;
  RunHooks h = in.hooks();
  h.settle = 0ms;
  {
    auto reader = Reader::spawn(cfg.dir.path(), "t", {}, 48000, 1, in.sink(), h);
    ASSERT_TRUE(in.first());
  }
  EXPECT_TRUE(in.wait_ended());
}

}  // namespace
}  // namespace engine::play
