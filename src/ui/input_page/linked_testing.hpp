#pragma once
// For tests and benchmarks: an engine handle on the manual UI loop whose link is a fake
// connection the caller plays, and the remote-preamp console the screens' fixtures share.

#include <memory>
#include <optional>
#include <utility>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/link.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::input_page::testing {

struct LinkedEngine {
  task::ManualLoop loop;
  std::unique_ptr<rx::Scope> owner;
  std::shared_ptr<connection::testing::FakeTransport> transport =
      std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> conn;
  std::optional<connection::Engine> engine;

  // `state` none: connected, but no snapshot yet.
  explicit LinkedEngine(const std::optional<proto::MixerState>& state) {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    owner = std::make_unique<rx::Scope>();
    conn = transport->accept_next();
    engine = connection::make_engine(*owner, notices::Notices{}, alert::AlertStore(*owner),
                                     connection::testing::fake_link(transport));
    loop.run_ready();
    conn->hello(5, 1);
    if (state) conn->snapshot(*state);
    loop.run_ready();
  }
  ~LinkedEngine() {
    owner.reset();
    engine.reset();
    loop.run_ready();
    task::set_loop(nullptr);
  }
  LinkedEngine(const LinkedEngine&) = delete;
  LinkedEngine& operator=(const LinkedEngine&) = delete;
};

// A network endpoint "aoip:1" as clock device with `inputs` open inputs in one stream; its
// inputs 1 to `linked` are the alias "Stage" (id 1) of the writing console link "FOH".
inline proto::MixerState linked_endpoint(std::uint16_t inputs, std::uint16_t linked) {
  proto::MixerState s;
  proto::AoipConfig e;
  e.id = 1;
  e.receives = {
      proto::AoipRx{.group = proto::Ipv4{{239, 1, 1, 1}}, .port = 5004, .channels = inputs}};
  s.endpoints.push_back(e);
  s.device = proto::DeviceInfo{"aoip:1", "Net"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = inputs, .outputs = 2};
  s.aliases = {{.id = 1, .device = "aoip:1", .name = "Stage", .inputs = std::pair{1, linked}}};
  s.preamp_links = {{.alias = 1, .name = "FOH", .writes = true}};
  return s;
}

}  // namespace ui::input_page::testing
