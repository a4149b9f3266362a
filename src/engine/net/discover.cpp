/*
 * Turns the system's interface list and the SAP datagrams heard on each address into one
 * NetworkInfo whenever something changed. The thread started by spawn_discovery calls pass, then
 * sleeps a second. A pass refreshes the interfaces when 5 s have gone by, drains each listener
 * into the stream table, expires old entries and builds the result with info. The refresh comes
 * first because it opens the listeners and fills own_, which the SDP reader is given with each
 * datagram. The state lives in one Discovery on one thread, so no locks are taken.
 */
#include "src/engine/net/discover.hpp"

#include <ifaddrs.h>
#include <limits.h>
#include <unistd.h>
#include <net/if.h>
#include <netinet/in.h>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "aoip/src/sock.hpp"
#include "platform/rt/rt.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/serde/utf8.hpp"

namespace engine::net {

// refresh() compares lists position by position, so a fixed order keeps a reshuffled system list
// from looking like a change.
void sort_adapters(std::vector<proto::NetIface>& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    if (a.name != b.name) return a.name < b.name;  // byte-wise; a prefix first
    return a.addr.value() < b.addr.value();
  });
}

std::vector<proto::NetIface> adapters() {
  std::vector<proto::NetIface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    // getifaddrs gives a null ifa_addr for an interface without an address, so that test must come
    // before the family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
    const auto a = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if ((a >> 24) == 127 || (a >> 16) == 0xA9FE) continue;
    proto::NetIface n;
    n.name = i->ifa_name;
    n.addr = proto::Ipv4::of(a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    out.push_back(std::move(n));
  }
  // The names were copied into strings above, so nothing in `out` points into the list freed here.
  freeifaddrs(list);
  sort_adapters(out);
  return out;
}

// Searches a freshly read adapters() list, so a loopback or link-local address ends in
// no_such_device_or_address, as does a list that could not be read.
tl::expected<std::uint32_t, std::error_code> if_index(const proto::Ipv4& addr) {
  for (const auto& a : adapters()) {
    if (a.addr != addr) continue;
    // c_str() ends at the first NUL for the C call below, which would then look up a shorter name.
    if (a.name.find('\0') != std::string::npos)
      return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
    const unsigned idx = if_nametoindex(a.name.c_str());
    // Zero is the failure value of if_nametoindex, for instance when the interface vanished after
    // the list was read; errno is taken before another call can change it.
    if (idx == 0) return tl::unexpected(std::error_code(errno, std::system_category()));
    return idx;
  }
  return tl::unexpected(std::make_error_code(std::errc::no_such_device_or_address));
}

bool is_wifi(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path("/sys/class/net") / name;
  return std::filesystem::exists(dir / "wireless", ec) ||
         std::filesystem::exists(dir / "phy80211", ec);
}

bool Discovery::refresh() {
  auto list = env_.adapters();
  // The Wi-Fi flag is left out: `list` has not been asked about it yet, while ifaces_ already
  // carries the answers.
  const bool same = list.size() == ifaces_.size() &&
                    std::equal(list.begin(), list.end(), ifaces_.begin(), [](auto& a, auto& b) {
                      return a.name == b.name && a.addr == b.addr;
                    });
  if (same) return false;
  // One look per distinct name, however many addresses it carries.
  std::string last;
  bool last_wifi = false;
  for (auto& i : list) {
    // Relies on equal names being adjacent, as sort_adapters leaves them. The test for the front
    // entry forces a look even if the first name is empty and so equals the initial `last`.
    if (i.name != last || &i == &list.front()) {
      last = i.name;
      last_wifi = env_.wifi(i.name);
    }
    i.wifi = last_wifi;
  }
  // The old listeners stay open until the swap below, so both sets exist for a moment. An address
  // whose listener fails stays in the interface list.
  std::vector<std::unique_ptr<SapListener>> fresh;
  for (const auto& i : list) {
    auto l = env_.listen(i.addr);
    if (!l) {
      env_.warn("network audio: no SAP listener on " + i.name + ": " + l.error());
      continue;
    }
    fresh.push_back(std::move(*l));
  }
  listeners_ = std::move(fresh);
  own_.clear();
  for (const auto& i : list) own_.push_back(i.addr.value());
  ifaces_ = std::move(list);
  return true;
}

bool Discovery::drain(SapListener& l, std::uint64_t now_ms) {
  bool changed = false;
  // The cap bounds the time one busy listener can take; datagrams beyond it wait for the next
  // pass.
  for (std::size_t k = 0; k < kDrainMax; ++k) {
    auto len = l.try_recv(buf_);
    if (!len) break;
    auto h = aoip::sdp::read(std::span(buf_).first(*len), own_);
    if (h) changed |= table_.hear(*h, now_ms);
  }
  return changed;
}

std::optional<proto::NetworkInfo> Discovery::pass(std::uint64_t now_ms) {
  // Linux has no input polling to read: the state stays Unknown.
  bool changed = false;
  // The first pass refreshes because refreshed_at_ is empty. After a refresh at 5000, a pass at
  // 9999 skips it and one at 10000 does it. The subtraction is unsigned, so now_ms must not go
  // backwards.
  if (!refreshed_at_ || now_ms - *refreshed_at_ >= kRefreshMs) {
    refreshed_at_ = now_ms;
    changed |= refresh();
  }
  for (auto& l : listeners_) changed |= drain(*l, now_ms);
  // Expiry follows the drain so that an announcement waiting in a socket counts before its
  // stream's age is judged.
  changed |= table_.expire(now_ms);
  if (!changed) return std::nullopt;
  return info();
}

std::string host_name() {
  // The buffer is zeroed and its last byte is withheld from gethostname, so the text is terminated
  // even when the name is cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return serde::utf8::lossy(buf);
}

proto::NetworkInfo Discovery::info() const {
  proto::NetworkInfo n;
  n.ifaces = ifaces_;
  n.rxpoll = rxpoll_;
  // The UI names new endpoints after this computer.
  n.host = host_name();
  for (const auto& e : table_.entries()) {
    proto::NetStream s;
    s.name = e.desc.name;
    proto::to_one_line(s.name, 64);
    s.info = e.desc.info;
    proto::to_one_line(s.info, 1280);
    s.encoding = e.desc.encoding;
    proto::to_one_line(s.encoding, 16);
    const auto o = e.origin, g = e.desc.group;
    s.origin = proto::Ipv4::of(o >> 24, (o >> 16) & 0xFF, (o >> 8) & 0xFF, o & 0xFF);
    s.group = proto::Ipv4::of(g >> 24, (g >> 16) & 0xFF, (g >> 8) & 0xFF, g & 0xFF);
    s.port = e.desc.port;
    s.rate = e.desc.rate;
    s.media_offset = e.desc.media_offset;
    // Clamped before narrowing: 65536 channels would otherwise turn into 0.
    s.channels = static_cast<std::uint16_t>(std::min<std::uint64_t>(e.desc.channels, 65535));
    s.ptime_ms = static_cast<float>(e.desc.ptime);
    s.ptp_leader = aoip::sdp::leader_hex(e.desc.ptp);
    n.streams.push_back(std::move(s));
  }
  return n;
}

namespace {

class RxListener final : public SapListener {
 public:
  explicit RxListener(aoip::sock::Rx rx) : rx_(std::move(rx)) {}
  std::optional<std::size_t> try_recv(std::span<std::uint8_t> buf) override {
    auto d = rx_.try_recv(buf);  // a datagram cut by the buffer is skipped there
    if (!d) return std::nullopt;
    return d->len;
  }

 private:
  aoip::sock::Rx rx_;
};

}  // namespace

// The caller must join or detach the returned thread before destroying it. `closed` is asked once
// before each pass, so stopping can take a sleep of one second.
tl::expected<std::thread, std::string> spawn_discovery(
    std::function<bool()> closed, std::function<bool(proto::NetworkInfo)> send,
    std::function<void(const std::string&)> warn) {
  DiscoveryEnv env;
  env.adapters = [] { return adapters(); };
  env.wifi = is_wifi;
  env.listen =
      [](const proto::Ipv4& addr) -> tl::expected<std::unique_ptr<SapListener>, std::string> {
    auto rx = aoip::sock::Rx::open(aoip::consts::sap_port, aoip::consts::sap_group, addr.value());
    if (!rx) return tl::unexpected(rx.error().message());
    return std::make_unique<RxListener>(std::move(*rx));
  };
  env.warn = warn;
  try {
    // The lambda is mutable so that `env` can be moved out of it into the Discovery.
    return std::thread(
        [env = std::move(env), closed = std::move(closed), send = std::move(send)]() mutable {
          rt::name_thread("aoip discover");
          auto& clock = rt::MonotonicClock::instance();
          const std::uint64_t start = clock.now_ns();
          Discovery d(std::move(env));
          for (;;) {
            if (closed()) return;
            if (auto info = d.pass((clock.now_ns() - start) / 1'000'000))
              if (!send(std::move(*info))) return;
            clock.sleep_until(clock.now_ns() + 1'000'000'000);
          }
        });
  } catch (const std::system_error& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace engine::net
