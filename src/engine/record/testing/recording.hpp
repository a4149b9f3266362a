#pragma once
// Shared by the recorder's tests: takes of n tracks, a writer standing in for the audio side,
// a recording opened in a fresh folder over a FaultFileIo and a manual clock, and the file
// readers the checks use.

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/rt.hpp"
#include "src/engine/record/file_io.hpp"
#include "src/engine/record/recording.hpp"
#include "src/engine/record/slab.hpp"
#include "src/engine/record/take_start.hpp"
#include "src/engine/record/testing/dir.hpp"

namespace engine::record::test {

inline proto::Take take_of(std::size_t tracks, bool float_, std::string name = "t") {
  proto::Take t;
  t.name = std::move(name);
  t.started = "2026-12-18 06:00:00";
  t.rate = 48000;
  t.float_ = float_;
  for (std::size_t i = 0; i < tracks; ++i) {
    proto::TrackInfo info;
    info.file = "t" + std::to_string(i + 1) + ".wav";
    info.label = "In " + std::to_string(i + 1);
    t.tracks.push_back(std::move(info));
  }
  return t;
}

// The audio side's part: one block of `frames` on every channel (sample(track, frame) with
// the take's frame position), committed, or dropped when the ring lacks room.
inline bool commit(Slab& s, std::uint64_t frames,
                   const std::function<float(std::size_t, std::uint64_t)>& sample) {
  const std::uint64_t w = s.written.load(std::memory_order_relaxed);
  const std::uint64_t r = s.read.load(std::memory_order_acquire);
  if (w + frames - r > s.capacity()) {
    s.drop(frames);
    return false;
  }
  const std::uint64_t pos = w + s.dropped.load(std::memory_order_relaxed);
  std::vector<float> block(frames);
  for (std::size_t c = 0; c < s.channels(); ++c) {
    for (std::uint64_t i = 0; i < frames; ++i) block[i] = sample(c, pos + i);
    s.write(w % s.capacity(), frames, c, block);
  }
  s.commit(frames);
  return true;
}

inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline std::uint64_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// A recording of `tracks` tracks in recordings/t, opened at clock time 0 with plenty of room.
struct Rig {
  explicit Rig(std::size_t tracks = 2, bool float_ = false, std::size_t capacity = 192000)
      : slab(Slab::make(tracks, capacity)) {
    EXPECT_TRUE(dir.ok());
    io.script_free_space({std::uint64_t{1} << 40});
    auto r = open_take_steps(env, {take_of(tracks, float_), "", "t", slab, 0});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (r) rec.emplace(std::move(*r));
  }
  std::filesystem::path folder() const { return env.recordings / "t"; }
  std::filesystem::path track(std::size_t i) const {
    return folder() / ("t" + std::to_string(i + 1) + ".wav");
  }

  TestDir dir;
  FaultFileIo io;
  rt::ManualClock clock;
  RecorderEnv env{io, clock, dir.path() / "recordings"};
  std::shared_ptr<Slab> slab;
  std::optional<Recording> rec;
};

}  // namespace engine::record::test
