// The main window's root served by HttpShell for the Controllers tab's browser test, against
// a stand-in engine with four channels. Units start through a stand-in starter that sends
// nothing: it prints "start <host>" and reports the session up as a unit would, the unit at
// 198.18.0.2 naming itself with markup. Prints "URL <address>" first; end of input stops it.
#include <memory>
#include <string>

#include <fmt/format.h>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/controller/hook.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using shell::testing::say;

proto::MixerState desk_state() {
  proto::MixerState s;
  s.layers.emplace_back();
  for (std::uint32_t id = 1; id <= 4; ++id) {
    proto::Strip strip;
    strip.id = proto::StripId{id};
    strip.name = "Ch " + std::to_string(id);
    s.strips.push_back(std::move(strip));
    s.layers[0].slots.push_back(proto::StripId{id});
  }
  s.next_id = 5;
  return s;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-controllers-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  controller::set_unit_starter([](settings::Controller c, task::WatchReceiver<controller::View>,
                                  std::shared_ptr<controller::xtouch_ext::OutQueue> out,
                                  task::WatchReceiver<void>) {
    say("start " + c.host);
    const std::string name =
        c.host == "198.18.0.2" ? "<img src=x onerror=alert(1)>" : "X-Touch-Ext";
    out->push(controller::xtouch_ext::out::Status{
        c.host, fmt::format("Connected to {} ({})", name, c.host), true});
  });
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  auto engine = transport->accept_next();
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;
  engine->hello(1, 1);
  engine->snapshot(desk_state());
  host.run([](const std::string&) {});
  return 0;
}
