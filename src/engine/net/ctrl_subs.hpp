#pragma once
// What a controller's routing-control requests change: the endpoint's subscription list and
// the controller's name for the device. Names from the network are held to the console's own
// rule for names at this boundary, so the thread and the console never disagree about a list.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aoip/src/arc.hpp"
#include "src/proto/records/devices/aoip_native.hpp"

namespace engine::net {

// 1 to 64 bytes of UTF-8, no control character (below U+0020, U+007F-U+009F), at most 60
// characters.
bool controller_name_allowed(std::string_view name);
// ASCII letters and digits kept, every other character one "-": "Stage Left #2" → "Stage-Left--2".
std::string announced_form(std::string_view name);

using CtrlLog = std::function<void(bool warn, const std::string& line)>;
// Forget what the look-up knows of (device, channel number).
using Forget = std::function<void(const std::string& device, std::uint16_t channel)>;

// Applies one request's writes in order and sorts the list by receive channel. A write whose
// names are not one line of at most 64 bytes is refused (logged) and unsubscribes its channel.
void apply_subscriptions(std::vector<proto::NativeSub>& subs,
                         std::span<const aoip::arc::Write> writes, std::uint16_t native_rx,
                         const CtrlLog& log, const Forget& forget);

}  // namespace engine::net
