// The Sessions page's side: the actions on the picked session and its block as a scene, with
// the helpers the page and they share.
#include "src/ui/sessions_screen/side.hpp"

#include <charconv>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/recall/switch_verdict.hpp"
#include "src/proto/records/chars.hpp"
#include "src/ui/app/scenes/fades.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/scenes/scope.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/partial/partial.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"

namespace ui::sessions_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

using Listing = std::pair<proto::SessionInfo, std::vector<proto::SessionEntry>>;
// Channel count, recall summary, recall fade, scene fade.
std::size_t channel_count(const proto::MixerState& s) {
  // Counts strips that are no send, no editor and no group. A send, a group and one plain strip
  // give 1. `edits` is tested for being set, so a strip editing index 0 is left out too.
  std::size_t n = 0;
  for (const auto& strip : s.strips)
    if (!strip.send_of && !strip.edits && !strip.group) ++n;
  return n;
}

std::string in_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  return " \u00b7 in " + path.substr(0, slash);
}

std::string after_slash(const std::string& path) {
  // "Shows/Sunday" gives "Sunday"; a path without a slash comes back whole, and one ending in a
  // slash gives an empty text.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool file_row(const std::vector<proto::SessionEntry>& sessions, const std::string& path) {
  // The comparison is exact, and a folder row with the same path does not count.
  for (const auto& e : sessions)
    if (!e.folder && e.path == path) return true;
  return false;
}

// The fade a picked value names: decimal milliseconds, "+" allowed; anything else is the
// project's.
std::optional<std::uint32_t> fade_value(std::string_view v) {
  // from_chars takes no leading plus, so one is removed first: "+500" reads as 500, while "++500"
  // still fails.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  // The whole text has to be a number. "p" and "12x" give no fade, and so does 4294967296, which
  // is one more than 32 bits hold.
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) return std::nullopt;
  return ms;
}

// Picks one of three questions from the folder and name as they are now: save the open session,
// replace a listed file, or save under a new name. Nothing is sent until the question is
// confirmed.
void ask_save(const connection::Engine& engine, const alert::AlertStore& alerts,
              const rx::Signal<std::string>& folder,
              const rx::Signal<std::optional<std::string>>& pick,
              const rx::Signal<std::string>& name) {
  // Enter in the name field gets here even when the Save button is disabled, so a name of spaces
  // has to stop here.
  const auto trimmed = std::string(proto::trim_white(name.peek()));
  if (trimmed.empty()) return;
  const auto path = file_browser::joined(folder.peek(), trimmed);
  const auto current = open_session(engine);
  // The path of the open session takes the plain SaveSession. This check comes before the search
  // for listed files, where the open session's own row would lead to the "Replace" question.
  if (current && file_browser::same_path(*current, path)) {
    const auto open = *current;
    confirm(alerts, fmt::format("Save {}?", after_slash(open)), "It replaces the session's file.",
            "Save", [engine, pick, open] {
              // The pick moves only if the command was accepted; otherwise the selection stays as
              // it was.
              if (engine.send_with(proto::cmd::SaveSession{}, true)) pick.set(open);
            });
    return;
  }
  // `target` is what gets picked afterwards: the form session_path returns, or the joined path
  // when it returns none. The command itself is given `path`.
  const auto checked = proto::session_path(path);
  const std::string target = checked ? *checked : path;
  // A folder of the same name is no reason to ask about replacing. Without a state there is no
  // list to search, and the "Save as" question is asked.
  bool replaces = false;
  if (const auto& s = engine.state.peek())
    for (const auto& e : s->sessions)
      if (!e.folder && file_browser::same_path(e.path, path)) replaces = true;
  // Handed to save_as_path, which runs it once the command was queued, so a save that wasn't
  // queued leaves the pick alone.
  const auto after = [pick, target] { pick.set(target); };
  const auto run = [engine, path, after] { (void)save_as_path(engine, path, after); };
  if (replaces) {
    confirm(alerts, fmt::format("Replace {}?", after_slash(path)),
            "A session of that name is there already.", "Replace", run);
  } else {
    // "Shows/Tuesday" asks with "In Shows."; "Later" has no folder and asks with "In the top
    // folder."
    const auto where = app::scenes::folder_of(path);
    confirm(alerts, fmt::format("Save as {}?", after_slash(path)),
            where.empty() ? std::string("In the top folder.") : fmt::format("In {}.", where),
            "Save", run);
  }
}

// Where Save partial writes: the typed path, or the listed file it names.
std::string partial_target(const std::vector<proto::SessionEntry>& sessions,
                           const std::string& folder, const std::string& trimmed) {
  // A match returns the path as listed, so the dialog opens on the existing file and can read it.
  // For a new name it is the checked path, or the joined one if the check gives none.
  const auto path = file_browser::joined(folder, trimmed);
  for (const auto& e : sessions)
    if (!e.folder && file_browser::same_path(e.path, path)) return e.path;
  const auto checked = proto::session_path(path);
  return checked ? *checked : path;
}

// Wraps a plain callback for the button, which passes an event that the callers here have no use
// for.
VNode session_button(std::string text, std::string hint, bool disabled, std::function<void()> click,
                     std::string cls, bool fill) {
  return component(default_button,
                   default_buttonProps{.text = std::move(text),
                                       .hint = std::move(hint),
                                       .fill = fill,
                                       .disabled = disabled,
                                       .class_ = std::move(cls),
                                       .onclick = [click](const Event&) { click(); }});
}

// Builds the row of actions. Whether a button is disabled is settled at render, but the handlers
// peek the signals on click and so act on the current pick, folder and name. They capture by value
// because the references taken here go no further than this call, while the handlers run later.
VNode session_actions(const SessionSide& s) {
  const auto& engine = s.engine;
  const auto& alerts = s.alerts;
  const auto& save_as = s.save_as;
  const auto& partial_open = s.partial_open;
  const auto& scenes = s.scenes;
  const auto folder = s.folder;
  const auto pick = s.pick;
  const auto name = s.name;
  const auto& picked = s.picked;
  const bool is_folder = s.is_folder;
  const bool pick_open = s.pick_open;
  const bool dirty = s.dirty;
  const auto& trimmed = s.trimmed;
  const auto send = [engine](proto::Command c) { return engine.send_with(std::move(c), true); };
  const auto set_name = [name](const std::string& path) { name.set(after_slash(path)); };
  const auto& new_folder = s.new_folder;
  const auto& blocked = s.blocked;
  const auto& rows = s.rows;
  auto actions = el("div").cls("cv-session-actions");
  // Load is off without a pick, for a folder, and for the open session while it is saved. With
  // unsaved changes the open session can be loaded again.
  actions.child(session_button(
      "Load", pick_open && !dirty ? "It's open" : "Open the picked session",
      !picked || is_folder || (pick_open && !dirty),
      [engine, alerts, save_as = save_as.open, scenes, pick] {
        const auto p = pick.peek();
        if (!p) return;
        const auto& state = engine.state.peek();
        // Unsaved changes are looked up at the click, since they may have come after the render.
        // replace_session then asks its own question; a saved session gets the plain "Load ...?"
        // here, so the two questions don't stack up.
        if (state && state->session.dirty)
          return replace_session(engine, alerts, save_as, scenes, proto::cmd::OpenSession{*p});
        confirm(alerts, fmt::format("Load {}?", after_slash(*p)), load_line(engine, *p), "Load",
                [engine, scenes, path = *p] {
                  (void)open_now(engine, scenes, proto::cmd::OpenSession{path});
                });
      },
      "cv-strip-go", false));
  // Unlike Load, this stays enabled for the open session, saved or not.
  actions.child(session_button("Load partial",
                               "Picked channels and parts of the picked session, no mute",
                               !picked || is_folder, [partial_open, pick] {
                                 if (const auto p = pick.peek())
                                   partial_open.open.set(std::pair{*p, app::scenes::Mode::Load});
                               }));
  actions.child(session_button(
      "Save", "Save under the name above, in the folder shown", trimmed.empty(),
      [engine, alerts, folder, pick, name] { ask_save(engine, alerts, folder, pick, name); }));
  actions.child(session_button(
      "Save partial", "Picked channels and parts into the file named above, in the folder shown",
      trimmed.empty(), [engine, partial_open, folder, name] {
        const auto t = std::string(proto::trim_white(name.peek()));
        if (t.empty()) return;
        // Without a state the search runs over an empty list, and the dialog gets the path made
        // from the folder and the typed name.
        const auto& state = engine.state.peek();
        const auto path = partial_target(
            state ? state->sessions : std::vector<proto::SessionEntry>{}, folder.peek(), t);
        partial_open.open.set(std::pair{path, app::scenes::Mode::Save});
      }));
  actions.child(
      component(file_browser::pick_actions,
                file_browser::pick_actionsProps{
                    .pick = pick,
                    .folder = is_folder,
                    .noun = "session",
                    .blocked = blocked,
                    .entries = rows,
                    .on_new_folder = new_folder,
                    .on_rename =
                        [send, set_name, was_folder = is_folder](std::string from, std::string to) {
                          // `to` is moved into the command, so the copy is what set_name can still
                          // use afterwards.
                          const auto to_path = to;
                          if (!send(proto::cmd::RenameSession{std::move(from), std::move(to)}))
                            return false;
                          // Renaming a folder leaves the name field alone, since it holds the name
                          // of a session to save. A refused command returns before this and
                          // changes nothing either.
                          if (!was_folder) set_name(to_path);
                          return true;
                        },
                    .on_delete =
                        [send](std::string path) {
                          return send(proto::cmd::DeleteSession{std::move(path)});
                        }}));
  return actions;
}

// Describes the pick as a scene from one of two sources: the live state for the open session, the
// peeked copy for another file. Returns none for a folder, without a pick, and while the file has
// not been read or could not be.
std::optional<VNode> scene_block(const SessionSide& s) {
  const auto& engine = s.engine;
  const auto& partial_open = s.partial_open;
  const auto& picked = s.picked;
  const bool is_folder = s.is_folder;
  const bool pick_open = s.pick_open;
  const auto& scene_info = s.scene_info;
  std::optional<std::tuple<std::size_t, std::string, std::optional<std::uint32_t>>> block;
  std::string verdict;
  if (picked && !is_folder) {
    if (pick_open) {
      if (const auto& si = scene_info.get())
        block = std::tuple{std::get<0>(*si), std::get<1>(*si), std::get<2>(*si)};
    } else if (const auto peek = engine.peeked(*picked)) {
      // get_if yields null when the answer holds something other than a state, such as a failed
      // read; the second test covers an empty pointer.
      if (const auto* file = std::get_if<std::shared_ptr<const proto::MixerState>>(&*peek);
          file && *file) {
        block = std::tuple{channel_count(**file), recalls(**file), (*file)->recall_fade};
        // The verdict compares the file with the live state, so it stays empty until there is one,
        // and the "Load:" line is then left out.
        if (const auto* live = engine.keyed->shape())
          verdict = proto::switch_verdict(*live, **file);
      }
    }
  }
  if (!block) return std::nullopt;
  {
    const auto& [count, summary, fade] = *block;
    const auto& si = scene_info.get();
    // The project's fade belongs to the live state even when the block describes a closed file. It
    // counts as 0 while no live state is there.
    const std::uint32_t project = si ? std::get<3>(*si) : 0;
    auto info_block = el("div").cls("cv-session-info");
    info_block.child(el("span").cls("cv-tile-caption").child(text("As a scene")));
    info_block.child(el("span")
                         .cls("cv-session-status")
                         .child(text(fmt::format("{} channel{} \u00b7 recalls {}", count,
                                                 count == 1 ? "" : "s", summary))));
    if (!verdict.empty())
      info_block.child(el("span").cls("cv-session-status").child(text("Load: " + verdict)));
    // "p" stands for the project's fade. It isn't a number, so fade_value turns it into an empty
    // fade, which is what SetRecallFade expects for that choice.
    app::texts::Choices options{
        {"p", fmt::format("Project ({})", app::scenes::fade_text(project))}};
    // The milliseconds serve as the option's value and come back through fade_value unchanged:
    // 1000 becomes "1000" and then 1000 again.
    for (const auto ms : app::scenes::fades_with(fade))
      options.emplace_back(std::to_string(ms), app::scenes::fade_text(ms));
    info_block.child(
        component(app::texts::device_pick,
                  app::texts::device_pickProps{
                      .caption = "Recall Fade",
                      .hint = "How Load partial and GO glide this scene in: its own, or the "
                              "project's (Settings \u203a "
                              "General \u203a Mix)",
                      .value = fade ? std::to_string(*fade) : std::string("p"),
                      .options = std::move(options),
                      .on_pick = [engine, path = *picked, pick_open](std::string v) {
                        // `*picked` can be copied here without a check, since a block exists only
                        // when something is picked.
                        if (!engine.send_with(proto::cmd::SetRecallFade{path, fade_value(v)}, true))
                          return;
                        // A closed file is shown from its peeked copy, which still has the old
                        // fade, so it is read again. The open session follows the live state and
                        // needs no peek.
                        if (!pick_open) (void)engine.send_with(proto::cmd::PeekSession{path}, true);
                      }}));
    // Opens the same partial dialog as the two partial buttons, in its Scope mode. The empty
    // braces stand for no extra class and are there to reach the last argument, `fill`.
    info_block.child(session_button(
        "Edit scope",
        "What GO recalls from this session, and where Load partial and Save partial start", false,
        [partial_open, path = *picked] {
          partial_open.open.set(std::pair{path, app::scenes::Mode::Scope});
        },
        {}, true));
    return info_block;
  }
}

}  // namespace ui::sessions_screen
