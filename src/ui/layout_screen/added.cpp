// The strips the add popup asked for: once they come, the first is selected and the rest
// ranged, until the wait for them ends.
#include <algorithm>

#include "src/proto/rules/console_order.hpp"
#include "src/settings/store.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;

namespace {

using Added =
    std::optional<std::tuple<std::vector<proto::StripId>, std::uint64_t, task::TimePoint>>;

bool has_id(const std::vector<proto::StripId>& v, proto::StripId id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

// Ends the wait for added strips that never all came.
task::Task<void> end_wait(rx::Signal<Added> just_added, task::TimePoint asked) {
  co_await task::sleep(kAddedWait);
  if (const auto& a = just_added.peek(); a && std::get<2>(*a) == asked)
    just_added.set(std::nullopt);
}

}  // namespace

Callback<void(std::uint64_t)> use_added_picks(const connection::Engine& engine,
                                              rx::Memo<std::vector<proto::StripId>> all,
                                              const settings::SettingsStore& settings) {
  // The strips asked for by the add popup: (order before, count, when asked).
  auto just_added = use_signal<Added>(std::nullopt);
  auto written = use_signal<std::optional<std::pair<proto::StripId, proto::StripId>>>(std::nullopt);
  const auto range = use_context<app::stores::LayoutModes>().range;
  use_effect([just_added, written, keyed = engine.keyed, all, settings, range] {
    const auto& added = just_added.get();
    if (!added) return;
    const auto* s = keyed->shape();
    if (!s) return;
    const auto& [before, count, asked] = *added;
    const auto order = proto::channel_order(*s);
    std::vector<proto::StripId> fresh;
    for (const auto id : order)
      if (!has_id(before, id)) fresh.push_back(id);
    // Fewer may ever come (a refusal, a missing template file): the wait ends after a while
    // so later deltas stop re-selecting them over the user's picks.
    if (fresh.size() >= count || task::loop().now() - asked >= kAddedWait)
      just_added.set(std::nullopt);
    (void)before;
    const auto& shown = all.peek();
    const auto first =
        std::find_if(fresh.begin(), fresh.end(), [&](auto id) { return has_id(shown, id); });
    if (first == fresh.end()) return;
    auto last = *first;
    for (auto it = first + 1; it != fresh.end(); ++it)
      if (has_id(shown, *it)) last = *it;
    // Written only when the ends moved, so a delta that brings nothing new keeps the user's picks.
    if (written.peek() == std::pair{*first, last}) return;
    written.set(std::pair{*first, last});
    settings.select_strip(*first);
    range.set(last == *first ? Range{} : Range{std::pair{*first, last}});
  });
  return use_hook<Callback<void(std::uint64_t)>>([&] {
    return Callback<void(std::uint64_t)>(
        [just_added, written, state = engine.state, scope = &component_scope()](std::uint64_t n) {
          const auto& s = state.peek();
          const auto at = task::loop().now();
          written.set(std::nullopt);
          just_added.set(
              std::tuple{s ? proto::channel_order(*s) : std::vector<proto::StripId>{}, n, at});
          task::spawn(*scope, end_wait(just_added, at));
        });
  });
}

}  // namespace ui::layout_screen
