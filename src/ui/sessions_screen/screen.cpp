// The Sessions page: the session files in the browser, the picked one's state and what
// loading it would do, and the buttons that open, save and partly recall sessions.
#include <charconv>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/recall/switch_verdict.hpp"
#include "src/proto/records/chars.hpp"
#include "src/ui/app/scenes/fades.hpp"
#include "src/ui/app/scenes/partial_open.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/scenes/scope.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/partial/partial.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/ui/sessions_screen/side.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::sessions_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// Builds the page from three signals (folder, pick and name), seeded from the open session at
// mount, and from two memos over the engine's state. A picked file that isn't open is peeked by an
// effect, and its answer reaches the side through the engine. Values derived for this render go
// into one SessionSide, which session_actions and scene_block turn into the side's buttons and
// scene block. The file browser shares the folder and pick signals, so a click on a tile changes
// what the side shows. Handlers hold the signals themselves and read them when clicked.
VNode sessions_screen() {
  auto& engine = use_context<connection::Engine>();
  auto& alerts = use_context<alert::AlertStore>();
  auto& save_as = use_context<app::stores::SaveAs>();
  auto& partial_open = use_context<app::scenes::PartialOpen>();
  const auto& scenes = use_context<app::scenes::Scenes>();
  // With "Shows/Sunday" open, the folder starts as "Shows", the pick as the whole path and the
  // name as "Sunday". While untitled, folder and name start empty and nothing is picked.
  const auto at_mount = open_session(engine);
  auto folder = use_signal(at_mount ? app::scenes::folder_of(*at_mount) : std::string());
  auto pick = use_signal(at_mount);
  auto name = use_signal(at_mount ? after_slash(*at_mount) : std::string());
  auto listing = use_memo([engine]() -> Listing {
    const auto* s = engine.keyed->rest();
    if (!s) return {};
    return {s->session, s->sessions};
  });
  // Describes the open session. scene_block reads this tuple by position, so the order (channel
  // count, recall summary, own fade, project fade) has to stay.
  auto scene_info = use_memo([engine]() -> std::optional<SceneInfo> {
    const auto* s = engine.keyed->shape();
    if (!s) return std::nullopt;
    return SceneInfo{channel_count(*s), recalls(*s), s->recall_fade, s->scene_fade};
  });
  // Waits until the pick is a listed file: a folder or a path not in the list yet is not asked
  // for. While untitled, `info.name` is empty and differs from any path, so a listed file that is
  // picked gets peeked too.
  use_effect([engine, pick, listing] {
    const auto& p = pick.get();
    const auto& [info, sessions] = listing.get();
    if (p && file_row(sessions, *p) && info.name != *p) (void)engine.peek(*p);
  });
  // Leaving the page closes the partial dialog with it.
  use_drop([open = partial_open.open] { open.set(std::nullopt); });

  const auto& [info, sessions] = listing.get();
  const auto& current = info.name;
  auto rows = session_rows(sessions, current);
  const auto picked = pick.get();
  const bool is_folder = folder_pick(sessions, picked);
  const bool pick_open = picked && current && *picked == *current;
  const auto typed = name.get();
  const auto trimmed = std::string(proto::trim_white(typed));
  // Set when the pick is the open session or a folder above it. With "Shows/Sunday" open, "Shows"
  // is blocked because the path starts with "Shows/"; the added slash keeps a folder called "Show"
  // from matching.
  std::optional<std::string> blocked;
  if (picked && current && (*current == *picked || current->starts_with(*picked + "/")))
    blocked = is_folder ? "Not the folder of the open session" : "Not the open session";

  const auto send = [engine](proto::Command c) { return engine.send_with(std::move(c), true); };
  const auto new_folder = [send](std::string path) {
    return send(proto::cmd::NewFolder{std::move(path)});
  };
  const auto set_name = [name](const std::string& path) { name.set(after_slash(path)); };

  auto side = std::vector<VNode>{};
  // The field shows the text untrimmed, so a space typed between words isn't swallowed. Enter runs
  // the same ask_save as the Save button but isn't disabled with it, so ask_save checks for a
  // blank name itself.
  side.push_back(
      el("div")
          .cls("cv-pick-field")
          .child(el("span").cls("cv-tile-caption").child(text("Name")))
          .child(
              component(shared_ui::components::text_input::text_input,
                        shared_ui::components::text_input::text_inputProps{
                            .value = typed,
                            .onchange = [name](std::string t) { name.set(std::move(t)); },
                            .placeholder = "Name",
                            .onenter = [engine, alerts, folder, pick,
                                        name] { ask_save(engine, alerts, folder, pick, name); }})));
  if (picked) {
    std::string status;
    if (is_folder)
      status = "Folder" + in_folder(*picked);
    else if (pick_open)
      status = info.dirty ? "Open \u00b7 unsaved changes" : "Open \u00b7 saved";
    else
      status = "Not open" + in_folder(*picked);
    side.push_back(el("span").cls("cv-session-status").child(text(std::move(status))));
  }

  // Both helpers take these parts before `rows` is moved into the browser's entries at the end;
  // keep them ahead of that move.
  const SessionSide parts{.engine = engine,
                          .alerts = alerts,
                          .save_as = save_as,
                          .partial_open = partial_open,
                          .scenes = scenes,
                          .folder = folder,
                          .pick = pick,
                          .name = name,
                          .scene_info = scene_info,
                          .picked = picked,
                          .trimmed = trimmed,
                          .blocked = blocked,
                          .rows = rows,
                          .new_folder = new_folder,
                          .is_folder = is_folder,
                          .pick_open = pick_open,
                          .dirty = info.dirty};
  side.push_back(session_actions(parts));

  if (auto block = scene_block(parts)) side.push_back(std::move(*block));

  // An open partial dialog becomes the first child. Its key joins mode and path, so switching
  // either one builds a new dialog instead of reusing the old one's state.
  auto screen = el("div").cls("cv-screen").attr("data-cv-view", "Sessions");
  if (const auto& open = partial_open.open.get())
    screen.child(component(partial::partial, partial::partialProps{.path = open->first,
                                                                   .open = partial_open.open,
                                                                   .mode = open->second})
                     .with_key(std::string(app::scenes::mode_name(open->second)) + open->first));
  screen.child(el("div")
                   .cls("cv-screen-head")
                   .child(el("span").cls("label cv-screen-title").child(text("Sessions"))));
  // on_pick puts the picked path's last part into the name field, so Save then aims at the picked
  // file. The page is shown inline, and closing the browser does nothing.
  screen.child(component(
      file_browser::file_browser,
      file_browser::file_browserProps{.inline_ = true,
                                      .list = proto::FileList::Sessions,
                                      .extra = children_of({session_button(
                                          "New session", "Start an empty session (Ctrl+N)", false,
                                          [engine, alerts, save_as = save_as.open, scenes] {
                                            replace_session(engine, alerts, save_as, scenes,
                                                            proto::cmd::NewSession{});
                                          })}),
                                      .entries = std::move(rows),
                                      .folder = folder,
                                      .pick = pick,
                                      .noun = "session",
                                      .icon = shared_ui::icons::LIST,
                                      .on_pick = [set_name](std::string path) { set_name(path); },
                                      .on_new_folder = new_folder,
                                      .on_close = [] {},
                                      .children = children_of(std::move(side))}));
  return screen;
}

}  // namespace ui::sessions_screen
