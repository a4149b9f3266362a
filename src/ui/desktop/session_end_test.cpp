// The desktop session asking to end (logging out, shutting down), with the whole role under
// Xvfb against a stand-in session manager on a private D-Bus bus of the test's own: the
// interface GTK speaks to (RegisterClient, Inhibit and Uninhibit, and the client's
// QueryEndSession and EndSessionResponse). Asked with the engine connected, the quit question
// comes up and the end is held; Escape lets it go and the console goes on; asked again, Leave
// Running ends the role with status 0 and nothing told to the engine. Asked with the engine
// stopping, the role ends at once.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "src/ui/connection/engine.hpp"
#include "src/ui/desktop/desktop_testing.hpp"

namespace ui::desktop {
namespace {

using testing::Script;
using testing::Step;

// Runs the role inside the test process and drives it by a script of steps, each a condition to
// wait for and then an action. Desk ties the parts together: PrivateBus starts a daemon and yields
// its address, and StandInSessionManager joins that address on its own thread and records the
// calls it gets. The tests read the record through seen(), send the question with ask_to_end(),
// and compare snapshots taken at different steps. Desk puts the bus address in the environment
// before run(); its window, overlay and values are filled by callbacks while the role runs.
constexpr const char* kClientPath = "/org/gnome/SessionManager/Client1";
// GDBus checks incoming calls against these signatures before call() sees them, so the format
// strings there must agree with this text. The order of the two interfaces matters too: connect()
// picks them by index.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="Uninhibit"><arg type="u" direction="in"/></method>
    <method name="IsInhibited">
      <arg type="u" direction="in"/><arg type="b" direction="out"/>
    </method>
  </interface>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg type="b" direction="in"/><arg type="s" direction="in"/>
    </method>
    <signal name="QueryEndSession"><arg type="u"/></signal>
    <signal name="EndSession"><arg type="u"/></signal>
    <signal name="CancelEndSession"/>
    <signal name="Stop"/>
  </interface>
</node>)XML";

// A bus of the test's own: no service is started on it, so nothing outlives the test.
struct PrivateBus {
  std::filesystem::path dir;
  GPid pid = 0;
  std::string address;
  PrivateBus() {
    char tmp[] = "/tmp/cv-session-bus-XXXXXX";
    // Each early return leaves address empty, and that is the sign of failure Desk and the tests
    // look at.
    if (!mkdtemp(tmp)) return;
    dir = tmp;
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the daemon starts. With unix:dir= the daemon picks the socket's name itself, which is
    // why its address has to be read back.
    std::ofstream(dir / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
           "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
           "own=\"*\"/></policy></busconfig>";
    const std::string conf = "--config-file=" + (dir / "bus.conf").string();
    // The address goes to descriptor 1, the pipe read below. With --nofork the spawned process
    // stays the daemon, so pid is the one to signal and wait for.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(conf.c_str()),
                    const_cast<char*>("--print-address=1"), const_cast<char*>("--nofork"), nullptr};
    int out = -1;
    GError* error = nullptr;
    // The bus goes with the test however it ends (a step that never comes about ends it at once).
    const GSpawnChildSetupFunc with_parent = [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); };
    // G_SPAWN_DO_NOT_REAP_CHILD makes the daemon a direct child of the test: the destructor's
    // waitpid needs that, and so does the death signal, which follows the parent. The setup
    // function runs in the child before exec.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  with_parent, nullptr, &pid, nullptr, &out, nullptr, &error)) {
      std::fprintf(stderr, "dbus-daemon: %s\n", error ? error->message : "?");
      if (error) g_error_free(error);
      return;
    }
    // The address line, read whole before the bus is used.
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address += c;
    ::close(out);
  }
  ~PrivateBus() {
    // A pid of 0 means nothing was spawned; kill(0) would signal the test's own process group. The
    // wait comes before the directory is removed, since the daemon's socket lives in it.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// The session manager as GTK's application sees it, on a thread and a connection of its own
// (GTK registers with it by a blocking call from the UI thread).
class StandInSessionManager {
 public:
  struct Seen {
    std::vector<std::string> registered;          // the application ids
    std::map<std::uint32_t, std::uint32_t> held;  // the inhibits now held: cookie, flags
    std::vector<std::uint32_t> released;
    std::vector<bool> responses;  // EndSessionResponse's is_ok, in order
  };

  // Returns once the thread has tried to connect, so ok() is settled from then on. The thread
  // starts in the body, when all members are already built.
  explicit StandInSessionManager(const std::string& address) {
    std::promise<bool> ready;
    auto up = ready.get_future();
    thread_ = std::thread([this, address, &ready] {
      // GDBus delivers an object's calls to the context that was the thread's default when the
      // object was registered. It therefore has to be pushed before connect(), or the calls would
      // not arrive in this loop.
      g_main_context_push_thread_default(context_);
      ready.set_value(connect(address));
      // The loop runs even when connect() failed, so the destructor can stop and join the thread
      // the same way in both cases.
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ok_ = up.get();
  }
  ~StandInSessionManager() {
    // The quit is queued as a source for the loop to run. Called directly, it could come before
    // g_main_loop_run has begun and be lost, and join() would then wait for ever.
    g_main_context_invoke(
        context_,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    // After the join no other thread of this object uses the connection. Either pointer may still
    // be null if connect() gave up early.
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ok() const { return ok_; }
  Seen seen() const {
    // The copy lets a caller walk the maps and vectors without the lock. Two calls may differ, so
    // a step that checks several things takes one snapshot.
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The session asks its clients whether it may end.
  void ask_to_end() const {
    g_dbus_connection_emit_signal(bus_, nullptr, kClientPath,
                                  "org.gnome.SessionManager.ClientPrivate", "QueryEndSession",
                                  g_variant_new("(u)", 0u), nullptr);
  }

 private:
  bool connect(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      std::fprintf(stderr, "the stand-in's bus: %s\n", error ? error->message : "?");
      if (error) g_error_free(error);
      return false;
    }
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&StandInSessionManager::call, nullptr, nullptr, {}};
    // Both objects share one vtable, with this as their data. Index 0 is the manager's interface
    // and 1 the client's, in the order of the XML.
    if (!g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", info_->interfaces[0],
                                           &vtable, this, nullptr, nullptr) ||
        !g_dbus_connection_register_object(bus_, kClientPath, info_->interfaces[1], &vtable, this,
                                           nullptr, nullptr))
      return false;
    // The name is requested last, so a client that finds it on the bus also finds both objects. If
    // the call fails, answer stays 0 and connect() returns false.
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.SessionManager", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 answer = 0;
    if (r) {
      g_variant_get(r, "(u)", &answer);
      g_variant_unref(r);
    }
    return answer == 1;  // the primary owner
  }
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInSessionManager*>(data);
    std::lock_guard lock(self->mutex_);
    auto& seen = self->seen_;
    const std::string m = method;
    if (m == "RegisterClient") {
      const gchar* id = nullptr;
      const gchar* startup = nullptr;
      // The & forms borrow the strings from args, so there is nothing to free; the id is copied
      // into the record.
      g_variant_get(args, "(&s&s)", &id, &startup);
      seen.registered.emplace_back(id);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
    } else if (m == "Inhibit") {
      const gchar* id = nullptr;
      const gchar* reason = nullptr;
      guint32 xid = 0, flags = 0;
      g_variant_get(args, "(&su&su)", &id, &xid, &reason, &flags);
      // Cookies start at 1 and are not reused after a release, so a cookie in released names one
      // Inhibit. GTK's own inhibit call gives 0 for failure, which this count avoids.
      const std::uint32_t cookie = ++self->cookies_;
      seen.held[cookie] = flags;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (m == "Uninhibit") {
      guint32 cookie = 0;
      g_variant_get(args, "(u)", &cookie);
      // Erasing an unknown or already released cookie changes nothing in held, but the call is
      // still recorded in released.
      seen.held.erase(cookie);
      seen.released.push_back(cookie);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "IsInhibited") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", !seen.held.empty()));
    } else if (m == "EndSessionResponse") {
      gboolean is_ok = FALSE;
      const gchar* reason = nullptr;
      g_variant_get(args, "(b&s)", &is_ok, &reason);
      seen.responses.push_back(is_ok);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // loop_ is built from context_, so context_ must stay declared before it.
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
  bool ok_ = false;
  mutable std::mutex mutex_;
  Seen seen_;
  std::uint32_t cookies_ = 0;
};

// The logout inhibits held now.
std::size_t logout_holds(const StandInSessionManager::Seen& seen) {
  // Flags are a bit mask: an inhibit for logout and user switching together counts once, and one
  // for idle alone does not count.
  std::size_t n = 0;
  for (const auto& [cookie, flags] : seen.held)
    if (flags & GTK_APPLICATION_INHIBIT_LOGOUT) ++n;
  return n;
}

// The role over a fake engine holding one strip, on the private bus.
struct Desk {
  // Declared first and so destroyed last: the daemon outlives everything here that talks to it.
  PrivateBus bus;
  std::optional<StandInSessionManager> manager;
  std::shared_ptr<connection::testing::FakeTransport> transport =
      std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> engine;
  std::optional<main_window::RootValues> values;
  shell::GtkShell* window = nullptr;
  shell::GtkShell* overlay = nullptr;
  testing::Probe probe;
  Script script;
  std::string home;
  Desk() {
    char dir[] = "/tmp/cv-desktop-session-XXXXXX";
    if (mkdtemp(dir)) home = dir;
    setenv("HOME", home.c_str(), 1);
    // Without a bus the manager stays empty, and the tests stop at their first assertions.
    if (bus.address.empty()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    // No accessibility bus is on it to be asked for.
    setenv("NO_AT_BRIDGE", "1", 1);
    manager.emplace(bus.address);
  }
  ~Desk() {
    manager.reset();
    std::filesystem::remove_all(home);
  }
  // Both the alert in the model and a visible overlay window are required, so neither one left
  // over alone counts as the question being up.
  bool question_up() const {
    return values && values->alerts.visible().peek() && overlay &&
           gtk_widget_get_visible(overlay->window());
  }
  bool connected() const {
    return values &&
           std::holds_alternative<connection::link::Connected>(values->engine.link.peek());
  }
  void key(const char* code) const {
    // The code is pasted unescaped into a script inside JSON, as both code and key, so it fits
    // only plain names such as Escape and Enter, whose two values are the same.
    window->sink()(
        std::string(
            R"({"Eval":{"request":null,"script":"window.dispatchEvent(new KeyboardEvent('keydown', {code: ')") +
        code + "', key: '" + code + R"('}));","channel":null}})");
  }
  int run() {
    // The callbacks hold this, so the Desk must stay in place until run_role returns. The values
    // are kept afterwards for the checks that follow the run.
    RunOptions o;
    o.link = testing::fake_link(transport);
    o.provide = [this](vdom::Root& root) {
      root.scope().provide(
          main_window::OnRootValues{[this](const main_window::RootValues& v) { values = v; }});
    };
    o.overlay_opened = [this](shell::GtkShell& w) { overlay = &w; };
    o.started = testing::start_one_strip(window, probe, transport, engine, script);
    return testing::run_role(std::move(o));
  }
  bool engine_told_to_stop() const {
    for (const auto& c : engine->sent)
      if (std::holds_alternative<proto::cmd::Shutdown>(c)) return true;
    return false;
  }
};

TEST(DesktopSessionEnd, TheQuestionHoldsTheEndCancelLetsItGoLeaveRunningEnds) {
  Desk d;
  ASSERT_FALSE(d.bus.address.empty()) << "dbus-daemon gave no address";
  ASSERT_TRUE(d.manager && d.manager->ok());
  StandInSessionManager::Seen asked, cancelled, again;
  d.script.about = [&] {
    const auto s = d.manager->seen();
    return std::to_string(s.registered.size()) + " registered, " + std::to_string(s.held.size()) +
           " held, " + std::to_string(s.responses.size()) + " responses, question " +
           (d.question_up() ? "up" : "down");
  };
  const auto asked_and_held = [&](std::size_t responses, StandInSessionManager::Seen& into) {
    // The step outlives this call, so responses is captured by value, while into refers to a
    // snapshot owned by the test. It is overwritten at each poll and ends as the one that met the
    // condition.
    return Step{[&, responses] {
                  into = d.manager->seen();
                  return into.responses.size() == responses && logout_holds(into) == 1 &&
                         d.question_up();
                },
                [] {}};
  };
  d.script.steps = {
      {[&] {
         // Waiting for the registration matters: a signal is not kept for later, so one sent
         // before the client is known could be missed.
         return d.window->revealed() && d.connected() && !d.manager->seen().registered.empty();
       },
       [&] { d.manager->ask_to_end(); }},
      asked_and_held(1, asked),
      {[] { return true; }, [&] { d.key("Escape"); }},
      {[&] {
         cancelled = d.manager->seen();
         return !d.question_up() && cancelled.held.empty();
       },
       [&] { d.probe.answered = false; }},
      // The console goes on: the engine still connected, the page still the console's.
      {testing::ask_until(d.probe, "String(!!document.querySelector('.cv-mute button'))", "true"),
       [&] { d.manager->ask_to_end(); }},
      asked_and_held(2, again),
      // Leave Running.
      {[&] {
         // Sends Enter at each poll and never lets the step finish; the end of the role is what
         // ends the script.
         d.key("Enter");
         return false;
       },
       [] {}},
  };
  const int status = d.run();
  EXPECT_EQ(status, 0);
  // With seven steps, next stops at 6, because the Enter step never completes.
  EXPECT_EQ(d.script.next, d.script.steps.size() - 1) << "all but the last, which quits";
  const auto final_seen = d.manager->seen();
  EXPECT_EQ(final_seen.registered, std::vector<std::string>{"io.corvalune.corvalune"});
  EXPECT_EQ(asked.responses, std::vector<bool>{true}) << "the client answers the asking";
  // An assertion rather than an expectation, since the next check reads the first element. If the
  // hold was given cookie 1, released must be exactly {1}, with no other release beside it.
  ASSERT_EQ(asked.held.size(), 1u);
  EXPECT_EQ(cancelled.released, std::vector<std::uint32_t>{asked.held.begin()->first})
      << "Escape lets the session end go on";
  EXPECT_TRUE(d.connected()) << "the engine stays connected through the question";
  EXPECT_FALSE(d.engine_told_to_stop()) << "Leave Running tells the engine nothing";
  EXPECT_EQ(d.values->alerts.current().peek().yes, "Leave Running");
}

TEST(DesktopSessionEnd, WithTheEngineStoppingTheRoleEndsAtOnce) {
  Desk d;
  ASSERT_FALSE(d.bus.address.empty()) << "dbus-daemon gave no address";
  ASSERT_TRUE(d.manager && d.manager->ok());
  bool shown = false;
  d.script.steps = {
      {[&] {
         return d.window->revealed() && d.connected() && !d.manager->seen().registered.empty();
       },
       [&] {
         // As the engine announces that another client asked it to stop.
         connection::ENGINE_STOPPING.store(true, std::memory_order_release);
         d.manager->ask_to_end();
       }},
      {[&] {
         // Latched, so a question seen at one poll and gone by the next still counts. Returning
         // false keeps next at 1 until the role ends.
         shown = shown || d.question_up();
         return false;
       },
       [] {}},
  };
  const int status = d.run();
  // The flag is global to the process and is put back before the checks, so that a later test does
  // not begin with a stopping engine.
  connection::ENGINE_STOPPING.store(false, std::memory_order_release);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(d.script.next, 1u) << "the role ended while the session waited";
  EXPECT_FALSE(shown) << "no question";
  // The answer went out as the role ended: the stand-in reads it on its own thread.
  const gint64 bound = g_get_monotonic_time() + Script::kStepBoundUs;
  while (d.manager->seen().responses.empty() && g_get_monotonic_time() < bound)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto seen = d.manager->seen();
  EXPECT_EQ(seen.responses, std::vector<bool>{true});
  EXPECT_TRUE(seen.held.empty());
  EXPECT_FALSE(d.engine_told_to_stop());
}

}  // namespace
}  // namespace ui::desktop
