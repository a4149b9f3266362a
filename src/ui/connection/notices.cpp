#include "src/ui/connection/notices.hpp"

namespace ui::notices {

void Notices::offer(std::uint8_t level, std::string text, Raises raise,
                    std::optional<proto::LinkWant> then) const {
  Notice n{.seq = (*next_)++,
           .at = std::chrono::system_clock::now(),
           .level = level,
           .text = std::move(text),
           .raise = std::move(raise),
           .then = std::move(then)};
  list_.update([&](std::vector<Notice>& l) { l.push_back(std::move(n)); });
}

}  // namespace ui::notices
