/*
 * Checks the names a controller sends and folds its subscription writes into the caller's list.
 * Each write goes through the same steps: name check, repeat check, removal of the receive
 * channel's old entry, then an unsubscribe or a new entry. Log lines and look-up resets leave
 * through the two callbacks, and nothing is kept between calls.
 */
#include "src/engine/net/ctrl_subs.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "src/engine/net/sap.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/serde/utf8.hpp"

namespace engine::net {

bool controller_name_allowed(std::string_view name) {
  if (name.empty() || name.size() > 64 || !serde::utf8::valid(name)) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++chars) {
    char32_t c = 0;
    const std::size_t len = serde::utf8::decode(name, i, c);
    // A length of 0 would leave i where it is and loop for ever, so it refuses the name.
    if (len == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    i += len;
  }
  return chars <= 60;
}

std::string announced_form(std::string_view name) {
  proto::AoipConfig c;
  c.name = std::string(name);
  return c.native_name();
}

namespace {
// Cuts before escaping, so a huge name can't fill the log; the cut counts bytes and may split a
// character.
std::string shown(std::string_view s) {
  return log_field(s.substr(0, 64));
}
}  // namespace

void apply_subscriptions(std::vector<proto::NativeSub>& subs,
                         std::span<const aoip::arc::Write> writes, std::uint16_t native_rx,
                         const CtrlLog& log, const Forget& forget) {
  for (const auto& w : writes) {
    const std::uint16_t r = w.rx;
    bool named = w.names.has_value();
    if (named && !(proto::one_line(w.names->first) && proto::one_line(w.names->second))) {
      log(true, fmt::format("network audio: a controller's subscription refused rx={} "
                            "channel={} device={}",
                            r, shown(w.names->first), shown(w.names->second)));
      named = false;
    }
    auto same = std::find_if(subs.begin(), subs.end(), [&](const proto::NativeSub& s) {
      return s.rx == r && named && s.channel == w.names->first && s.device == w.names->second;
    });
    if (same != subs.end()) continue;
    std::erase_if(subs, [&](const proto::NativeSub& s) { return s.rx == r; });
    // The old entry is already erased here, so a named write to channel 0 or past native_rx ends
    // as an unsubscribe.
    if (!named || r < 1 || r > native_rx) {
      log(false, fmt::format("network audio: unsubscribed rx={}", r));
      continue;
    }
    const auto& channel = w.names->first;
    const auto& device = w.names->second;
    log(false, fmt::format("network audio: subscribed rx={} channel={} device={}", r,
                           log_field(channel), log_field(device)));
    if (const auto n = proto::native_channel(channel)) {
      // Compares numbers, not text: with "05" of A listed, adding "5" of A keeps the look-up. The
      // replaced entry of r no longer counts.
      const bool known = std::any_of(subs.begin(), subs.end(), [&](const proto::NativeSub& s) {
        return s.device == device && proto::native_channel(s.channel) == n;
      });
      if (!known) forget(device, *n);
    }
    subs.push_back({r, device, channel});
  }
  std::stable_sort(subs.begin(), subs.end(), [](auto& a, auto& b) { return a.rx < b.rx; });
}

}  // namespace engine::net
