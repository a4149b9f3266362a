#pragma once
// What the follower opener decides for a link around the link end itself: the link period,
// the handle's ring capacities, and the Auto leeway lists (kept across a crash, and running),
// the latter written to its file atomically.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/record/file_io.hpp"
#include "src/proto/records/devices/link.hpp"

namespace engine::secondary {

// 256 for Auto or a leeway of 20 ms or more; else the largest power of two not above the
// leeway, within 8 … 32.
std::uint32_t link_period(const proto::LinkConfig& c, std::uint32_t clock_rate) noexcept;

struct HandleSize {
  std::uint64_t in_channels = 1;
  std::uint64_t in_frames = 0;
  std::uint64_t out_channels = 0;  // 0: no output ring
  std::uint64_t out_frames = 0;
};
HandleSize handle_size(const proto::LinkConfig& c, std::uint32_t clock_rate) noexcept;

// The Auto leeway's bounds at a clock rate: 100 ms … 500 ms of frames.
std::uint32_t auto_low(std::uint32_t clock_rate) noexcept;
std::uint32_t auto_high(std::uint32_t clock_rate) noexcept;

struct KeptLeeway {
  proto::LinkConfig config;
  std::uint32_t rate = 0;
  std::uint32_t leeway = 0;
  bool operator==(const KeptLeeway&) const = default;
};

// The two process-wide lists, each behind its own lock: entries saved before a crash, and the
// Auto leeways of the links running now.
class Leeways {
 public:
  static Leeways& process();
  // Takes the kept entry for exactly this configuration at this rate, clamped to the Auto
  // bounds; none when there is none (an entry at another rate stays).
  std::optional<std::uint32_t> resume(const proto::LinkConfig& c, std::uint32_t clock_rate);
  // Replaces every running entry of the link's id with this one.
  void keep_running(const proto::LinkConfig& c, std::uint32_t clock_rate, std::uint32_t leeway);
  void set_kept(std::vector<KeptLeeway> kept);
  void forget_resume();
  std::vector<KeptLeeway> running() const;
  // Writes the running list to `path` atomically; logs "Tessarine: the Auto leeways weren't
  // kept for a crash respawn" and answers false on failure.
  bool write_kept(const std::filesystem::path& path,
                  record::FileIo& io = record::posix_file_io()) const;
  static std::string encode(const std::vector<KeptLeeway>& list);
  static std::optional<std::vector<KeptLeeway>> decode(std::string_view text);

 private:
  mutable std::mutex kept_mu_, running_mu_;
  std::vector<KeptLeeway> kept_, running_;
};

}  // namespace engine::secondary
