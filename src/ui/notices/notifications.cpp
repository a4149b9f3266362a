/*
 * Shows the engine's notices as a bell with an unseen count, a popup list and a short toast, and
 * gives a notice buttons that carry out what it offers. Two effects follow the notice store: one
 * toasts the newest entry, the other moves the seen marks while the list is open. Notices are told
 * apart by their rising seq, so the marks are plain numbers. An offer is worked out against the
 * mixer state by offer_of, and its buttons send commands to the engine.
 */
#include "src/ui/notices/notifications.hpp"

#include <cmath>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/popup_button/popup_button.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/recall/quick_fix.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/connection/offers.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::notices {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// Relies on the list being in seq order with the latest at the back. An empty list gives 0, which
// is below any notice counted from 1.
std::uint64_t newest(const std::vector<Notice>& list) {
  return list.empty() ? 0 : list.back().seq;
}

const char* level_class(const Notice& n) {
  return n.level == kInfo ? "notification-info" : "notification-warning";
}

bool has_offer(const Notice& n) {
  return !n.raise.empty() || n.then.has_value();
}

VNode offer_of_notice(const Notice& n) {
  if (!has_offer(n)) return placeholder();
  return component(raise_offer, raise_offerProps{n.raise, n.then});
}

// Clears the toast only if no later one has replaced it. If a second toast comes after 2 s, the
// first task wakes at 4 s, finds generation 2 instead of its own 1 and leaves the second its full
// time. The signals are taken by value because the coroutine outlives the effect that starts it.
task::Task<void> end_toast(rx::Signal<std::optional<Notice>> toast,
                           rx::Signal<std::uint64_t> generation, std::uint64_t g) {
  co_await task::sleep(kToastFor);
  if (generation.peek() == g) toast.set(std::nullopt);
}

}  // namespace

VNode notifications() {
  auto& notices = use_context<Notices>();
  auto& menus = use_context<app::stores::TopMenus>();
  rx::Scope* scope = &component_scope();
  // Notices already in the store at mount count as toasted and seen, so they raise neither a toast
  // nor the badge. Peeking avoids a subscription for a value that serves only as a starting point.
  const std::uint64_t at_start = newest(notices.list().peek());
  auto toast = use_signal(std::optional<Notice>{});
  auto toast_generation = use_signal(std::uint64_t{0});
  auto toasted = use_signal(at_start);
  auto seen = use_signal(at_start);
  auto opened_from = use_signal(at_start);

  // The toast: only the newest, and only once.
  use_effect([notices, toast, toast_generation, toasted, scope] {
    const auto& list = notices.list().get();
    // toasted is peeked because this effect also sets it; a tracked read would make the effect
    // trigger itself. The empty test also covers Clear, after which there is no back() to read.
    if (list.empty() || list.back().seq <= toasted.peek()) return;
    toasted.set(list.back().seq);
    toast.set(list.back());
    const std::uint64_t g = toast_generation.peek() + 1;
    toast_generation.set(g);
    task::spawn(*scope, end_toast(toast, toast_generation, g));
  });
  // Opening marks what came since the last opening; while open, what comes takes the mark.
  use_effect([notices, menus, seen, opened_from] {
    // While the menu is closed this returns before reading the list, so arriving notices stay
    // unseen and count towards the badge.
    if (!menus.notices.get()) return;
    const std::uint64_t to = newest(notices.list().get());
    // The old mark must be saved before seen moves on. With seen at 5 and the newest at 8, opening
    // gives opened_from 5 and seen 8: rows 6 to 8 are marked and the badge goes. If 9 then
    // arrives, opened_from becomes 8 and only row 9 is marked.
    opened_from.set(seen.peek());
    seen.set(to);
  });

  const auto& list = notices.list().get();
  const std::uint64_t seen_now = seen.get();
  const std::uint64_t from = opened_from.get();
  std::size_t unseen = 0;
  for (const auto& n : list) unseen += n.seq > seen_now;

  auto box = el("div").cls("cv-notices");
  if (list.empty()) {
    box.child(el("div").cls("cv-notices-empty").child(text("No notifications")));
  } else {
    box.child(el("div")
                  .cls("cv-notices-head")
                  .child(el("span").cls("cv-notices-title").child(text("Notifications")))
                  .child(component(default_button,
                                   default_buttonProps{.text = "Clear",
                                                       .onclick = [notices, menus](const Event&) {
                                                         notices.clear();
                                                         menus.notices.set(false);
                                                       }})));
    auto rows = el("div").cls("cv-notices-list");
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const std::string cls = std::string("notification-row cv-notice ") + level_class(*it) + " " +
                              (it->seq > from ? "notification-unseen" : "");
      // Keyed by seq, so a new row at the top does not make the older rows take over each other's
      // elements.
      rows.child(el("div")
                     .with_key(std::to_string(it->seq))
                     .cls(cls)
                     .child(el("span").cls("cv-notice-time").child(text(time_text(*it))))
                     .child(el("span").cls("cv-notice-text").child(text(it->text)))
                     .child(offer_of_notice(*it)));
    }
    box.child(std::move(rows));
  }

  // The badge keeps its slot: the popup button after it must not move (it would mount anew).
  auto bell = el("div").cls("notification-bell");
  bell.child(unseen > 0 ? el("span").cls("notification-badge").child(text(std::to_string(unseen)))
                        : placeholder());
  bell.child(component(shared_ui::components::popup_button::popup_button,
                       shared_ui::components::popup_button::popup_buttonProps{
                           .text = "Notifications",
                           .open = menus.notices,
                           .children = children_of({std::move(box)}),
                           .icon = shared_ui::icons::NOTIFICATIONS}));
  std::vector<VNode> roots;
  roots.push_back(std::move(bell));
  // The seq key makes a new toast a new element instead of a changed text in the old one. The
  // placeholder keeps the second root in place when there is no toast.
  if (const auto& t = toast.get())
    roots.push_back(el("div")
                        .with_key(std::to_string(t->seq))
                        .cls(std::string("notification-toast ") + level_class(*t))
                        .child(el("div").cls("label").child(text(t->text)))
                        .child(offer_of_notice(*t)));
  else
    roots.push_back(placeholder());
  return fragment(std::move(roots));
}

// Works out what is still worth offering, so a button goes once its change has been made by other
// means. Without a state there is nothing to compare with, and so no offer.
std::optional<RaiseOffer> offer_of(const raise_offerProps& p, const proto::MixerState* state) {
  if (!state) return std::nullopt;
  RaiseOffer out;
  if (p.then) {
    out.links = proto::links_asked(state->links, p.then->link, p.then->leeway, p.then->auto_);
    // No such link, or the change is already in force: nothing is left to offer.
    if (!out.links || *out.links == state->links) return std::nullopt;
  }
  proto::RaiseList kept;
  // Keeps a raise only while it is above the group's present budget: 8 ms against a budget of 10,
  // or of 8, is dropped. NaN is tested by name, to state that it never counts as a raise.
  for (const auto& [group, ms] : p.raise)
    if (!std::isnan(ms) && ms > proto::group_budget_ms(*state, group)) kept.emplace_back(group, ms);
  if (!kept.empty())
    out.raise =
        std::pair{proto::raise_label(state->groups, kept), Raises(kept.begin(), kept.end())};
  if (p.then && p.then->late) {
    const auto& [ids, late] = *p.then->late;
    std::string names;
    // Strips no longer in the state are left out of the label, but their ids stay in the offer;
    // the click handler looks each one up again.
    for (const auto id : ids)
      if (const proto::Strip* s = mirror::strip(*state, id)) {
        if (!names.empty()) names += ", ";
        names += s->name;
      }
    std::string label;
    if (const auto* ms = std::get_if<proto::late::Ms>(&late))
      label = "Run " + names + " " + connection::ms_text(ms->ms) + " ms late";
    else
      label = "Run " + names + " late";
    out.late = std::tuple{std::move(label), ids, late};
  }
  // A link change alone makes no offer, as it has no button of its own and only goes along with a
  // raise or a late setting.
  if (!out.raise && !out.late) return std::nullopt;
  return out;
}

VNode raise_offer(const raise_offerProps& p) {
  auto& engine = use_context<connection::Engine>();
  // Copied because the memo's function outlives this call, while p is only a reference.
  const auto props = p;
  auto memo = use_memo([engine, props]() -> std::optional<RaiseOffer> {
    const auto* s = engine.keyed->shape();
    return offer_of(props, s);
  });
  const auto& offer = memo.get();
  if (!offer) return placeholder();
  auto row = el("div").cls("horizontal cv-notice-offer");
  if (offer->raise) {
    // The handler needs its own copies: offer refers to the memo's value, which may have changed
    // by the time of the click.
    const auto kept = proto::RaiseList(offer->raise->second.begin(), offer->raise->second.end());
    const auto links = offer->links;
    row.child(
        component(default_button,
                  default_buttonProps{
                      .text = offer->raise->first, .onclick = [engine, kept, links](const Event&) {
                        // Tested once more against the budgets at this moment.
                        auto cmds = engine.raise_now(kept);
                        // The link change is sent even if no raise is left to make. Without one,
                        // the last raise takes the place of the final command that send_after asks
                        // for, and an empty list sends nothing.
                        if (links) {
                          (void)engine.send_after(std::move(cmds), proto::cmd::SetLinks{*links});
                        } else if (!cmds.empty()) {
                          auto last = std::move(cmds.back());
                          cmds.pop_back();
                          (void)engine.send_after(std::move(cmds), std::move(last));
                        }
                      }}));
  } else {
    // Holds the raise button's slot, so the late button stays the second child.
    row.child(placeholder());
  }
  // offer_of sets late only after links, so the second test merely guards the dereference below.
  if (offer->late && offer->links) {
    const auto& [label, ids, late] = *offer->late;
    row.child(component(
        default_button,
        default_buttonProps{
            .text = label,
            .onclick = [engine, ids = ids, late = late, links = *offer->links](const Event&) {
              // Read at the click, not at render: SetStrip carries a whole strip, so an older copy
              // would undo edits made in between. Only late is changed on the fresh copy.
              const auto& s = engine.state.peek();
              if (!s) return;
              std::vector<proto::Command> cmds;
              for (const auto id : ids)
                if (const proto::Strip* strip = mirror::strip(*s, id)) {
                  auto copy = *strip;
                  copy.late = late;
                  cmds.push_back(proto::cmd::SetStrip{std::move(copy)});
                }
              (void)engine.send_after(std::move(cmds), proto::cmd::SetLinks{links});
            }}));
  } else {
    row.child(placeholder());
  }
  return row;
}

}  // namespace ui::notices
