#pragma once
// The disk side of one playback, owned by the player thread: the take's sources, the read
// position and the producer half of the seek handshake. It fills the shared Player's ring a
// quarter second ahead of the audio side.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "src/engine/play/player.hpp"
#include "src/engine/play/src.hpp"
#include "src/proto/records/sessions/playback.hpp"

namespace engine::play {

// Take frames read per chunk, and the silent tail written after the last one. The tail is at
// least the plan's largest block, so the audio side can always take its last short block and
// `played` reaches `length` (the tests hold the two together).
inline constexpr std::uint64_t kChunkFrames = 2400;
inline constexpr std::uint64_t kTailFrames = 1024;

// The folder of take `take` below the configuration folder's `recordings`; none for a name
// that is empty, absolute or steps out with "..".
std::optional<std::filesystem::path> take_folder(const std::filesystem::path& config_dir,
                                                 const std::string& take);

class Feed {
 public:
  // Reads the sidecar of the take in `folder`, builds the play tracks (every input track, on
  // when `tracks` is absent or lists it), opens their files at `rate` and makes the Player.
  // The error is the reason the take cannot be played. `take` names the log lines.
  static tl::expected<Feed, std::string> open(
      const std::filesystem::path& folder, std::string take,
      const std::optional<std::vector<std::uint16_t>>& tracks, std::uint32_t rate);

  // Tops the ring up to `ahead` frames; at the take's end fixes `length` to the frames made
  // and writes the silent tail. The first read error's text.
  tl::expected<void, std::string> fill();

  // The producer half of a seek: the target (at most `length`) goes to the audio side, which
  // fades out, empties the ring and clears the flag. A later call replaces the target.
  void ask_seek(std::uint64_t frame);
  // True while the audio side has not yet taken the last target.
  bool seeking() const;
  // After the audio side took the target: every source moves there and reading resumes.
  void finish_seek();

  std::shared_ptr<Player> player;
  std::vector<proto::PlayTrack> tracks;
  std::uint64_t frames = 0;  // the take's length in take frames
  std::uint32_t take_rate = 0;
  std::string take;

 private:
  Feed() = default;
  std::vector<std::optional<Src>> srcs_;  // one per play track; none: not opened
  std::uint64_t at_ = 0;                  // read position, take frames
  std::uint64_t ahead_ = 0;               // frames buffered at most before a read waits
  std::uint64_t chunk_ = kChunkFrames;    // take frames per read at most
  std::uint64_t target_ = 0;              // last seek's target, engine frames
  std::uint64_t mark_ = 0;                // frames made (dropped + written) at the last seek
  std::uint64_t seek_at_ = 0;             // last seek's target, take frames
};

}  // namespace engine::play
