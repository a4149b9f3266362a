// The editor messages of the main thread (OpenEditor, CloseEditor, Place, Touch) and the
// editor steps of the member upkeep, against an Xvfb of the test's own with CV Editor.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/x11/xvfb_testing.hpp"
#include "src/plugin_host/link.hpp"
#include "src/plugin_host/member.hpp"
#include "src/plugin_host/testing/stand_in.hpp"
#include "src/plugin_host/vst3/testing.hpp"

#include <X11/Xlib.h>

namespace plugin_host {
namespace {

using vst3::testing::vst3_kind;
using vst3::testing::Vst3Home;
namespace fh = shm::from_host;
namespace th = shm::to_host;
namespace x11 = platform::x11;

constexpr std::uint64_t kMs = 1'000'000;
// The start of the manual clock, 100 s; pass() takes its times relative to it.
constexpr std::uint64_t kT0 = 100'000 * kMs;

// Collects what the host would write to the engine. The lock covers `got` between the writing side
// and take().
struct Sink {
  std::mutex lock;
  std::vector<shm::FromHost> got;
  Sink() {
    set_line_sink([this](std::string_view l) {
      // Drops the last character, the line's terminator, before parsing. A line that does not
      // parse is ignored, not reported.
      auto m = shm::read_from_process(l.substr(0, l.size() - 1));
      std::lock_guard g(lock);
      if (m) got.push_back(std::get<shm::from_process::From>(*m).msg);
      return true;
    });
  }
  // The installed function captures `this`, so it has to be replaced before the object goes.
  ~Sink() { set_line_sink({}); }
  std::vector<shm::FromHost> take() {
    std::lock_guard g(lock);
    // Empties the store, so each take() returns just what came since the one before.
    return std::exchange(got, {});
  }
};

// Picks the messages of one type and keeps their order.
template <class T>
std::vector<T> only(const std::vector<shm::FromHost>& msgs) {
  std::vector<T> out;
  for (const auto& m : msgs)
    if (auto* t = std::get_if<T>(&m)) out.push_back(*t);
  return out;
}

using States = std::vector<std::pair<std::uint8_t, proto::EditorState>>;

// Runs one host with a single member, number 7, inside the test process. Messages go in through
// to(), time moves only through pass(), and the replies come out of the sink.
class EditorUpkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x11::testing::Xvfb::shared().display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(editor_context(host));  // the process's connection, open for good
    // A second connection, so that the console window belongs to another X client than the panels,
    // as it does when engine and host are separate processes.
    tdpy = XOpenDisplay(nullptr);
    ASSERT_NE(tdpy, nullptr);
    host.vst3 = &vst3;
    host.lane = std::make_shared<Lane>(std::make_shared<shm::ProcWord>());
    host.block = 64;
    host.rate = 48000;
    host.clock = &clock;
    handle(host, main_msg::Attach{
                     7, Attached{std::make_shared<shm::Segment>(), std::make_shared<ChainsIn>(),
                                 std::make_shared<ChainsOut>(), std::make_shared<Cell>(0), 64}});
  }
  void TearDown() override {
    // The members go first, and their editors with them, while the console windows they follow
    // still exist.
    host.members.clear();
    // A skipped SetUp leaves no connection to close.
    if (tdpy) {
      for (Window w : made) XDestroyWindow(tdpy, w);
      XCloseDisplay(tdpy);
    }
  }
  Member& m() { return *host.members.at(7); }
  void to(shm::ToHost msg) { handle(host, main_msg::To{7, std::move(msg)}); }
  void chain(std::vector<std::optional<proto::InsertKind>> kinds,
             std::vector<std::optional<proto::StateBlob>> states = {}) {
    to(th::Chain{.width = 2, .inserts = std::move(kinds), .states = std::move(states)});
    // Whatever loading the chain sent is thrown away, so that the tests see only what follows it.
    sink.take();
  }
  proto::InsertKind editor_kind() { return vst3_kind(editor_path, "CV Editor"); }
  void through_a_host_process(const testing::HostOptions& o, const proto::InsertKind& editor);
  // Two connections are involved and a plug-in may answer one event with further requests, so a
  // single sync is not enough; several rounds let the events pass back and forth.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      XSync(tdpy, False);
      if (host.editor) host.editor->pump(0.01);
    }
  }
  // One upkeep pass at `t` after the start, then what it sent.
  std::vector<shm::FromHost> pass(std::uint64_t t, bool* shown = nullptr) {
    // `t` counts from the start and not from the previous pass, so pass(3000 * kMs) means 3 s
    // after the start however many passes came before.
    clock.set(kT0 + t);
    current_member() = 7;
    const bool s = upkeep(m(), {}, clock, host.editor.get());
    if (shown) *shown = s;
    settle();
    return sink.take();
  }
  Window console(int x, int y, int w, int h) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x203080;
    const Window win = XCreateWindow(tdpy, DefaultRootWindow(tdpy), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(tdpy, win);
    XSync(tdpy, False);
    // TearDown destroys the windows listed here.
    made.push_back(win);
    return win;
  }
  th::Place place(Window win, proto::Rect r = {0, 0, 600, 400}) {
    return th::Place{0, proto::Placement{static_cast<std::uint32_t>(win), r, false}};
  }
  // CV Editor counts its clicks in parameter 1, a thousandth for each: a value of 0.001 reads as
  // 1.
  double clicks() {
    auto c = m().slots.at(0).plugin->instance.any_controller();
    return c->get_parameter_normalised(c.get(), 1) * 1000;
  }

  ::Display* tdpy = nullptr;
  // The order of these members matters. `editor_path` needs `home`, and since destruction runs
  // backwards, the sink is uninstalled first and `host` goes before the clock and the VST3 host it
  // points to.
  std::vector<Window> made;
  Vst3Home home;
  std::string editor_path = home.install("cv_editor");
  vst3::Host vst3;
  rt::ManualClock clock{kT0};
  Host host;
  Sink sink;
};

// A placement holds for three seconds unless it is renewed. It is sent once here and the passes do
// not renew it, so the panel must stand at 3000 ms and be gone at 3001 ms.
TEST_F(EditorUpkeep, APanelShowsWhilePlacedAndLapsesAfterThreeSeconds) {
  chain({editor_kind()});
  const Window win = console(50, 50, 700, 500);
  to(place(win));
  bool shown = false;
  auto sent = pass(0, &shown);
  EXPECT_TRUE(shown);
  EXPECT_EQ(only<fh::EditorOpened>(sent).size(), 1u);
  ASSERT_EQ(only<fh::Editors>(sent).size(), 1u);
  EXPECT_EQ(only<fh::Editors>(sent)[0].list, (States{{0, proto::EditorState::Embedded}}));
  EXPECT_TRUE(only<fh::Editors>(pass(1000 * kMs)).empty());  // unchanged: nothing sent

  EXPECT_TRUE(only<fh::Editors>(pass(3000 * kMs)).empty());  // exactly 3 s still stands
  sent = pass(3001 * kMs, &shown);
  EXPECT_FALSE(shown);
  ASSERT_EQ(only<fh::Editors>(sent).size(), 1u);
  // An empty list is still sent, because losing the last editor is a change too.
  EXPECT_TRUE(only<fh::Editors>(sent)[0].list.empty());
  EXPECT_TRUE(m().editors.empty());
}

TEST_F(EditorUpkeep, OpenEditorOnAPanelOpensAWindowAtItsCornerAndCloseEditorDropsIt) {
  chain({editor_kind()});
  const Window win = console(50, 50, 700, 500);
  to(place(win, {20, 30, 300, 300}));
  pass(0);
  ASSERT_EQ(m().editors.size(), 1u);
  // Compared with the panel's real frame and not with the placed rectangle, since fit() centres
  // the view in it. A 400×300 view in this 300×300 rectangle would be scaled by 0.75 to 300×225,
  // with its corner at (70, 118) and not at (70, 80).
  const auto panel = *m().editors[0]->embed->applied_frame;

  m().places.clear();  // the console stops placing it, as it does when the window opens
  to(th::OpenEditor{0, "CV Editor"});
  // Still one editor: the window has taken the panel's place instead of joining it.
  ASSERT_EQ(m().editors.size(), 1u);
  EXPECT_TRUE(m().editors[0]->floating());
  settle();
  const auto r = x11::client_rect(host.editor->dpy(), m().editors[0]->window);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::pair(r->x, r->y), std::pair(panel.x, panel.y));
  auto sent = pass(10 * kMs);
  EXPECT_EQ(only<fh::Editors>(sent).at(0).list, (States{{0, proto::EditorState::Floating}}));

  // A rebuild that reloads the slot reopens the window where it was, over the new instance.
  auto settings = vst3::Plugin::state(m().slots[0].plugin->instance.component.get(),
                                      m().slots[0].plugin->instance.controller.get());
  ASSERT_TRUE(settings);
  const auto before = m().slots[0].plugin;
  chain({editor_kind()}, {*settings});
  // Makes sure the rebuild really loaded a new instance; with the old one kept, the checks below
  // would prove nothing about reopening.
  ASSERT_NE(m().slots[0].plugin, before);
  ASSERT_EQ(m().editors.size(), 1u);
  EXPECT_EQ(m().editors[0]->plugin, m().slots[0].plugin);
  settle();
  const auto again = x11::client_rect(host.editor->dpy(), m().editors[0]->window);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::pair(again->x, again->y), std::pair(panel.x, panel.y));

  to(th::CloseEditor{0});
  EXPECT_TRUE(m().editors.empty());
  sent = pass(20 * kMs);
  EXPECT_TRUE(only<fh::Editors>(sent).at(0).list.empty());
}

// A plug-in without an editor is a normal case: the slot is listed as NoEditor and no EditorFailed
// goes out.
TEST_F(EditorUpkeep, DpfPluginsHaveNoEditorAndNothingFails) {
  chain({vst3_kind(home.install("d_parameters"))});
  const Window win = console(0, 0, 400, 400);
  to(place(win));
  auto sent = pass(0);
  EXPECT_TRUE(only<fh::EditorFailed>(sent).empty());
  EXPECT_EQ(only<fh::Editors>(sent).at(0).list, (States{{0, proto::EditorState::NoEditor}}));
  // The state recorded for the slot makes embed() skip it, so the second pass has no change to
  // send.
  EXPECT_TRUE(only<fh::Editors>(pass(10 * kMs)).empty());  // not tried again
  EXPECT_EQ(m().slot_states.at(0), proto::EditorState::NoEditor);
}

TEST_F(EditorUpkeep, TouchLinesWorkThePanel) {
  chain({editor_kind()});
  const Window win = console(0, 0, 700, 500);
  to(place(win));
  pass(0);
  ASSERT_EQ(m().editors.size(), 1u);
  // Contact positions are screen coordinates. With the console at the origin and the default
  // 600×400 rectangle, (200, 200) lies well inside the placed area.
  proto::TouchContact c{.id = 1, .down = true, .x = 200, .y = 200, .clicks = 1};
  to(th::Touch{0, {c}});
  settle();
  c.down = false;
  to(th::Touch{0, {c}});
  settle();
  // The button goes down with the first report and up with the second, which makes one click.
  EXPECT_EQ(clicks(), 1);
  // A hint presses nothing.
  c.down = true;
  // touch() removes hints before anything else, which leaves this report empty, so no press is
  // started. The check also shows that the earlier tap has ended.
  c.hint = true;
  to(th::Touch{0, {c}});
  settle();
  EXPECT_FALSE(m().editors[0]->touch.tracking());
}

// The same through a real host process (`o`, loading `editor`): placement lines show the
// panel, touch lines work it, and the click reaches the parameter the engine watches.
void EditorUpkeep::through_a_host_process(const testing::HostOptions& o,
                                          const proto::InsertKind& editor) {
  namespace tp = shm::to_process;
  const Window win = console(0, 0, 700, 500);
  testing::HostProcess h(o);
  ASSERT_TRUE(h.ok());
  auto* mf = h.attach(1);
  ASSERT_TRUE(mf);
  ASSERT_TRUE(h.chain(*mf, {.width = 2, .inserts = {editor}}));
  auto to = [&](shm::ToHost msg) { return h.send(tp::To{mf->id, std::move(msg)}); };
  ASSERT_TRUE(to(place(win)));
  // The touch below needs a panel, so the test waits until the host says that it is open.
  ASSERT_TRUE(h.wait_for<fh::EditorOpened>(mf->id));
  auto states = h.wait_for<fh::Editors>(mf->id);
  ASSERT_TRUE(states);
  EXPECT_EQ(states->list, (States{{0, proto::EditorState::Embedded}}));

  // The watch is set up before the tap, so that the parameter's change is reported.
  ASSERT_TRUE(to(th::WatchParams{0, false}));
  ASSERT_TRUE(h.wait_for<fh::Params>(mf->id));
  proto::TouchContact c{.id = 1, .down = true, .x = 300, .y = 200, .clicks = 1};
  ASSERT_TRUE(to(th::Touch{0, {c}}));
  c.down = false;
  ASSERT_TRUE(to(th::Touch{0, {c}}));
  // Bounded only against a broken run: a loaded machine may take seconds per round.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool clicked = false;
  while (!clicked && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(to(th::WatchParams{0, false}));  // keeps the watch
    // One click moves parameter 1 to 0.001; the limit of 0.0009 leaves room for rounding. Reports
    // of other parameters or older values just lead to another round.
    if (auto v = h.wait_for<fh::ParamValues>(mf->id, std::chrono::milliseconds(500)))
      for (const auto& [id, value, text] : v->values) clicked |= id == 1 && value > 0.0009;
  }
  EXPECT_TRUE(clicked);

  ASSERT_TRUE(to(place(win)));  // renewed, then replaced by a window of its own
  ASSERT_TRUE(to(th::Place{0, std::nullopt}));
  ASSERT_TRUE(to(th::OpenEditor{0, "CV Editor"}));
  bool floating = false;
  const auto floating_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Other lists may arrive before the one wanted, an empty one for instance, so each is compared
  // until the floating state shows up or the time runs out.
  while (!floating && std::chrono::steady_clock::now() < floating_by)
    if (auto e = h.wait_for<fh::Editors>(mf->id, std::chrono::milliseconds(500)))
      floating = e->list == States{{0, proto::EditorState::Floating}};
  EXPECT_TRUE(floating);
  // The end of its input is the host's signal to finish; it has five seconds to exit, with code 0.
  h.close_input();
  auto exit = h.child().wait_for(std::chrono::milliseconds(5000));
  ASSERT_TRUE(exit && *exit);
  EXPECT_EQ((*exit)->code, 0);
}

TEST_F(EditorUpkeep, ThroughTheHostProcess) {
  through_a_host_process({.exe = CV_EXE, .block = 32}, editor_kind());
}

#ifdef CV_FOREIGN_HOST_FILE
// The aarch64 host under qemu-aarch64 with CV Editor built for aarch64 alone, on the arm64 X11
// libraries: the same panel, touch and window.
TEST_F(EditorUpkeep, ThroughTheForeignHostProcess) {
  // The first of the three directories with an executable emulator wins.
  std::string qemu;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (qemu.empty() && ::access((std::string(dir) + "/qemu-aarch64").c_str(), X_OK) == 0)
      qemu = std::string(dir) + "/qemu-aarch64";
  // A missing emulator fails the test, unlike a missing Xvfb, which skips it.
  ASSERT_FALSE(qemu.empty()) << "qemu-aarch64 is not installed (scripts/install-deps)";
  const auto arm = home.folder() / "arm_editor.vst3";
  // The bundle is copied so that it can be renamed without touching the built one.
  std::filesystem::copy(std::filesystem::path(CV_VST3_AARCH64_DIR) / "cv_editor.vst3", arm,
                        std::filesystem::copy_options::recursive);
  // VST3 expects the binary to carry the bundle's name, so the library inside is renamed along
  // with the folder.
  std::filesystem::rename(arm / "Contents/aarch64-linux/cv_editor.so",
                          arm / "Contents/aarch64-linux/arm_editor.so");
  // The emulator leads the command line and takes the host as its program; `-L /` makes it look
  // for the arm64 loader and libraries from the system's root.
  through_a_host_process({.exe = CV_FOREIGN_HOST_FILE, .leading = {qemu, "-L", "/"}, .block = 32},
                         vst3_kind(arm.string(), "CV Editor"));
}
#endif

}  // namespace
}  // namespace plugin_host
