// The session file actions: what runs behind the Sessions screen's and the menu's buttons.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "src/proto/recall/switch_session.hpp"
#include "src/proto/recall/switch_verdict.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/strip/strip_parts.hpp"
#include "src/ui/connection/notices.hpp"
#include "src/ui/file_browser/paths.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::sessions_screen {

using namespace std::chrono_literals;

std::string file_name(const std::string& path) {
  return std::string(file_browser::name_of(path));
}

// Rows keep the order of `sessions`. A folder is never marked open, even when its path equals the
// open session's.
std::vector<file_browser::Entry> session_rows(const std::vector<proto::SessionEntry>& sessions,
                                              const std::optional<std::string>& open) {
  std::vector<file_browser::Entry> rows;
  rows.reserve(sessions.size());
  for (const auto& e : sessions)
    rows.push_back(file_browser::Entry{.path = e.path,
                                       .sub = !e.folder && open && e.path == *open
                                                  ? std::optional<std::string>("open")
                                                  : std::nullopt,
                                       .folder = e.folder});
  return rows;
}

// A folder and a file may share a path, and such a pick counts as a file. So the whole list is
// scanned instead of stopping at the first match. A pick that isn't listed gives false.
bool folder_pick(const std::vector<proto::SessionEntry>& sessions,
                 const std::optional<std::string>& pick) {
  if (!pick) return false;
  bool as_folder = false, as_file = false;
  for (const auto& e : sessions)
    if (e.path == *pick) (e.folder ? as_folder : as_file) = true;
  return as_folder && !as_file;
}

// nullopt stands for two cases, no mirror and an untitled session; a caller that must tell them
// apart has to look at the state itself, as replace_session does.
std::optional<std::string> open_session(const std::optional<proto::MixerState>& state) {
  if (!state || !state->session.name) return std::nullopt;
  return state->session.name;
}

std::optional<std::string> open_session(const connection::Engine& engine) {
  return open_session(engine.state.peek());
}

// An untitled session has no path to save to, so save_as is raised to ask for one.
void save(const connection::Engine& engine, const rx::Signal<bool>& save_as) {
  if (open_session(engine))
    (void)engine.send_with(proto::cmd::SaveSession{}, true);
  else
    save_as.set(true);
}

// The path is copied out first because the command is moved into send_with. loaded() runs only for
// an OpenSession that send_with accepted, so a refused send leaves the scenes untouched.
bool open_now(const connection::Engine& engine, const app::scenes::Scenes& scenes,
              proto::Command command) {
  const auto* open = std::get_if<proto::cmd::OpenSession>(&command);
  const std::optional<std::string> path = open ? std::optional(open->path) : std::nullopt;
  if (!engine.send_with(std::move(command), true)) return false;
  if (path) app::scenes::loaded(scenes, engine.state.peek(), *path);
  return true;
}

void ask_new(const connection::Engine& engine, const alert::AlertStore& alerts) {
  alert::Alert a;
  a.title = "New session?";
  a.content =
      "The open one closes (a brief silence). Reset devices also forgets the audio devices, "
      "network "
      "endpoints and device names: it plays on the system's default output until you pick one in "
      "Settings \u203a Devices.";
  a.yes = "New";
  a.no = "New, reset devices";
  a.cancel = true;
  // The handler runs after this call has returned, so it holds its own copy of engine. Cancel
  // matches neither branch and sends nothing.
  alerts.show(std::move(a), [engine](alert::AlertResult r) {
    if (r == alert::AlertResult::Yes) (void)engine.send_with(proto::cmd::NewSession{}, true);
    if (r == alert::AlertResult::No)
      (void)engine.send_with(proto::cmd::NewSessionNoDevices{}, true);
  });
}

namespace {

// The pending command once the open session is saved or its changes discarded.
void go_on(const connection::Engine& engine, const alert::AlertStore& alerts,
           const app::scenes::Scenes& scenes, const proto::Command& pending) {
  // A new session has its devices question still to come, so Save or Discard leads to a second
  // alert; other commands go out at once.
  if (std::holds_alternative<proto::cmd::NewSession>(pending))
    ask_new(engine, alerts);
  else
    (void)open_now(engine, scenes, pending);
}

// Waits for the engine to clear `dirty`, reading the mirror every 50 ms for up to 5 s.
task::Task<void> save_then(connection::Engine engine, alert::AlertStore alerts,
                           app::scenes::Scenes scenes, proto::Command pending) {
  // The coroutine outlives its caller's frame, which is why its parameters are values and not
  // references.
  const auto deadline = task::loop().now() + 5s;
  for (;;) {
    // The mirror is read anew on each pass, so no reference is kept across the sleep, when the
    // state may be replaced. A missing mirror counts as not saved yet.
    const auto& s = engine.state.peek();
    if ((s && !s->session.dirty) || task::loop().now() >= deadline) break;
    co_await task::sleep(50ms);
  }
  // The loop may have ended by the deadline, so dirty decides once more; if it is still set, the
  // pending command is dropped.
  const auto& s = engine.state.peek();
  if (s && !s->session.dirty)
    go_on(engine, alerts, scenes, pending);
  else
    engine.notices.offer(notices::kWarning, "The session wasn't saved yet, so it stays open");
}

}  // namespace

// A session without changes is replaced directly, a changed one only after an alert. With no
// mirror it can't be told which applies, so nothing happens.
void replace_session(const connection::Engine& engine, const alert::AlertStore& alerts,
                     const rx::Signal<bool>& save_as, const app::scenes::Scenes& scenes,
                     proto::Command command) {
  const auto& state = engine.state.peek();
  if (!state) return;
  const auto* open = std::get_if<proto::cmd::OpenSession>(&command);
  if (!state->session.dirty) {
    // Opening the session that is already open does nothing here; with unsaved changes it still
    // goes through the alert, and Discard then sends it.
    if (std::holds_alternative<proto::cmd::NewSession>(command))
      ask_new(engine, alerts);
    else if (!(open && state->session.name && open->path == *state->session.name))
      (void)open_now(engine, scenes, std::move(command));
    return;
  }
  // Copied, since the handler runs later, when the mirror may hold another state.
  const auto named = state->session.name;
  alert::Alert a;
  a.title = fmt::format("Unsaved changes to {}", named.value_or("Untitled"));
  a.content =
      fmt::format("Save them before going on? {}",
                  open ? load_line(engine, open->path) : "The open one closes (a brief silence).");
  a.yes = "Save";
  a.no = "Discard";
  a.cancel = true;
  alerts.show(std::move(a), [engine, alerts, save_as, scenes, named,
                             command = std::move(command)](alert::AlertResult r) {
    if (r == alert::AlertResult::No) return go_on(engine, alerts, scenes, command);
    if (r != alert::AlertResult::Yes) return;
    if (!named) return save_as.set(true);
    if (!engine.send_with(proto::cmd::SaveSession{}, true)) return;
    // A successful send doesn't mean the file is written yet, so the command waits in save_then
    // until dirty clears.
    task::spawn(*engine.root, save_then(engine, alerts, scenes, command));
  });
}

// The cases go from least to most known: not read, unreadable, a different setup, a refused
// switch, a possible switch. session_switch is asked only when same_setup comes back empty, and
// its error becomes the reason shown.
std::string load_line(const connection::Engine& engine, const std::string& path) {
  const auto peek = engine.peeked(path);
  const auto& state = engine.state.peek();
  if (!peek || !state)
    return "Can't tell yet whether it switches seamlessly or mutes briefly: not read yet.";
  if (const auto* why = std::get_if<std::string>(&*peek))
    return fmt::format("It can't be read: {}.", *why);
  const auto& file = *std::get<std::shared_ptr<const proto::MixerState>>(*peek);
  if (!proto::same_setup(*state, file).empty()) return proto::switch_verdict(*state, file) + ".";
  const auto sw = proto::session_switch(*state, file);
  if (!sw) return fmt::format("A brief silence: the seamless switch is refused ({}).", sw.error());
  return proto::switch_verdict(*state, file) + ".";
}

// The parts come from the first strip alone and stand for the whole scene. One strip reads "1
// channel: " and its parts; the check on n keeps front() off an empty list, which reads "0
// channels: ".
std::string recalls(const proto::MixerState& state) {
  if (!state.scene) return "everything that matches here";
  const auto n = state.scene->strips.size();
  return fmt::format("{} channel{}: {}", n, n == 1 ? "" : "s",
                     n ? app::strip::parts_text(state.scene->strips.front().second) : "");
}

void confirm(const alert::AlertStore& alerts, std::string title, std::optional<std::string> content,
             std::string caption, std::function<void()> action) {
  alert::ask(alerts, std::move(title), std::move(content), std::move(caption), std::move(action));
}

// `after` may be empty, and it runs only if the command was accepted; a false result means it did
// not run.
bool save_as_path(const connection::Engine& engine, const std::string& path,
                  const std::function<void()>& after) {
  if (!engine.send_with(proto::cmd::SaveSessionAs{path}, true)) return false;
  if (after) after();
  return true;
}

}  // namespace ui::sessions_screen
