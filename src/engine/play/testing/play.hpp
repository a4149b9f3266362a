#pragma once
// Shared by the player's tests: takes written by the recorder's file layer into a fresh
// configuration folder, the plan's input side stepped block by block with no device, and the
// log lines of a test.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/rt.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/play/player.hpp"
#include "src/engine/record/file_io.hpp"
#include "src/engine/record/slab.hpp"
#include "src/engine/record/take_start.hpp"
#include "src/engine/record/testing/dir.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine::play::test {

namespace fs = std::filesystem;
using Sample = std::function<float(std::size_t track, std::uint64_t frame)>;

inline proto::TrackInfo input_track(std::string label, std::uint16_t channel) {
  proto::TrackInfo t;
  t.label = std::move(label);
  t.origin = proto::HwPort{};
  t.origin.device = "C";
  t.origin.channel = channel;
  return t;
}

// A take of `tracks` at `rate`, every track an input named "In n" from channel n - 1.
inline proto::Take take_of(std::size_t tracks, std::uint32_t rate, bool float_ = true) {
  proto::Take t;
  t.rate = rate;
  t.float_ = float_;
  t.started = "2026-12-18 06:00:00";
  for (std::size_t i = 0; i < tracks; ++i) {
    auto info = input_track("In " + std::to_string(i + 1), static_cast<std::uint16_t>(i));
    info.file = "t" + std::to_string(i + 1) + ".wav";
    t.tracks.push_back(std::move(info));
  }
  return t;
}

// A configuration folder with `recordings` below it.
struct Config {
  record::test::TestDir dir;
  fs::path recordings() const { return dir.path() / "recordings"; }
  fs::path folder(const std::string& take) const { return recordings() / take; }

  // Records `take` as the recorder does, `frames` frames of sample(track, frame), and
  // finishes it. Returns false (with a test failure) when the file layer refused.
  bool write(std::string name, proto::Take take, std::uint64_t frames, const Sample& sample) {
    record::FaultFileIo io;
    io.script_free_space({std::uint64_t{1} << 40});
    rt::ManualClock clock;
    record::RecorderEnv env{io, clock, recordings()};
    const std::size_t n = take.tracks.size();
    auto slab = record::Slab::make(n, 8192);
    const auto slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash);
    take.name = slash == std::string::npos ? name : name.substr(slash + 1);
    auto rec = record::open_take_steps(env, {std::move(take), folder, name, slab, 0});
    EXPECT_TRUE(rec) << (rec ? "" : rec.error());
    if (!rec) return false;
    std::vector<float> block;
    for (std::uint64_t at = 0; at < frames;) {
      const std::uint64_t f = std::min<std::uint64_t>(1024, frames - at);
      const std::uint64_t w = slab->written.load();
      block.resize(f);
      for (std::size_t c = 0; c < n; ++c) {
        for (std::uint64_t i = 0; i < f; ++i) block[i] = sample(c, at + i);
        slab->write(w % slab->capacity(), f, c, block);
      }
      slab->written.store(w + f);
      at += f;
      if (auto e = rec->stage(false)) ADD_FAILURE() << *e;
    }
    std::move(*rec).finish();
    return true;
  }
};

// The plan's input side alone: `inputs` hardware inputs, the player's tracks on the first
// ones in order, a block taken per call.
struct Consumer {
  explicit Consumer(std::shared_ptr<Player> p, std::size_t inputs = 0) : player(std::move(p)) {
    const std::size_t n = inputs ? inputs : player->tracks();
    plan::PlayerTap tap;
    for (std::size_t t = 0; t < player->tracks(); ++t) tap.inputs.push_back(t);
    tap.player = player;
    plan.player = std::move(tap);
    ins.assign(n, plan::buffer());
  }
  // One block of f frames into silent inputs.
  void block(std::uint64_t f) {
    for (auto& b : ins) std::fill(b.begin(), b.end(), 0.0f);
    plan::take_inputs(plan, ins, f);
  }
  // One block, its input samples appended to `out` (one row per input).
  void block(std::uint64_t f, std::vector<std::vector<float>>& out) {
    block(f);
    out.resize(ins.size());
    for (std::size_t i = 0; i < ins.size(); ++i)
      out[i].insert(out[i].end(), ins[i].begin(), ins[i].begin() + static_cast<std::ptrdiff_t>(f));
  }

  std::shared_ptr<Player> player;
  plan::Plan plan;
  std::vector<plan::Buf> ins;
};

// The log lines written while it lives.
using Lines = engine::test::LogCapture;

}  // namespace engine::play::test
