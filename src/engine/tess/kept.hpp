#pragma once
// Auto leeways kept across a crash respawn: the kept list (what the file `link-leeway.txt` mirrors)
// and the resume list (read at a respawn start, taken as links open). Each list has its own
// lock; the kept list's is held across writing so two writes never interleave.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "src/proto/records/devices/link.hpp"

namespace engine::tess {

inline constexpr std::string_view kLeewayFile = "link-leeway.txt";
// The name earlier versions gave the file; taken over at start when the file is missing.
inline constexpr std::string_view kOldLeewayFile = "link-leeway";

using KeptEntry =
    std::tuple<proto::LinkConfig, std::uint32_t, std::uint32_t>;  // config, rate, frames

// The file's text: one compact list of (configuration, rate, frames); an empty list is "[]".
std::string encode_kept(const std::vector<KeptEntry>& list);
// None for a text that is not exactly such a list.
std::optional<std::vector<KeptEntry>> decode_kept(std::string_view text);

class Kept {
 public:
  // The configuration folder the file lives in; none: nothing is written.
  explicit Kept(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}

  // Engine start: a file under the old name is renamed first; after a respawn the file's
  // entries (a bad file gives none), otherwise none and the file is not read; then the file
  // is rewritten.
  void start(bool respawn);
  // Writes the kept list; logs "Tessarine: the Auto leeways weren't kept for a crash respawn"
  // with the error on failure. False when it failed.
  bool write_kept();
  // Gives the first kept entry of this link its new leeway and writes the list; nothing for
  // a link that is not kept.
  void keep_grown(std::uint32_t link, std::uint32_t frames);
  void forget_resume();
  // Opening an Auto link: takes the resume entry of exactly this configuration and rate,
  // clamped to 100 ms .. 500 ms of frames (logged as resumed); then registers the link with
  // the leeway `current` answers afterwards and writes the list.
  std::optional<std::uint32_t> open_auto(const proto::LinkConfig& config, std::uint32_t rate,
                                         const std::string& device,
                                         const std::function<void(std::uint32_t)>& resume_to,
                                         const std::function<std::uint32_t()>& current);

  std::vector<KeptEntry> kept() const;
  std::vector<KeptEntry> resume_list() const;

 private:
  std::optional<std::filesystem::path> dir_;
  mutable std::mutex kept_mu_, resume_mu_;
  std::vector<KeptEntry> kept_, resume_;
};

}  // namespace engine::tess
