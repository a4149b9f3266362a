/*
 * Draws a browser over a flat list of entries, as a card on a backdrop or inline on a screen. The
 * caller's folder and pick signals are the shared state: a render shows the entries directly in
 * the folder, and clicks write the signals, which brings on the next render. If a list is named, a
 * task asks the engine for it again and again. A change of the visible pick also spawns a script
 * that scrolls its tile into view.
 */
#include <chrono>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/proto/records/chars.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::file_browser {

using namespace ui::vdom;
namespace btn = shared_ui::components::button;

// Direct children only, in the order of the list. The pointers lead into entries, so the vector
// has to outlive the result and stay unchanged meanwhile.
std::vector<const Entry*> visible_entries(const std::vector<Entry>& entries,
                                          std::string_view folder) {
  std::vector<const Entry*> out;
  for (const auto& e : entries)
    if (parent_of(e.path) == folder) out.push_back(&e);
  return out;
}

// The tile may not be on the page yet, so the script looks for it once a frame, up to 60 times; a
// missing list ends it at once. It scrolls no further than needed: a tile ending at 430 in a list
// ending at 400 moves it by 30, and one in full view by nothing. Both strings go through
// js_string, so quotes in them can't break the script.
std::string scroll_script(const std::string& list_id, const std::string& row) {
  return "const id = " + shared_ui::js_string(list_id) + ", sel = " + shared_ui::js_string(row) +
         "; let tries = 0; const step = () => { tries++; const list = document.getElementById(id);"
         " if (!list) return; const item = list.querySelector(sel);"
         " if (!item) { if (tries < 60) requestAnimationFrame(step); return; }"
         " const a = list.getBoundingClientRect(), b = item.getBoundingClientRect();"
         " let top = list.scrollTop;"
         " if (b.top < a.top) top -= a.top - b.top;"
         " else if (b.bottom > a.bottom) top += b.bottom - a.bottom; else return;"
         " list.scrollTo({top: Math.round(top), behavior: 'instant'}); };"
         " requestAnimationFrame(step);";
}

// The row is a CSS selector, looked up inside the list; the first match counts.
void scroll_to_pick(Root& root, const std::string& list_id, const std::string& row) {
  root.eval(scroll_script(list_id, row));
}

namespace {

// Asks at once and then every 3 seconds, with no end of its own, so it runs as long as its task
// does. The arguments are taken by value because the coroutine goes on after its caller has
// returned.
task::Task<void> poll(connection::Engine engine, proto::FileList list) {
  for (;;) {
    engine.send_with(proto::cmd::ListFiles{list}, true);
    co_await task::sleep(std::chrono::seconds(3));
  }
}
// Stands in for poll when there is no list, so use_task is called in every render and gets a task
// either way.
task::Task<void> nothing() {
  co_return;
}
// After the render that changed the visible pick has reached the page.
task::Task<void> scroll_later(Root* root, std::string list_id) {
  scroll_to_pick(*root, list_id, ".cv-strip-tile.selected");
  co_return;
}

VNode button(btn::default_buttonProps props) {
  return component(btn::default_button, std::move(props));
}

}  // namespace

VNode file_browser(const file_browserProps& p) {
  auto& engine = use_context<connection::Engine>();
  auto* root = &current_root();
  // Made once for each browser and kept across renders. The scroll script finds the list by this
  // id, so two browsers on one page mustn't share it.
  const std::string list_id =
      use_hook<std::string>([] { return fmt::format("cv-files-{}", NEXT_LIST.fetch_add(1)); });
  auto prompt = use_signal<std::optional<std::string>>(std::nullopt);
  // A prompt opened by a finger hides its box: the on-screen keyboard takes its place.
  auto touch = use_signal<bool>(false);
  // Called for an inline browser too, which doesn't use the result, so the hooks keep the same
  // order.
  const auto backdrop = widgets::use_backdrop_close(p.on_close);
  const auto list = p.list;
  use_task([engine, list] { return list ? poll(engine, *list) : nothing(); });

  const auto folder_sig = p.folder;
  const auto pick_sig = p.pick;
  const std::string folder = p.folder.get();
  const auto pick = p.pick.get();
  const auto shown = visible_entries(p.entries, folder);

  // Scroll when the visible pick changes.
  std::optional<std::string> visible;
  // A pick in another folder, or one no longer in the list, counts as not visible.
  for (const auto* e : shown)
    if (pick && e->path == *pick) visible = e->path;
  auto& last_visible =
      use_hook<std::optional<std::string>>([] { return std::optional<std::string>{}; });
  // Compared with the last render, so an unrelated render doesn't pull the list back after the
  // user has scrolled it. Going to another folder empties visible, and coming back to the pick
  // scrolls again. The last value is stored in a plain hook, as writing a signal here would bring
  // on another render.
  if (visible != last_visible) {
    last_visible = visible;
    if (visible) task::spawn(component_scope(), scroll_later(root, list_id));
  }

  // Makes the handler that opens a folder. It drops the pick, which belonged to the folder being
  // left.
  const auto go = [folder_sig, pick_sig](std::string to) {
    return [folder_sig, pick_sig, to](const Event&) {
      folder_sig.set(to);
      pick_sig.set(std::nullopt);
    };
  };

  auto path_row = el("div").cls("cv-strip-path");
  path_row.child(button({.icon = shared_ui::icons::FILE,
                         .toggled = folder.empty(),
                         .text = "The top folder",
                         .onclick = go("")}));
  // One button for each folder on the way down to the open one, leading back to it.
  for (const auto& [name, path] : crumbs(folder)) {
    path_row.child(el("span").cls("cv-strip-sep").child(text("\u203a")));
    path_row.child(button({.text = name, .onclick = go(path)}));
  }
  path_row.child(el("div").cls("fill"));
  path_row.add_children(p.extra);
  path_row.child(
      el("div")
          .cls("cv-strip-newfolder")
          .on("pointerdown", [touch](const Event& e) { touch.set(e.data.pointer_type != "mouse"); })
          .child(button({.text = "New folder",
                         .onclick = [prompt](const Event&) { prompt.set(std::string{}); }})));
  // Inline there is nothing to close, so the button is left out.
  if (!p.inline_) {
    auto close = p.on_close;
    path_row.child(button({.icon = shared_ui::icons::DELETE,
                           .hint = "Close",
                           .onclick = [close](const Event&) { close(); }}));
  }

  auto tiles = el("div").cls("cv-strip-tiles").attr("id", list_id);
  // An empty top folder is worded as having no entries yet, any other as an empty folder.
  if (shown.empty()) {
    tiles.child(el("span")
                    .cls("label placeholder cv-strip-empty")
                    .child(text(folder.empty() ? fmt::format("No {}s yet", p.noun)
                                               : std::string("This folder is empty"))));
  }
  for (const auto* e : shown) {
    const std::string path = e->path;
    const bool is_folder = e->folder;
    // Selected wins over off, so a picked entry that is off loses the off look; its second line
    // keeps the warning class.
    const std::string cls = pick && *pick == path ? "cv-strip-tile selected"
                            : e->off              ? "cv-strip-tile off"
                                                  : "cv-strip-tile";
    auto on_pick = p.on_pick;
    // The key starts with the folder flag, so a file and a folder with the same path don't share
    // one.
    auto tile =
        el("div")
            .cls(cls)
            .attr("data-press", "true")
            .with_key((is_folder ? "true" : "false") + path)
            .on("click",
                [pick_sig, on_pick, path, is_folder](const Event&) {
                  // A click on a folder just picks it; on_pick is called for files alone, after
                  // the pick is set.
                  pick_sig.set(path);
                  if (!is_folder) on_pick(path);
                })
            .child(el("div").cls("icon").child(
                el("img")
                    .attr("src", is_folder ? shared_ui::icons::FILE.url() : p.icon.url())
                    .attr("draggable", "false")))
            .child(el("span").cls("cv-strip-tile-name").child(text(std::string(name_of(path)))));
    if (e->sub)
      tile.child(el("span")
                     .cls(e->off ? "cv-strip-tile-sub warn" : "cv-strip-tile-sub")
                     .child(text(*e->sub)));
    if (is_folder) {
      // The clicks of a double click pick the folder first; opening it then clears that pick.
      tile.on("dblclick", go(path));
      // The click stops here. If it reached the tile, the tile's handler would pick the folder
      // again right after go had cleared the pick.
      tile.child(el("div")
                     .cls("cv-strip-chev cv-strip-enter")
                     .attr("data-press", "true")
                     .on("click", go(path), ListenOptions{.stop = true})
                     .child(text("\u203a")));
    }
    tiles.child(std::move(tile));
  }

  auto on_new_folder = p.on_new_folder;
  // Confirms the new folder prompt. If on_new_folder refuses, the prompt stays open with its text;
  // otherwise the browser goes into the new folder with nothing picked.
  auto create = [prompt, folder_sig, pick_sig, on_new_folder] {
    const auto typed = prompt.peek();
    if (!typed) return;
    // The parent is the folder open at the moment of confirming.
    const auto path = joined(folder_sig.peek(), proto::trim_white(*typed));
    if (!on_new_folder(path)) return;
    folder_sig.set(path);
    pick_sig.set(std::nullopt);
    prompt.set(std::nullopt);
  };

  auto body =
      el("div")
          .cls("cv-strip-browser")
          .child(std::move(path_row))
          .child(el("div")
                     .cls("cv-strip-panes")
                     .child(std::move(tiles))
                     .child(el("div").cls("cv-strip-side").add_children(p.children)))
          .child(component(name_prompt,
                           name_promptProps{.value = prompt,
                                            .title = folder.empty() ? std::string("New folder")
                                                                    : "New folder in " + folder,
                                            .ok_label = "Create",
                                            .hidden = touch.get(),
                                            .on_ok = create}));
  // Inline, on its screen, it is no card: its presses stop in it, and it takes them at once.
  if (p.inline_) {
    // Stops pointerdown and click from reaching handlers of the screen around it; the buttons and
    // tiles inside have had them by then.
    const ListenOptions stop{.stop = true};
    return el("div")
        .cls("cv-strip-inline")
        .child(std::move(body)
                   .on(
                       "pointerdown", [](const Event&) {}, stop)
                   .on(
                       "click", [](const Event&) {}, stop));
  }
  return backdrop.on(el("div").cls("cv-strip-modal").child(backdrop.card(std::move(body))));
}

}  // namespace ui::file_browser
