/*
 * Steps through the session files of one folder and works out whether the next one can be
 * recalled. The position lives in two signals, the next file and the last loaded file's folder;
 * scene_step and loaded move it. use_next_scene follows the next file: an effect keeps asking for
 * its peek, while a chain of memos turns the state and that peek into a label and a readiness.
 * Files run in the order the session list gives them.
 */
#include "src/ui/app/scenes/scenes.hpp"

#include <algorithm>
#include <memory>
#include <tuple>

#include "src/ui/app/scenes/scope.hpp"
#include "src/ui/file_browser/paths.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::app::scenes {

// "/a" and "a" both give the empty folder, so they count as neighbours.
std::string folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(path.substr(0, slash));
}

bool listed_file(const std::vector<proto::SessionEntry>& sessions, std::string_view path) {
  for (const auto& e : sessions)
    if (e.path == path) return !e.folder;
  return false;
}

namespace {
// The pointers lead into `sessions`, so they hold only while that list is left unchanged.
std::vector<const std::string*> files_of(const std::vector<proto::SessionEntry>& sessions,
                                         const std::string& folder) {
  std::vector<const std::string*> out;
  for (const auto& e : sessions)
    if (!e.folder && folder_of(e.path) == folder) out.push_back(&e.path);
  return out;
}
}  // namespace

std::optional<std::string> scene_after(const std::vector<proto::SessionEntry>& sessions,
                                       std::string_view path, std::int64_t step) {
  const auto files = files_of(sessions, folder_of(path));
  for (std::size_t k = 0; k < files.size(); ++k)
    if (*files[k] == path) {
      // Signed, so that stepping back from the first file gives -1 and fails the range test
      // instead of wrapping.
      const auto i = static_cast<std::int64_t>(k) + step;
      if (i < 0 || i >= static_cast<std::int64_t>(files.size())) return std::nullopt;
      return *files[static_cast<std::size_t>(i)];
    }
  return std::nullopt;
}

void scene_step(const Scenes& scenes, const std::optional<proto::MixerState>& state,
                std::int64_t step) {
  if (!state) return;
  const auto cur = scenes.next.peek();
  std::optional<std::string> target;
  // A listed file steps to its neighbour. At either end there is none, and the position stays
  // where it is.
  if (cur && listed_file(state->sessions, *cur)) {
    target = scene_after(state->sessions, *cur, step);
  } else {
    // Without a listed next file, stepping starts afresh in the best known folder: that of the
    // vanished file, else of the last load, else of the open session. Forward takes its first
    // file, back its last.
    std::string folder;
    if (cur)
      folder = folder_of(*cur);
    else if (const auto f = scenes.folder.peek())
      folder = *f;
    else if (state->session.name)
      folder = folder_of(*state->session.name);
    const auto files = files_of(state->sessions, folder);
    if (!files.empty()) target = *(step >= 1 ? files.front() : files.back());
  }
  if (target) scenes.next.set(std::move(target));
}

std::optional<Readiness> scene_ready(const connection::Engine& engine,
                                     const proto::MixerState& state, const std::string& path) {
  if (!listed_file(state.sessions, path))
    return Readiness{std::string("it's gone from its folder")};
  // Not known yet, which differs from a peek that came back without a state.
  const auto peek = engine.peeked(path);
  if (!peek) return std::nullopt;
  const auto* file = std::get_if<std::shared_ptr<const proto::MixerState>>(&*peek);
  if (!file || !*file) return Readiness{std::string("can't be read")};
  // A stored scope wins even when none of its strips matches here; the default stands in only when
  // there is no stored one.
  auto scope = scope_of(state, path, **file);
  if (!scope) scope = default_scope(state, (*file)->strips);
  if (names_anything(*scope)) return Readiness{SceneOk{}};
  return Readiness{std::string("no strip here matches it")};
}

void loaded(const Scenes& scenes, const std::optional<proto::MixerState>& state,
            const std::string& path) {
  std::optional<std::string> next;
  if (state) next = scene_after(state->sessions, path, 1);
  // The folder outlives the next file. After the last of A, B, C is loaded, next is none, yet
  // forward then picks A and back picks C.
  scenes.folder.set(folder_of(path));
  scenes.next.set(std::move(next));
}

namespace {
// What the readiness depends on; fader moves change none of it.
using StripKey = std::tuple<proto::StripId, std::string, std::optional<proto::StripId>>;
using Inputs = std::tuple<std::vector<StripKey>, std::vector<proto::StripId>,
                          std::optional<proto::SceneScope>, std::optional<std::string>, bool>;
}  // namespace

rx::Memo<SceneLabel> use_next_scene(const Scenes& scenes) {
  using namespace ui::vdom;
  auto& engine = use_context<connection::Engine>();
  const auto next_scene = scenes.next;
  // The engine handle asks for one path at most once per pause: an answer pushed out of its
  // short list within that pause is asked for again when the pause ends, or GO would wait for
  // a change that may never come. Only the pause is waited out: a refusal or a lost link
  // would repeat for nothing.
  auto retry = use_signal(0u);
  auto again = use_hook<std::shared_ptr<std::optional<task::TimerId>>>(
      [] { return std::make_shared<std::optional<task::TimerId>>(); });
  // A timer still waiting must not fire into signals of a dropped component.
  use_drop([again] {
    if (*again) task::loop().cancel(**again);
  });
  use_effect([engine, next_scene, retry, again] {
    (void)retry.get();
    const auto next = next_scene.get();
    if (!next) return;
    (void)engine.session_peeks.get();
    // The peek is asked for before the timer is tested, so a newly chosen file is requested even
    // while an older wait is running.
    if (engine.peeked(*next) || engine.peek(*next) || *again) return;
    const auto& asks = engine.peek_asks->sent;
    const auto asked =
        std::find_if(asks.begin(), asks.end(), [&](const auto& a) { return a.first == *next; });
    if (asked == asks.end()) return;
    // What is left of the pause since this path was last asked for; once it is over, no timer is
    // set.
    const auto wait = asked->second + connection::kPeekPause - task::loop().now();
    if (wait <= task::Duration::zero()) return;
    *again = task::loop().post_after(wait, [retry, again] {
      // Cleared before retry changes, because the effect that retry runs again stops early while a
      // timer is noted.
      again->reset();
      retry.set(retry.peek() + 1);
    });
  });
  // Gathers the inputs from the shape; strips with `edits` set are left out.
  auto inputs = use_memo([engine, next_scene]() -> std::optional<Inputs> {
    const auto& next = next_scene.get();
    const auto* state = engine.keyed->shape();
    if (!state) return std::nullopt;
    Inputs in;
    for (const auto& s : state->strips)
      if (!s.edits) std::get<0>(in).emplace_back(s.id, s.name, s.send_of);
    std::get<1>(in) = state->recall_safe;
    std::get<2>(in) = state->scene;
    std::get<3>(in) = state->session.name;
    std::get<4>(in) = next && listed_file(state->sessions, *next);
    return in;
  });
  auto ready = use_memo([engine, inputs, next_scene]() -> std::optional<Readiness> {
    if (!inputs.get()) return std::nullopt;
    const auto& next = next_scene.get();
    if (!next) return std::nullopt;
    // Peeked, not subscribed: a rerun comes through the inputs, not through every change of the
    // state.
    const auto& state = engine.state.peek();
    if (!state) return std::nullopt;
    ++READINESS_RUNS;
    return scene_ready(engine, *state, *next);
  });
  return use_memo([ready, next_scene]() -> SceneLabel {
    const auto& next = next_scene.get();
    const auto& r = ready.get();
    if (!next)
      return {"\u2014", Readiness{std::string("no scene is next: \u25c2 or \u25b8 picks one")}};
    // No readiness yet reads as still being read, so GO isn't shown as ready too early.
    return {std::string(file_browser::name_of(*next)),
            r ? *r : Readiness{std::string("it's still being read")}};
  });
}

}  // namespace ui::app::scenes
