#pragma once
// The notice list: what the engine link and the screens tell the user in passing, at most
// 200, oldest first. The bell (src/ui/notices) renders it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/devices/link.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::notices {

// Budget raises offered with a notice: (delay group index, ms).
using Raises = std::vector<std::pair<std::uint64_t, float>>;

struct Notice {
  std::uint64_t seq = 0;
  std::chrono::system_clock::time_point at;
  // The local offset from UTC in force when it was offered, in seconds: the notice keeps
  // its wall-clock time after the time zone changes.
  long offset = 0;
  std::uint8_t level = 0;  // 0 information, anything else a warning
  std::string text;
  Raises raise;
  std::optional<proto::LinkWant> then;
  bool operator==(const Notice&) const = default;
};

inline constexpr std::uint8_t kInfo = 0;
inline constexpr std::uint8_t kWarning = 1;
// The list keeps the newest this many.
inline constexpr std::size_t kMaxNotices = 200;

// The notice's wall-clock time of day, "%H:%M:%S", in its own offset.
std::string time_text(const Notice& n);

// A copyable handle: copies name the same list.
class Notices {
 public:
  Notices() = default;

  // Appends one notice, stamped with the local time and the next sequence number (from 1,
  // never reset); past the cap the oldest goes.
  void offer(std::uint8_t level, std::string text, Raises raise = {},
             std::optional<proto::LinkWant> then = std::nullopt) const;

  const rx::Signal<std::vector<Notice>>& list() const { return list_; }
  // Empties the list; the numbering goes on.
  void clear() const;
  bool operator==(const Notices& o) const { return list_ == o.list_; }

 private:
  rx::Signal<std::vector<Notice>> list_;
  std::shared_ptr<std::uint64_t> next_ = std::make_shared<std::uint64_t>(1);
};

using NoticesStoreImplExt = Notices;

}  // namespace ui::notices
