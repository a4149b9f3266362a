/*
 * Shows local typing at once while the engine's echoes lag behind: typed() queues each sent text,
 * and the hook's effect checks every new engine value against that queue.
 */
#include "src/ui/widgets/live_text.hpp"

#include <algorithm>

#include "src/uikit/vdom/hooks.hpp"

namespace ui::console {

void LiveText::typed(std::string t, bool sent) const {
  if (!sent) {
    text.set(value.peek());
    return;
  }
  auto list = pending.peek();
  list.push_back(t);
  if (list.size() > LIVE_TEXT_PENDING) list.erase(list.begin());
  pending.set(std::move(list));
  text.set(std::move(t));
}

LiveText use_live_text(rx::Memo<std::string> value) {
  auto& live = vdom::use_hook<LiveText>([&] {
    return LiveText{rx::Signal<std::string>(value.peek()),
                    rx::Signal<std::vector<std::string>>(std::vector<std::string>{}), value};
  });
  vdom::use_effect([live = live] {
    const std::string v = live.value.get();
    const auto& list = live.pending.peek();
    // The oldest match wins: with "a", "ab", "a" pending, an echo of "a" leaves "ab", "a" and the
    // shown text untouched.
    if (const auto it = std::find(list.begin(), list.end(), v); it != list.end()) {
      std::vector<std::string> rest(it + 1, list.end());
      live.pending.set(std::move(rest));
      return;
    }
    if (live.text.peek() == v) return;
    rx::batch([&] {
      live.text.set(v);
      live.pending.set({});
    });
  });
  return live;
}

}  // namespace ui::console
