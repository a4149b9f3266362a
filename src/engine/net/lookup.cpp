/*
 * Finds out how one channel can be received: the channel record is resolved first, then the flow
 * record it names, and the answer is either that multicast flow or the address, port and latency
 * for a unicast request. The work runs on a detached thread that builds the real resolver and
 * sends one answer, also when no interface is found. Look-up threads share flow results through
 * the table, whose mutex is held around map accesses and not while resolving.
 */
#include "src/engine/net/lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <fmt/format.h>

#include <thread>

#include "platform/rt/rt.hpp"
#include "src/engine/net/discover.hpp"
#include "src/engine/net/records.hpp"
#include "src/engine/net/sap.hpp"

namespace engine::net {

Looked look_up(const RouteKey& key, BundleTable& table, const Resolver& r, const CtrlLog& log) {
  const auto& [device, channel] = key;
  const std::uint64_t start = r.now_ns();
  // Starts as a failure with an empty text; each branch below replaces it, so the empty text never
  // reaches the caller.
  Looked out{key, tl::unexpected(std::string())};
  const std::string chan_name = records::chan_name(channel, device);
  auto chan = r.resolve(chan_name, records::kChanType);
  if (!chan) {
    out.result = tl::unexpected(chan_name + " not found: " + chan.error());
  } else {
    std::optional<Carried> via;
    if (const auto entry = flow_entry(chan->txt)) {
      const std::pair<std::string, std::uint16_t> id{device, entry->id};
      // The outer optional says whether the table has an entry, the inner one whether that flow
      // can be received. An entry that is present but empty therefore skips the second resolve and
      // goes to unicast.
      std::optional<std::optional<BundleAt>> known;
      {
        std::lock_guard g(table.m);
        if (auto it = table.entries.find(id); it != table.entries.end()) known = it->second;
      }
      // The lock is free here, so two threads may resolve the same flow at once. A failed resolve
      // leaves `found` empty and is stored like a refused record, so later look-ups don't wait for
      // it again while the entry stays.
      if (!known) {
        const std::string bund_name = records::bund_name(entry->id, device);
        std::optional<BundleAt> found;
        if (auto bund = r.resolve(bund_name, records::kBundType); !bund) {
          log(false, fmt::format("network audio: {} not found: {}: asked as unicast device={} "
                                 "channel={}",
                                 log_field(bund_name), bund.error(), log_field(device), channel));
        } else if (!(found = check_bund(bund->txt))) {
          log(true, fmt::format("network audio: a multicast flow we can't take (its address, "
                                "channels, rate or depth): asked as unicast record={}",
                                log_field(bund_name)));
        }
        // The first writer wins; every look-up uses what the table holds.
        std::lock_guard g(table.m);
        known = table.entries.try_emplace(id, found).first->second;
      }
      // Positions count from 1: with 8 channels, 8 is taken, while 0 and 9 fall back to unicast
      // and leave the shared entry as it is.
      if (*known && entry->position >= 1 && entry->position <= (*known)->nchan)
        via = Carried{**known, entry->id, entry->position};
    }
    if (via) {
      out.result = std::pair<Via, std::optional<TxAt>>(via, std::nullopt);
    } else {
      // Unicast: where the transmitter takes requests. The daemon's address when it gave one.
      tl::expected<std::uint32_t, std::string> addr =
          chan->addr ? tl::expected<std::uint32_t, std::string>(*chan->addr)
                     : r.host(chan->host, chan->port);
      if (!addr)
        out.result = tl::unexpected(addr.error());
      else
        out.result = std::pair<Via, std::optional<TxAt>>(
            std::nullopt, TxAt{*addr, chan->port, record_latency(chan->txt)});
    }
  }
  const std::uint64_t end = r.now_ns();
  // The comparison keeps the unsigned subtraction from wrapping if the clock did not advance.
  const std::uint64_t ms = end > start ? (end - start) / 1'000'000 : 0;
  if (ms >= 500)
    log(false, fmt::format("network audio: a slow lookup (bundle = via a multicast flow) device={} "
                           "channel={} ms={} ok={}{}",
                           log_field(device), channel, ms, out.result.has_value(),
                           out.result ? fmt::format(" via={}", out.result->first.has_value()) : ""));
  return out;
}

namespace {

tl::expected<std::uint32_t, std::string> system_host(const std::string& host, std::uint16_t port) {
  // "stage.local." is asked as "stage.local"; the error texts keep the name as it was given.
  std::string name = host;
  while (!name.empty() && name.back() == '.') name.pop_back();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list); rc != 0)
    return tl::unexpected(host + ": " + ::gai_strerror(rc));
  // Copied out of the list before it is freed, so both returns below are clear of it. Entries of
  // other families are skipped.
  std::optional<std::uint32_t> v4;
  for (addrinfo* a = list; a && !v4; a = a->ai_next)
    if (a->ai_family == AF_INET)
      v4 = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(list);
  if (!v4) return tl::unexpected(host + ": no IPv4 address");
  return *v4;
}

}  // namespace

bool rx_ask(const proto::Ipv4& iface, RouteKey key, std::shared_ptr<BundleTable> table,
            std::shared_ptr<LookResults> results, CtrlLog log) {
  try {
    // The captures are owned by the thread, which outlives this call; the shared pointers keep the
    // table and the results alive until it ends.
    std::thread([iface, key = std::move(key), table = std::move(table),
                 results = std::move(results), log = std::move(log)] {
      rt::name_thread("aoip lookup");
      const auto idx = if_index(iface);
      if (!idx) {
        results->send({key, tl::unexpected("no adapter: " + idx.error().message())});
        return;
      }
      std::unique_ptr<aoip::dnssd::Client> client;
      // Without a client the look-up still runs: the resolve below fails with a text, which
      // reaches the control thread as an ordinary "not found" answer.
      if (auto c = aoip::dnssd::Client::make()) client = std::move(*c);
      Resolver r;
      r.resolve = [&](const std::string& name, std::string_view type)
          -> tl::expected<aoip::dnssd::Resolved, std::string> {
        if (!client) return tl::unexpected(std::string("no DNS-SD daemon"));
        auto got = aoip::dnssd::resolve(*client, *idx, name, type);
        if (!got) return tl::unexpected(got.error().shown());
        return std::move(*got);
      };
      r.host = system_host;
      r.now_ns = [] { return rt::MonotonicClock::instance().now_ns(); };
      results->send(look_up(key, *table, r, log));
    }).detach();
    // True means only that the thread started; its outcome comes through `results`. On false
    // nothing will be sent there.
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace engine::net
