/*
 * Provides the buttons that rename, move or delete a picked entry, with the prompt and the popup
 * they open. Signals hold the state: a name or path in one shows its dialog, and clearing it
 * closes it. The work itself is done by the caller's callbacks, whose false return leaves the
 * dialog or the pick as it is. The prompt and the popup also put a weak close action into a slot
 * from the context, through which close_name_prompt and close_move_popup can shut them from
 * outside.
 */
#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/proto/records/chars.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::file_browser {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;
namespace ti = shared_ui::components::text_input;

namespace {
VNode button(btn::default_buttonProps props) {
  return component(btn::default_button, std::move(props));
}
}  // namespace

// Shows while value holds a string and draws a placeholder otherwise. The text typed lives in that
// signal, so on_ok reads it there; on_ok must also clear it, as confirming doesn't close the
// prompt by itself.
VNode name_prompt(const name_promptProps& p) {
  const auto value = p.value;
  // Held in the window's slot while the prompt shows (a prompt outside a window has none).
  const auto* shown = try_use_context<OpenPrompt>();
  // This component owns the close action and the slot gets a weak reference to it, so a slot that
  // outlives the prompt can't call into it.
  const auto& held = use_hook<std::shared_ptr<std::function<void()>>>([&] {
    return std::make_shared<std::function<void()>>([value] { value.set(std::nullopt); });
  });
  // Clears the slot just if it still holds this prompt's action, as another prompt may have taken
  // it since.
  use_drop([slot = shown ? std::optional(shown->open) : std::nullopt, mine = WeakAction(held)] {
    if (slot && slot->peek() == mine) slot->set(std::nullopt);
  });
  // Held to the rule of what opens over its opener; it keeps what was typed, so nothing beside it
  // closes it.
  const auto backdrop = widgets::use_backdrop();
  // Each render brings the slot in line with value. The slot is read with peek, so writing it here
  // doesn't make this component depend on it.
  const auto& now = value.get();
  if (shown) {
    const WeakAction mine(held);
    const auto& in = shown->open.peek();
    if (now && in != mine) shown->open.set(mine);
    if (!now && in == mine) shown->open.set(std::nullopt);
  }
  // Comes after the hooks, which have to run in the same order in every render, shown or not.
  if (!now) return placeholder();
  auto ok = p.on_ok;
  const auto cancel = [value] { value.set(std::nullopt); };
  auto box =
      el("div")
          .cls("cv-strip-prompt-box")
          .child(el("div").cls("cv-strip-title").child(text(p.title)))
          .child(component(
              ti::text_input,
              ti::text_inputProps{.value = *now,
                                  .onchange = [value](std::string t) { value.set(std::move(t)); },
                                  .placeholder = p.title,
                                  .autofocus = true,
                                  .onenter = [ok] { ok(); },
                                  .onescape = cancel}))
          .child(el("div")
                     .cls("cv-strip-pick-row")
                     .child(button(
                         {.text = "Cancel", .onclick = [cancel](const Event&) { cancel(); }}))
                     .child(button({.text = p.ok_label, .onclick = [ok](const Event&) { ok(); }})));
  // A press on it or beside it (a double click's second half on what opened it) leaves its field
  // the focus, so what is typed next goes in: the window's blur of a field on a press elsewhere
  // spares it, and a press beside it does nothing by default either. One in it does its own.
  const auto none = [](const Event&) {};
  return backdrop.on(
      el("div")
          .cls(p.hidden ? "cv-strip-prompt hidden" : "cv-strip-prompt")
          .attr("data-keep-focus", "")
          .on("mousedown", none, {.prevent = true})
          .child(backdrop.card(std::move(box).on("mousedown", none, {.stop = true}))));
}

// The lock keeps the function alive while it runs, even if the call leads to its owner being
// dropped. False means the owner had already gone and nothing was closed.
bool WeakAction::operator()() const {
  const auto fn = fn_.lock();
  if (!fn) return false;
  (*fn)();
  return true;
}

// True if there was an open popup and its action ran. The action is copied out of the slot first,
// since closing may clear the slot during the call.
bool close_move_popup(const MovePopup& popup) {
  const auto open = popup.open.peek();
  return open && (*open)();
}

bool close_name_prompt(const OpenPrompt& prompt) {
  const auto open = prompt.open.peek();
  return open && (*open)();
}

// A folder can't go into itself or anything below it. The slash in the prefix matters: moving
// "a/b" rules out "a/b/c" but keeps "a/bc". The folder the entry is in now stays in the list;
// move_popup disables its button for that one.
std::vector<Entry> move_targets(const std::vector<Entry>& entries, std::string_view path) {
  std::vector<Entry> out;
  const std::string below = std::string(path) + "/";
  for (const auto& e : entries)
    if (e.folder && e.path != path && !e.path.starts_with(below)) out.push_back(e);
  return out;
}

// A file browser over the folders alone, with a button that moves the entry to the target. It
// needs a MovePopup in the context, where name_prompt can do without its slot.
VNode move_popup(const move_popupProps& p) {
  const auto& shown = use_context<MovePopup>();
  // Opens at the folder that holds the entry. Both signals are handed to the browser below, so
  // walking about in it re-renders this button.
  auto folder = use_signal(std::string(parent_of(p.path)));
  auto pick = use_signal<std::optional<std::string>>(std::nullopt);
  auto close = p.on_close;
  const auto& held = use_hook<std::shared_ptr<std::function<void()>>>(
      [&] { return std::make_shared<std::function<void()>>([close] { close(); }); });
  // Run once, at the first render, to register the popup; the value it returns isn't used.
  use_hook<bool>([&] {
    shown.open.set(WeakAction(held));
    return true;
  });
  use_drop([open = shown.open, mine = WeakAction(held)] {
    if (open.peek() == mine) open.set(std::nullopt);
  });

  // A picked folder is the target, otherwise the open one: with "sets" open and "sets/old" picked
  // the entry goes to "sets/old", and with no pick to "sets".
  const std::string target = pick.get() ? *pick.get() : folder.get();
  const bool there = target == parent_of(p.path);
  const std::string to = joined(target, name_of(p.path));
  auto on_move = p.on_move;
  auto go = button({.text = target.empty() ? std::string("Move to the top")
                                           : "Move to " + std::string(name_of(target)),
                    .hint = there ? "It's in this folder already" : "",
                    .disabled = there,
                    .class_ = "cv-strip-go",
                    .onclick = [on_move, close, to](const Event&) {
                      // A refused move leaves the popup open for another choice.
                      if (on_move(to)) close();
                    }});
  return component(
      file_browser,
      file_browserProps{
          .inline_ = false,
          .extra = children_of(
              {el("div").cls("cv-strip-title").child(text("Move " + std::string(name_of(p.path)))),
               std::move(go)}),
          .entries = move_targets(p.entries, p.path),
          .folder = folder,
          .pick = pick,
          .noun = "folder",
          .icon = shared_ui::icons::FILE,
          .on_new_folder = p.on_new_folder,
          .on_close = p.on_close});
}

// Finds entries at any depth below the path. The slash keeps "ab/x" from counting as contents of
// "a".
bool has_contents(const std::vector<Entry>& entries, std::string_view path) {
  const std::string below = std::string(path) + "/";
  for (const auto& e : entries)
    if (e.path.starts_with(below)) return true;
  return false;
}

// The signals here decide what is open: rename holds the prompt's text and moving the path for the
// popup. Handlers read the pick with peek when they run, so they act on the pick of that moment.
VNode pick_actions(const pick_actionsProps& p) {
  auto& engine = use_context<connection::Engine>();
  auto rename = use_signal<std::optional<std::string>>(std::nullopt);
  auto moving = use_signal<std::optional<std::string>>(std::nullopt);
  auto touch = use_signal<bool>(false);
  const auto pick_sig = p.pick;
  const auto picked = p.pick.get();
  const std::string kind = p.folder ? std::string("folder") : p.noun;
  const bool full = p.folder && picked && has_contents(p.entries, *picked);
  // The first reason that applies wins: the caller's own block, then a folder with contents, then
  // the plain description.
  const std::string delete_hint = p.blocked  ? *p.blocked
                                  : full     ? std::string("Only an empty folder can be deleted")
                                  : p.folder ? std::string("Delete the picked folder")
                                             : "Delete the picked " + p.noun;

  auto on_rename = p.on_rename;
  // Confirms the rename prompt. The typed name is trimmed; an empty or unchanged one closes the
  // prompt without calling on_rename. If the rename is refused, the prompt stays with its text.
  auto renamed = [rename, pick_sig, on_rename] {
    const auto from = pick_sig.peek();
    const auto typed = rename.peek();
    if (!from || !typed) return;
    const auto name = proto::trim_white(*typed);
    if (!name.empty() && name != name_of(*from)) {
      const auto to = normal_path(joined(parent_of(*from), name));
      if (!on_rename(*from, to)) return;
      // The pick follows the entry to its new path; the old one no longer names it.
      pick_sig.set(to);
    }
    rename.set(std::nullopt);
  };

  auto out = el("div").cls("cv-pick-actions");
  // The wrapper sees the pointerdown before the button's click, so touch is already set when the
  // prompt opens and decides whether its box is hidden.
  out.child(
      el("div")
          .cls("cv-session-touch")
          .on("pointerdown", [touch](const Event& e) { touch.set(e.data.pointer_type != "mouse"); })
          .child(button({.text = "Rename",
                         .hint = "Rename the picked " + kind,
                         .disabled = !picked,
                         .onclick = [rename, pick_sig](const Event&) {
                           // The prompt starts with the present name, without its folder.
                           if (const auto& now = pick_sig.peek())
                             rename.set(std::string(name_of(*now)));
                         }})));
  out.child(button({.text = "Move\u2026",
                    .hint = fmt::format("Move the picked {} to another folder", kind),
                    .disabled = !picked,
                    .onclick = [moving, pick_sig](const Event&) { moving.set(pick_sig.peek()); }}));
  // The popup works on the path picked when Move was clicked, even if the pick changes while it is
  // open.
  if (const auto& from = moving.get()) {
    const std::string path = *from;
    out.child(
        component(move_popup, move_popupProps{.path = path,
                                              .entries = p.entries,
                                              .on_new_folder = p.on_new_folder,
                                              .on_move =
                                                  [on_rename, pick_sig, path](std::string to) {
                                                    // A move is a rename to another folder. On success
                                                    // the pick is cleared, and the true return lets
                                                    // move_popup close itself.
                                                    if (!on_rename(path, normal_path(to)))
                                                      return false;
                                                    pick_sig.set(std::nullopt);
                                                    return true;
                                                  },
                                              .on_close = [moving] { moving.set(std::nullopt); }}));
  }
  const auto alerts = engine.alerts;
  const std::string noun = p.noun;
  const bool folder = p.folder;
  auto on_delete = p.on_delete;
  // Disabled without a pick, when the caller blocks it, or for a folder that has contents.
  out.child(button({.text = "Delete",
                    .hint = delete_hint,
                    .disabled = !picked || p.blocked || full,
                    .onclick = [alerts, pick_sig, noun, folder, on_delete](const Event&) {
                      const auto now = pick_sig.peek();
                      if (!now) return;
                      // Taken before the question is asked, so what is deleted is the entry the
                      // question named, whatever is picked by the time it is answered.
                      const std::string path = *now;
                      alert::ask(alerts, fmt::format("Delete {}?", name_of(path)),
                                 folder ? std::string("The empty folder goes.")
                                        : fmt::format("The {} goes for good.", noun),
                                 "Delete", [pick_sig, on_delete, path] {
                                   // A failed delete keeps the pick.
                                   if (on_delete(path)) pick_sig.set(std::nullopt);
                                 });
                    }}));
  // Stays mounted the whole time; rename being empty is what hides it.
  out.child(component(
      name_prompt,
      name_promptProps{.value = rename,
                       .title = picked ? "Rename " + std::string(name_of(*picked)) : "Rename",
                       .ok_label = "Rename",
                       .hidden = touch.get(),
                       .on_ok = renamed}));
  return out;
}

}  // namespace ui::file_browser
