// The Save Session As dialog.
#include <utility>
#include <vector>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "shared-ui/src/icons.hpp"
#include "src/proto/records/chars.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/ui/top_bar/top_bar.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::top_bar {

using namespace ui::vdom;

// Trimming comes before the emptiness test, so a name of blanks alone counts as no name and "
// Friday " saves as "Friday". Only the name is trimmed; the folder goes to the join as it stands.
std::optional<std::string> save_path(std::string_view folder, std::string_view name) {
  const auto trimmed = proto::trim_white(name);
  if (trimmed.empty()) return std::nullopt;
  return file_browser::joined(folder, trimmed);
}

namespace {

// What the dialog reads of the mirror: the session list and the open session's path.
using Listing = std::pair<std::vector<proto::SessionEntry>, std::optional<std::string>>;

// Only a path that belongs to another listed session raises the question. Both routes hand `close`
// to save_as_path and nothing here closes the dialog itself, so any answer but Yes leaves it open
// with its folder and name as they were.
void save(const connection::Engine& engine, const alert::AlertStore& alerts,
          const rx::Signal<bool>& open, const std::string& folder, const std::string& name) {
  const auto path = save_path(folder, name);
  // Enter in the name field comes here too, and the Save button's disabled state does not hold it
  // back, so a blank name has to end here.
  if (!path) return;
  const auto& state = engine.state.peek();
  const auto current = sessions_screen::open_session(state).value_or("");
  bool confirm = false;
  // Without a mirrored state there is no list to compare with, and the save goes on without a
  // question.
  if (state)
    for (const auto& e : state->sessions)
      if (!e.folder && file_browser::same_path(e.path, *path)) {
        // With "Band/Friday" open, saving to "Band/Friday" again needs no question, while saving
        // to a listed "Band/Saturday" does. Folder entries are passed over, and the first match
        // settles it.
        confirm = !file_browser::same_path(*path, current);
        break;
      }
  const auto close = [open] { open.set(false); };
  if (!confirm) {
    (void)sessions_screen::save_as_path(engine, *path, close);
    return;
  }
  alert::Alert a;
  a.title = "Replace " + std::string(file_browser::name_of(*path)) + "?";
  a.yes = "Replace";
  a.content = "A session of that name is there already.";
  a.cancel = true;
  // The answer comes after this function has returned, so the callback holds its own copies of the
  // engine handle, the path and `close`.
  alerts.show(std::move(a), [engine, close, path = *path](alert::AlertResult r) {
    if (r == alert::AlertResult::Yes) (void)sessions_screen::save_as_path(engine, path, close);
  });
}

}  // namespace

VNode session_save_as(const session_save_asProps& p) {
  auto& engine = use_context<connection::Engine>();
  auto& alerts = use_context<alert::AlertStore>();
  // Peeked, not followed: it only seeds the folder and the name below, so a later change of the
  // open session does not overwrite what the user has typed.
  const auto at_mount = sessions_screen::open_session(engine.state.peek()).value_or("");
  auto folder = use_signal(std::string(file_browser::parent_of(at_mount)));
  auto pick = use_signal(std::optional<std::string>{});
  auto name = use_signal(std::string(file_browser::name_of(at_mount)));
  auto listing = use_memo([engine]() -> Listing {
    const auto* s = engine.keyed->rest();
    if (!s) return {};
    return {s->sessions, sessions_screen::open_session(engine.state.peek())};
  });
  const auto& [sessions, current] = listing.get();
  auto rows = sessions_screen::session_rows(sessions, current);
  const auto& picked = pick.get();
  const bool picked_folder = sessions_screen::folder_pick(sessions, picked);
  std::optional<std::string> refusal;
  // The slash keeps the match to whole folder names. With "Band/Friday" open, picking "Band" is
  // refused because "Band/" begins the open path, but picking "Ban" is not, since "Ban/" does not.
  if (picked && current && (*picked == *current || current->starts_with(*picked + "/")))
    refusal = "Not the open session or its folder";

  const auto open = p.open;
  const auto send = [engine](proto::Command c) { return engine.send_with(std::move(c), true); };
  const auto new_folder = [send](std::string path) {
    return send(proto::cmd::NewFolder{std::move(path)});
  };
  // Shared by Enter and the Save button. It holds the signals and peeks them when run, so it saves
  // the folder and name of that moment, not those of the render that built it.
  const auto run_save = [engine, alerts, open, folder, name] {
    save(engine, alerts, open, folder.peek(), name.peek());
  };
  // Read with get, so each edit renders the dialog again and the Save button's disabled state
  // follows the text.
  const auto typed = name.get();
  auto side = children_of(
      {el("div")
           .cls("cv-pick-field")
           .child(el("span").cls("cv-tile-caption").child(text("Name")))
           .child(component(shared_ui::components::text_input::text_input,
                            shared_ui::components::text_input::text_inputProps{
                                .value = typed,
                                .onchange = [name](std::string t) { name.set(std::move(t)); },
                                .placeholder = "Name",
                                .onenter = run_save})),
       component(file_browser::pick_actions,
                 file_browser::pick_actionsProps{
                     .pick = pick,
                     .folder = picked_folder,
                     .noun = "session",
                     .blocked = refusal,
                     .entries = rows,
                     .on_new_folder = new_folder,
                     .on_rename =
                         [send](std::string from, std::string to) {
                           return send(proto::cmd::RenameSession{std::move(from), std::move(to)});
                         },
                     .on_delete =
                         [send](std::string path) {
                           return send(proto::cmd::DeleteSession{std::move(path)});
                         }}),
       el("div")
           .cls("cv-session-actions")
           .child(component(shared_ui::components::button::default_button,
                            shared_ui::components::button::default_buttonProps{
                                .text = "Save",
                                .disabled = proto::trim_white(typed).empty(),
                                .class_ = "cv-strip-go",
                                .onclick = [run_save](const Event&) { run_save(); }}))});
  // `rows` is moved away here, so the side column, which takes a copy of it, must be built first.
  // Picking an entry puts its own name in the field; saving over that session then goes through
  // the question in save().
  return component(
      file_browser::file_browser,
      file_browser::file_browserProps{
          .inline_ = false,
          .list = proto::FileList::Sessions,
          .entries = std::move(rows),
          .folder = folder,
          .pick = pick,
          .noun = "session",
          .icon = shared_ui::icons::LIST,
          .on_pick =
              [name](std::string path) { name.set(std::string(file_browser::name_of(path))); },
          .on_new_folder = new_folder,
          .on_close = [open] { open.set(false); },
          .children = std::move(side)});
}

}  // namespace ui::top_bar
