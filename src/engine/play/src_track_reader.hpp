#pragma once
// The overview's track reader over the player's file reader, at the take's own rate. Header
// only and beside the player, which builds on the recorder: whoever links both (the owner,
// tests) makes the reader and hands it to the recorder's writer handle.

#include <memory>
#include <utility>

#include "src/engine/play/src.hpp"
#include "src/engine/record/peaks.hpp"

namespace engine::record {

class SrcTrackReader final : public TrackReader {
 public:
  explicit SrcTrackReader(play::Src src) : src_(std::move(src)) {}
  std::uint64_t frames() const override { return src_.frames; }
  tl::expected<std::span<const float>, std::string> read_at(std::uint64_t frame,
                                                            std::size_t count) override {
    if (auto s = src_.seek(frame); !s) return tl::unexpected(std::move(s.error()));
    if (auto r = src_.read(count); !r) return tl::unexpected(std::move(r.error()));
    return std::span<const float>(src_.samples);
  }

 private:
  play::Src src_;
};

inline TrackOpener src_track_opener() {
  return [](const std::filesystem::path& file,
            std::uint32_t rate) -> tl::expected<std::unique_ptr<TrackReader>, std::string> {
    auto src = play::Src::open(file, rate, rate);
    if (!src) return tl::unexpected(std::move(src.error()));
    return std::make_unique<SrcTrackReader>(std::move(*src));
  };
}

}  // namespace engine::record
