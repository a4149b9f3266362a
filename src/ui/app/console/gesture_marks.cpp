/*
 * Gathers the levels that follow a moved fader and puts a short-lived done mark on console places.
 * show_done_on looks up the strips' places in the peeked state and hands them to show_done, which
 * sets the mark and starts its timer.
 */
#include "src/ui/app/console/gesture_marks.hpp"

#include <algorithm>
#include <unordered_set>

#include "src/proto/records/strip/strip.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::app::console {

std::vector<std::pair<proto::StripId, float>> fader_followers(
    const std::vector<proto::Strip>& strips, const Slots& slots, std::size_t start, std::size_t end,
    bool exclude, proto::StripId moved) {
  std::vector<std::pair<proto::StripId, float>> out;
  std::unordered_set<std::uint32_t> taken;
  for (std::size_t i = start; i < end && i < slots.size(); ++i) {
    if (!slots[i] || (exclude && *slots[i] == moved)) continue;
    // A strip on two slots of the range is listed once, at its first slot, so a gesture carries
    // one level for it.
    if (!taken.insert(slots[i]->value).second) continue;
    const auto* s = proto::find_strip(strips, *slots[i]);
    if (s && s->is_ordinary()) out.emplace_back(s->id, s->fader_db);
  }
  return out;
}

namespace {

constexpr auto kDoneShows = std::chrono::milliseconds(550);

}  // namespace

void show_done(const JustDone& done, std::vector<Place> places, std::string_view text) {
  const auto now = task::loop().now();
  done.mark.set(DoneMark{std::move(places), text, now});
  // A timer of the UI loop, not of the component that set the mark, clears it unless a newer
  // mark took its place.
  task::loop().post_after(kDoneShows, [mark = done.mark, now] {
    const auto& shown = mark.peek();
    if (shown && shown->stamp == now) mark.set(std::nullopt);
  });
}

void show_done_on(const JustDone& done, rx::ReadSignal<std::optional<proto::MixerState>> state,
                  const std::vector<proto::StripId>& strips, std::string_view text) {
  std::vector<Place> places;
  if (const auto& s = state.peek()) {
    for (std::size_t l = 0; l < s->layers.size(); ++l) {
      const auto& slots = s->layers[l].slots;
      // Each layer is searched, so a strip on several layers is marked on each, but only among a
      // layer's first PAGE_SLOTS slots.
      for (std::size_t i = 0; i < PAGE_SLOTS && i < slots.size(); ++i)
        if (slots[i] && std::find(strips.begin(), strips.end(), *slots[i]) != strips.end())
          places.emplace_back(static_cast<std::uint16_t>(l), static_cast<std::uint8_t>(i));
    }
  }
  // With no match the list is empty, and setting it still replaces an earlier mark.
  show_done(done, std::move(places), text);
}

}  // namespace ui::app::console
