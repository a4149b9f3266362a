// The preamp process tests' link to a console, through client commands; their networks are
// platform::ns::testing's held namespaces and veth pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/preamp/testing/desk_link.hpp"
#include "src/proto/wire/command.hpp"

namespace engine::preamp::testing {

// The link through client commands: the endpoint, its subscriptions, the alias, the link
// (to the console at `console` when given, else where discovery finds it; its alias over the
// first `inputs` inputs).
inline std::vector<proto::Command> link_commands(proto::Ipv4 iface,
                                                 std::optional<proto::Ipv4> console,
                                                 std::uint16_t inputs) {
  auto d = desk_link(iface);
  d.link.address = console;
  d.alias.inputs->second = inputs;
  auto subs = std::exchange(d.endpoint.native_subs, {});
  return {proto::cmd::SetAoip{{d.endpoint}}, proto::cmd::SetNativeSubs{7, std::move(subs)},
          proto::cmd::SetAliases{{d.alias}}, proto::cmd::SetPreampLinks{{d.link}}};
}

}  // namespace engine::preamp::testing
