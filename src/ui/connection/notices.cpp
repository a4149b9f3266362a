#include "src/ui/connection/notices.hpp"

#include <ctime>

namespace ui::notices {

void Notices::offer(std::uint8_t level, std::string text, Raises raise,
                    std::optional<proto::LinkWant> then) const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  Notice n{.seq = (*next_)++,
           .at = now,
           .offset = local.tm_gmtoff,
           .level = level,
           .text = std::move(text),
           .raise = std::move(raise),
           .then = std::move(then)};
  list_.update([&](std::vector<Notice>& l) {
    l.push_back(std::move(n));
    if (l.size() > kMaxNotices) l.erase(l.begin());
  });
}

void Notices::clear() const {
  list_.update([](std::vector<Notice>& l) { l.clear(); });
}

std::string time_text(const Notice& n) {
  // The UTC time shifted by the offset it was offered under, read as UTC: no time zone
  // lookup, so a later change of zone changes nothing.
  const std::time_t t = std::chrono::system_clock::to_time_t(n.at) + n.offset;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

}  // namespace ui::notices
