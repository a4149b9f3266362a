// The host guard in front of every route: a Host header naming a dotted name outside the local
// network's suffixes, or an Origin that is not the Host, gets 403.
#pragma once

#include <optional>
#include <string_view>

namespace web {

// Whether a request with these headers (absent: nullopt) may reach the router.
bool guard_passes(std::optional<std::string_view> host, std::optional<std::string_view> origin);

// Tab or printable ASCII throughout.
bool visible_ascii(std::string_view text);

}  // namespace web
