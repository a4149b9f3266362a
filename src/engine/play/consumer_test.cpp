// The player's disk side against the plan's input side, stepped block by block with no device,
// on takes the recorder's file layer writes.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "src/engine/play/feed.hpp"
#include "src/engine/play/testing/play.hpp"

namespace engine::play {
namespace {

using test::Config;
using test::Consumer;
using Rows = std::vector<std::vector<float>>;
namespace fs = std::filesystem;

// The silent tail lets the audio side take its last short block, whatever its size.
static_assert(kTailFrames >= plan::kBlock);

constexpr std::uint64_t kFade = 240;  // 5 ms at 48 kHz

float ramp(std::uint64_t k) {
  return static_cast<float>(k) / 65536.0f;  // exact in a float file
}

// A one-second two-track ramp take at 48 kHz (track 2 is track 1 halved), opened.
struct RampRig {
  explicit RampRig(std::uint64_t frames = 48000,
                   std::optional<std::vector<std::uint16_t>> list = std::nullopt) {
    EXPECT_TRUE(cfg.write("t", test::take_of(2, 48000), frames, [](std::size_t c, std::uint64_t k) {
      return c == 0 ? ramp(k) : ramp(k) / 2;
    }));
    auto f = Feed::open(cfg.folder("t"), "t", list, 48000);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    feed.emplace(std::move(*f));
    P = feed->player.get();
    consumer.emplace(feed->player);
  }
  // Fills and plays until the transport fade is full.
  void warm() {
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(feed->fill());
      consumer->block(256);
    }
    ASSERT_EQ(P->fade.load(), 1.0f);
  }
  Config cfg;
  std::optional<Feed> feed;
  Player* P = nullptr;
  std::optional<Consumer> consumer;
};

TEST(PlayLoop, ResampledTakeStaysAlignedAndEndsOnTheFramesMade) {
  Config cfg;
  constexpr std::uint64_t kFrames = 26461;  // not a whole number of 48 kHz frames
  const auto wave = [](std::uint64_t k, double rate) {
    return static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 441.0 * k / rate));
  };
  ASSERT_TRUE(cfg.write("t", test::take_of(2, 44100), kFrames, [&](std::size_t c, std::uint64_t k) {
    return c == 0 ? wave(k, 44100) : wave(k, 44100) / 2;
  }));
  auto feed = Feed::open(cfg.folder("t"), "t", std::nullopt, 48000);
  ASSERT_TRUE(feed) << feed.error();
  Player& P = *feed->player;
  EXPECT_EQ(feed->frames, kFrames);
  EXPECT_EQ(P.length.load(), kFrames * 48000 / 44100);

  Consumer c(feed->player);
  Rows out;
  for (int i = 0; i < 1000 && P.played.load() < P.length.load(); ++i) {
    ASSERT_TRUE(feed->fill());
    c.block(256, out);
  }
  const std::uint64_t len = P.length.load();
  ASSERT_GE(P.played.load(), len);
  EXPECT_EQ(len, P.written.load() - kTailFrames - P.dropped.load());
  EXPECT_EQ(P.dropped.load(), 0u);
  EXPECT_EQ(P.underruns.load(), 0u);
  double worst = 0, misaligned = 0;
  for (std::uint64_t j = 0; j < len; ++j) {
    misaligned = std::max(misaligned, std::fabs(double(out[1][j]) - double(out[0][j]) / 2));
    if (j >= kFade && j + 64 < len)
      worst = std::max(worst, std::fabs(double(out[0][j]) - wave(j, 48000)));
  }
  EXPECT_LE(misaligned, 1e-6);
  EXPECT_LE(worst, 1e-5);  // a band-limited sine goes through the converter nearly exact
  for (std::uint64_t j = len; j < out[0].size(); ++j) ASSERT_EQ(out[0][j], 0.0f) << j;
}

TEST(PlayLoop, PlayedReachesLengthWhateverTheBlock) {
  // 1024-frame blocks on a length of 1 mod 1024: the last block needs the silent tail.
  for (const std::uint64_t block : {1024u, 1000u, 64u}) {
    SCOPED_TRACE(block);
    RampRig r(5 * 1024 + 1);
    Rows out;
    for (int i = 0; i < 1000 && r.P->played.load() < r.P->length.load(); ++i) {
      ASSERT_TRUE(r.feed->fill());
      r.consumer->block(block, out);
    }
    EXPECT_EQ(r.P->length.load(), 5u * 1024 + 1);
    EXPECT_GE(r.P->played.load(), r.P->length.load());
    EXPECT_EQ(out[0][5 * 1024], ramp(5 * 1024));
    EXPECT_EQ(r.P->underruns.load(), 0u);
  }
}

TEST(PlayLoop, ALargeRateRatioStillPlaysToTheEnd) {
  // 1 kHz to 48 kHz: a full chunk would be larger than the ring once resampled.
  Config cfg;
  ASSERT_TRUE(cfg.write("t", test::take_of(1, 1000), 3000,
                        [](std::size_t, std::uint64_t k) { return ramp(k); }));
  auto feed = Feed::open(cfg.folder("t"), "t", std::nullopt, 48000);
  ASSERT_TRUE(feed) << feed.error();
  Player& P = *feed->player;
  Consumer c(feed->player);
  for (int i = 0; i < 2000 && P.played.load() < P.length.load(); ++i) {
    ASSERT_TRUE(feed->fill());
    c.block(1024);
  }
  EXPECT_EQ(P.dropped.load(), 0u);
  EXPECT_EQ(P.length.load(), 144000u);
  EXPECT_GE(P.played.load(), P.length.load());
}

TEST(PlayLoop, TwoQuickSeeksFadeOutOnceToTheLaterTarget) {
  RampRig r;
  r.warm();
  r.feed->ask_seek(30000);
  r.consumer->block(64);
  r.feed->ask_seek(40000);
  std::vector<float> fades;
  for (int i = 0; i < 100 && r.feed->seeking(); ++i) {
    r.consumer->block(64);
    fades.push_back(r.P->fade.load());
  }
  ASSERT_FALSE(r.feed->seeking());
  EXPECT_TRUE(std::is_sorted(fades.rbegin(), fades.rend()));  // only falls
  EXPECT_EQ(r.P->played.load(), 40000u);
  r.feed->finish_seek();
  ASSERT_TRUE(r.feed->fill());
  Rows out;
  r.consumer->block(512, out);
  EXPECT_FLOAT_EQ(out[0][0], ramp(40000) / kFade);
  for (std::uint64_t j = kFade; j < 512; ++j) ASSERT_EQ(out[0][j], ramp(40000 + j)) << j;
  EXPECT_EQ(r.P->underruns.load(), 0u);
}

TEST(PlayLoop, SeekPastTheEndClampsToIt) {
  RampRig r;
  r.warm();
  r.feed->ask_seek(1'000'000);
  EXPECT_EQ(r.P->seek_to.load(), 48000u);
  for (int i = 0; i < 100 && r.feed->seeking(); ++i) r.consumer->block(256);
  r.feed->finish_seek();
  ASSERT_TRUE(r.feed->fill());
  EXPECT_EQ(r.P->played.load(), r.P->length.load());
  const std::uint64_t read = r.P->read.load();
  r.consumer->block(256);
  EXPECT_EQ(r.P->read.load(), read);  // nothing left to play, and no underrun for it
  EXPECT_EQ(r.P->underruns.load(), 0u);
}

TEST(PlayLoop, PauseFadesOutIn5msAndStopsConsuming) {
  RampRig r;
  r.warm();
  const std::uint64_t at = r.P->played.load();
  r.P->paused = true;
  Rows out;
  r.consumer->block(256, out);
  EXPECT_GT(out[0][0], 0.0f);
  for (std::uint64_t j = kFade; j < 256; ++j) ASSERT_EQ(out[0][j], 0.0f) << j;
  const std::uint64_t read = r.P->read.load();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r.feed->fill());
    r.consumer->block(256);
  }
  EXPECT_EQ(r.P->read.load(), read);
  EXPECT_EQ(r.P->played.load(), at + 256);
  r.P->paused = false;  // resumes where it stopped, fading in
  out.clear();
  r.consumer->block(256, out);
  EXPECT_FLOAT_EQ(out[0][0], ramp(at + 256) / kFade);
}

TEST(PlayLoop, TrackSwitchedOffRampsDownThenIsNotMixed) {
  RampRig r;
  r.warm();
  r.P->on(1) = false;
  Rows out;
  r.consumer->block(256, out);
  const std::uint64_t at = r.P->played.load() - 256;
  EXPECT_FLOAT_EQ(out[1][0], ramp(at) / 2 * (1.0f - 1.0f / kFade));
  for (std::uint64_t j = kFade; j < 256; ++j) ASSERT_EQ(out[1][j], 0.0f) << j;
  EXPECT_EQ(out[0][255], ramp(at + 255));
  r.P->meter(1).take();
  r.consumer->block(256);
  EXPECT_EQ(r.P->gain(1).load(), 0.0f);
  EXPECT_EQ(r.P->meter(1).take(), 0.0f);
  EXPECT_GT(r.P->meter(0).take(), 0.0f);
}

TEST(PlayLoop, StalledProducerCountsOneUnderrunPerDryRun) {
  RampRig r;
  ASSERT_TRUE(r.feed->fill());  // a quarter second
  EXPECT_EQ(r.P->written.load(), 12000u);
  const auto dry = [&] {
    for (int i = 0; i < 60; ++i) r.consumer->block(256);
  };
  dry();
  EXPECT_EQ(r.P->underruns.load(), 1u);
  EXPECT_EQ(r.P->fade.load(), 0.0f);
  ASSERT_TRUE(r.feed->fill());
  dry();
  EXPECT_EQ(r.P->underruns.load(), 2u);

  // Running dry while a seek fades out is no underrun.
  ASSERT_TRUE(r.feed->fill());
  while (r.P->written.load() - r.P->read.load() >= 512) r.consumer->block(256);
  while (r.P->written.load() - r.P->read.load() >= 128) r.consumer->block(64);
  ASSERT_GT(r.P->fade.load(), 0.0f);
  r.feed->ask_seek(0);
  r.consumer->block(64);
  ASSERT_GT(r.P->fade.load(), 0.0f);
  for (int i = 0; i < 3; ++i) r.consumer->block(64);  // dry while fading out, then the jump
  EXPECT_EQ(r.P->underruns.load(), 2u);
  ASSERT_FALSE(r.feed->seeking());
  r.feed->finish_seek();

  // Nor is the end of the take.
  for (int i = 0; i < 1000 && r.P->played.load() < r.P->length.load(); ++i) {
    ASSERT_TRUE(r.feed->fill());
    r.consumer->block(256);
  }
  dry();
  EXPECT_EQ(r.P->underruns.load(), 2u);
}

TEST(PlayLoop, OffTracksStaySilentWhenTheirFileIsMissingOrShort) {
  Config cfg;
  ASSERT_TRUE(cfg.write("t", test::take_of(3, 48000), 48000,
                        [](std::size_t c, std::uint64_t k) { return ramp(k) * float(c + 1); }));
  fs::remove(cfg.folder("t") / "t2.wav");
  // t3.wav keeps its header and its first 1000 frames.
  const fs::path t3 = cfg.folder("t") / "t3.wav";
  fs::resize_file(t3, fs::file_size(t3) - (48000 - 1000) * 4);
  test::Lines lines;
  auto feed = Feed::open(cfg.folder("t"), "t", std::vector<std::uint16_t>{0}, 48000);
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(lines.count("track not opened: No such file or directory (os error 2) file=t2.wav"), 1);
  EXPECT_EQ(feed->frames, 48000u);  // the off tracks do not shorten the take
  Player& P = *feed->player;
  Consumer c(feed->player);
  Rows out;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(feed->fill());
    c.block(256, out);
  }
  P.on(1) = true;
  P.on(2) = true;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(feed->fill());
    c.block(256, out);
  }
  for (std::size_t j = 0; j < out[1].size(); ++j) {
    ASSERT_EQ(out[1][j], 0.0f) << j;
    ASSERT_EQ(out[2][j], 0.0f) << j;  // switched on past its end: zeros, not noise
  }
  EXPECT_GT(out[0].back(), 0.0f);
}

}  // namespace
}  // namespace engine::play
