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
#include "src/ui/app/fades.hpp"
#include "src/ui/app/partial_open.hpp"
#include "src/ui/app/pick.hpp"
#include "src/ui/app/scenes.hpp"
#include "src/ui/app/scope.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/partial/partial.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::sessions_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

using Listing = std::pair<proto::SessionInfo, std::vector<proto::SessionEntry>>;
// Channel count, recall summary, recall fade, scene fade.
using SceneInfo = std::tuple<std::size_t, std::string, std::optional<std::uint32_t>, std::uint32_t>;

std::size_t channel_count(const proto::MixerState& s) {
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
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool file_row(const std::vector<proto::SessionEntry>& sessions, const std::string& path) {
  for (const auto& e : sessions)
    if (!e.folder && e.path == path) return true;
  return false;
}

// The fade a picked value names: decimal milliseconds, "+" allowed; anything else is the
// project's.
std::optional<std::uint32_t> fade_value(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) return std::nullopt;
  return ms;
}

void ask_save(const connection::Engine& engine, const alert::AlertStore& alerts,
              const rx::Signal<std::string>& folder,
              const rx::Signal<std::optional<std::string>>& pick,
              const rx::Signal<std::string>& name) {
  const auto trimmed = std::string(proto::trim_white(name.peek()));
  if (trimmed.empty()) return;
  const auto path = file_browser::joined(folder.peek(), trimmed);
  const auto current = open_session(engine);
  if (current && file_browser::same_path(*current, path)) {
    const auto open = *current;
    confirm(alerts, fmt::format("Save {}?", after_slash(open)), "It replaces the session's file.",
            "Save", [engine, pick, open] {
              if (engine.send_with(proto::cmd::SaveSession{}, true)) pick.set(open);
            });
    return;
  }
  const auto checked = proto::session_path(path);
  const std::string target = checked ? *checked : path;
  bool replaces = false;
  if (const auto& s = engine.state.peek())
    for (const auto& e : s->sessions)
      if (!e.folder && file_browser::same_path(e.path, path)) replaces = true;
  const auto after = [pick, target] { pick.set(target); };
  const auto run = [engine, path, after] { (void)save_as_path(engine, path, after); };
  if (replaces) {
    confirm(alerts, fmt::format("Replace {}?", after_slash(path)),
            "A session of that name is there already.", "Replace", run);
  } else {
    const auto where = partial::folder_of(path);
    confirm(alerts, fmt::format("Save as {}?", after_slash(path)),
            where.empty() ? std::string("In the top folder.") : fmt::format("In {}.", where),
            "Save", run);
  }
}

// Where Save partial writes: the typed path, or the listed file it names.
std::string partial_target(const std::vector<proto::SessionEntry>& sessions,
                           const std::string& folder, const std::string& trimmed) {
  const auto path = file_browser::joined(folder, trimmed);
  for (const auto& e : sessions)
    if (!e.folder && file_browser::same_path(e.path, path)) return e.path;
  const auto checked = proto::session_path(path);
  return checked ? *checked : path;
}

VNode button(std::string text, std::string hint, bool disabled, std::function<void()> click,
             std::string cls = {}, bool fill = false) {
  return component(default_button,
                   default_buttonProps{.text = std::move(text),
                                       .hint = std::move(hint),
                                       .fill = fill,
                                       .disabled = disabled,
                                       .class_ = std::move(cls),
                                       .onclick = [click](const Event&) { click(); }});
}

}  // namespace

VNode sessions_screen() {
  auto& engine = use_context<connection::Engine>();
  auto& alerts = use_context<alert::AlertStore>();
  auto& save_as = use_context<SaveAs>();
  auto& partial_open = use_context<partial::PartialOpen>();
  const auto at_mount = open_session(engine);
  auto folder = use_signal(at_mount ? partial::folder_of(*at_mount) : std::string());
  auto pick = use_signal(at_mount);
  auto name = use_signal(at_mount ? after_slash(*at_mount) : std::string());
  auto listing = use_memo([engine]() -> Listing {
    const auto& s = engine.state.get();
    if (!s) return {};
    return {s->session, s->sessions};
  });
  auto scene_info = use_memo([engine]() -> std::optional<SceneInfo> {
    const auto& s = engine.state.get();
    if (!s) return std::nullopt;
    return SceneInfo{channel_count(*s), recalls(*s), s->recall_fade, s->scene_fade};
  });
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
  std::optional<std::string> blocked;
  if (picked && current && (*current == *picked || current->starts_with(*picked + "/")))
    blocked = is_folder ? "Not the folder of the open session" : "Not the open session";

  const auto send = [engine](proto::Command c) { return engine.send_with(std::move(c), true); };
  const auto new_folder = [send](std::string path) {
    return send(proto::cmd::NewFolder{std::move(path)});
  };
  const auto set_name = [name](const std::string& path) { name.set(after_slash(path)); };

  auto side = std::vector<VNode>{};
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

  const bool dirty = info.dirty;
  auto actions = el("div").cls("cv-session-actions");
  actions.child(button(
      "Load", pick_open && !dirty ? "It's open" : "Open the picked session",
      !picked || is_folder || (pick_open && !dirty),
      [engine, alerts, save_as = save_as.open, pick] {
        const auto p = pick.peek();
        if (!p) return;
        const auto& s = engine.state.peek();
        if (s && s->session.dirty)
          return replace_session(engine, alerts, save_as, proto::cmd::OpenSession{*p});
        confirm(alerts, fmt::format("Load {}?", after_slash(*p)), load_line(engine, *p), "Load",
                [engine, path = *p] { (void)open_now(engine, proto::cmd::OpenSession{path}); });
      },
      "cv-strip-go"));
  actions.child(button("Load partial", "Picked channels and parts of the picked session, no mute",
                       !picked || is_folder, [partial_open, pick] {
                         if (const auto p = pick.peek())
                           partial_open.open.set(std::pair{*p, partial::Mode::Load});
                       }));
  actions.child(button(
      "Save", "Save under the name above, in the folder shown", trimmed.empty(),
      [engine, alerts, folder, pick, name] { ask_save(engine, alerts, folder, pick, name); }));
  actions.child(button(
      "Save partial", "Picked channels and parts into the file named above, in the folder shown",
      trimmed.empty(), [engine, partial_open, folder, name] {
        const auto t = std::string(proto::trim_white(name.peek()));
        if (t.empty()) return;
        const auto& s = engine.state.peek();
        const auto path =
            partial_target(s ? s->sessions : std::vector<proto::SessionEntry>{}, folder.peek(), t);
        partial_open.open.set(std::pair{path, partial::Mode::Save});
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
                          const auto to_path = to;
                          if (!send(proto::cmd::RenameSession{std::move(from), std::move(to)}))
                            return false;
                          if (!was_folder) set_name(to_path);
                          return true;
                        },
                    .on_delete =
                        [send](std::string path) {
                          return send(proto::cmd::DeleteSession{std::move(path)});
                        }}));
  side.push_back(std::move(actions));

  // The info block: the open session from the mirror, any other file from its peek.
  std::optional<std::tuple<std::size_t, std::string, std::optional<std::uint32_t>>> block;
  std::string verdict;
  if (picked && !is_folder) {
    if (pick_open) {
      if (const auto& si = scene_info.get())
        block = std::tuple{std::get<0>(*si), std::get<1>(*si), std::get<2>(*si)};
    } else if (const auto peek = engine.peeked(*picked)) {
      if (const auto* file = std::get_if<std::shared_ptr<const proto::MixerState>>(&*peek);
          file && *file) {
        block = std::tuple{channel_count(**file), recalls(**file), (*file)->recall_fade};
        if (const auto& live = engine.state.get()) verdict = proto::switch_verdict(*live, **file);
      }
    }
  }
  if (block) {
    const auto& [count, summary, fade] = *block;
    const auto& si = scene_info.get();
    const std::uint32_t project = si ? std::get<3>(*si) : 0;
    auto info_block = el("div").cls("cv-session-info");
    info_block.child(el("span").cls("cv-tile-caption").child(text("As a scene")));
    info_block.child(el("span")
                         .cls("cv-session-status")
                         .child(text(fmt::format("{} channel{} \u00b7 recalls {}", count,
                                                 count == 1 ? "" : "s", summary))));
    if (!verdict.empty())
      info_block.child(el("span").cls("cv-session-status").child(text("Load: " + verdict)));
    settings_screen::Choices options{
        {"p", fmt::format("Project ({})", partial::fade_text(project))}};
    for (const auto ms : partial::fades_with(fade))
      options.emplace_back(std::to_string(ms), partial::fade_text(ms));
    info_block.child(
        component(settings_screen::device_pick,
                  settings_screen::device_pickProps{
                      .caption = "Recall Fade",
                      .hint = "How Load partial and GO glide this scene in: its own, or the "
                              "project's (Settings \u203a "
                              "General \u203a Mix)",
                      .value = fade ? std::to_string(*fade) : std::string("p"),
                      .options = std::move(options),
                      .on_pick = [engine, path = *picked, pick_open](std::string v) {
                        if (!engine.send_with(proto::cmd::SetRecallFade{path, fade_value(v)}, true))
                          return;
                        if (!pick_open) (void)engine.send_with(proto::cmd::PeekSession{path}, true);
                      }}));
    info_block.child(button(
        "Edit scope",
        "What GO recalls from this session, and where Load partial and Save partial start", false,
        [partial_open, path = *picked] {
          partial_open.open.set(std::pair{path, partial::Mode::Scope});
        },
        {}, true));
    side.push_back(std::move(info_block));
  }

  auto screen = el("div").cls("cv-screen").attr("data-cv-view", "Sessions");
  if (const auto& open = partial_open.open.get())
    screen.child(component(partial::partial, partial::partialProps{.path = open->first,
                                                                   .open = partial_open.open,
                                                                   .mode = open->second})
                     .with_key(std::string(partial::mode_name(open->second)) + open->first));
  screen.child(el("div")
                   .cls("cv-screen-head")
                   .child(el("span").cls("label cv-screen-title").child(text("Sessions"))));
  screen.child(component(
      file_browser::file_browser,
      file_browser::file_browserProps{
          .inline_ = true,
          .list = proto::FileList::Sessions,
          .extra = children_of({button("New session", "Start an empty session (Ctrl+N)", false,
                                       [engine, alerts, save_as = save_as.open] {
                                         replace_session(engine, alerts, save_as,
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
