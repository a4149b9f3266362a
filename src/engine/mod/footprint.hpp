#pragma once
// Memory footprints of the engine's processes: what each one has written and keeps, in RAM
// or swapped out, read from /proc/<pid>/smaps_rollup, at most 64 processes per report.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

// Private_Dirty + Swap of the rollup text, in bytes; none when the text has neither.
std::optional<std::uint64_t> footprint_of_rollup(std::string_view text);

// The footprint of `pid`, none when its rollup cannot be read (gone, no permission).
std::optional<std::uint64_t> read_footprint(pid_t pid);

class Footprints {
 public:
  using Reader = std::function<std::optional<std::uint64_t>(pid_t)>;
  static constexpr std::size_t kPerReport = 64;

  explicit Footprints(Reader read = read_footprint) : read_(std::move(read)) {}

  // Forgets processes no longer listed, then reads up to 64 from the cursor on, wrapping
  // around; a failed read keeps the process's last figure.
  void update(const std::vector<pid_t>& pids);
  std::uint64_t of(pid_t pid) const;
  std::size_t size() const { return table_.size(); }

 private:
  Reader read_;
  std::map<pid_t, std::uint64_t> table_;
  std::size_t cursor_ = 0;
};

}  // namespace engine
