/*
 * Matches the preamp links in the mixer state with one thread per console serial and keeps both
 * sides in step by messages. `sync` turns links into wants, groups them by serial, starts or
 * retires threads, and sends each one only what differs from what its `Thread` entry recorded.
 * Reports held in `reported` come back through the same pass, which merges them into the stored
 * values and hands changes to the caller in `Synced`. A generation number ties a report to the
 * stored values it answers. `write` relies on the wants left by the latest `sync`, and `stop`
 * closes every inbox before joining.
 */
#include "src/engine/preamp/links.hpp"

#include <algorithm>
#include <charconv>
#include <thread>

#include <spdlog/spdlog.h>

#include "src/proto/check/check_device.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace engine::preamp {
namespace {

using std::chrono::seconds;

bool local(const proto::Ipv4& a) {
  const auto& o = a.octets;
  return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168) ||
         (o[0] == 169 && o[1] == 254);
}

// Folds ASCII letters only, whatever the locale. The size test must come first, because
// `std::equal` is given no end for `b`.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
           };
           return lower(x) == lower(y);
         });
}

// Yields the transmitter's channel number, or a text saying why there is none. Input `c` counts
// from 1, with the AES67 channels ahead of the native ones. With 2 AES67 channels, input 3 is
// native channel 1; if that one subscribes to "000007" on the link's transmitter, the result is 7.
std::variant<std::uint16_t, std::string> feed_for(const proto::AoipConfig& e,
                                                  const proto::PreampLink& link, std::uint32_t c) {
  std::uint32_t aes = 0;
  for (const auto& r : e.receives) aes = std::min<std::uint32_t>(aes + r.channels, 65535);
  if (c <= aes) return std::string("No preamp: an AES67 stream");
  const auto n = c - aes;
  const auto sub = std::find_if(e.native_subs.begin(), e.native_subs.end(),
                                [n](const proto::NativeSub& s) { return s.rx == n; });
  if (sub == e.native_subs.end() || link.transmitter.empty()) return std::string("Not subscribed");
  if (!same_ignoring_case(sub->device, link.transmitter)) return "No preamp: from " + sub->device;
  const auto& text = sub->channel;
  // A number that fits in 16 bits, leading zeros and all.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char ch) { return ch >= '0' && ch <= '9'; });
  std::uint16_t v = 0;
  if (digits) {
    // An overflowing number sets `err`, so it ends up unresolvable like one outside 1 to 64:
    // "0000065" parses as 65 and is refused.
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (err == std::errc{} && end == text.data() + text.size() && v >= 1 && v <= 64) return v;
  }
  return "Unresolvable: " + text;
}

// Tests presence, not size: a stored gain of 0 dB or a phantom of false still counts as a value.
bool has_value(const proto::SavedPreamp& s) {
  return s.gain_db || s.phantom || s.pad;
}

}  // namespace

// Each value appears once even when several wants name its port. The stable order lets `sync`
// compare two results with `!=` to detect a change.
SavedList tell(const SavedList& values, const std::vector<proto::PreampWant>& wants) {
  SavedList out;
  for (const auto& v : values)
    if (std::any_of(wants.begin(), wants.end(),
                    [&v](const proto::PreampWant& w) { return key_of(w.port) == key_of(v.first); }))
      out.push_back(v);
  return out;
}

std::vector<proto::PreampWant> wants_of(const proto::MixerState& state) {
  std::vector<proto::PreampWant> out;
  for (const auto& link : state.preamp_links) {
    if (link.serial.empty()) continue;
    const auto alias =
        std::find_if(state.aliases.begin(), state.aliases.end(),
                     [&link](const proto::DeviceAlias& a) { return a.id == link.alias; });
    // A link whose alias or endpoint is gone, or whose alias has no inputs, yields no wants; the
    // other links still do.
    if (alias == state.aliases.end()) continue;
    const auto* e = proto::endpoint(state.endpoints, alias->device);
    if (!e || !alias->inputs) continue;
    const auto [first, last] = *alias->inputs;
    std::uint32_t count = e->native_rx;
    for (const auto& r : e->receives) count += r.channels;
    // The alias may span more inputs than the endpoint has: with inputs 1 to 16 on 8 channels,
    // `hi` is 8 and the ports are 0 to 7.
    const auto hi = std::min<std::uint32_t>(count, last);
    if (hi < first) continue;
    for (std::uint32_t c = first; c <= hi; ++c) {
      proto::PreampWant w;
      w.serial = link.serial;
      // Inputs count from 1, port channels from 0.
      w.port = {alias->device, static_cast<std::uint16_t>(c - 1), proto::Width::Mono};
      w.feed = feed_for(*e, link, c);
      w.alias = link.alias;
      w.card = link.card;
      w.writes = link.writes;
      w.lock = link.lock;
      out.push_back(std::move(w));
    }
  }
  return out;
}

// Each thread gets its own copy of `engine` but shares `clock` by reference, so the clock must
// outlive every thread started here.
SpawnConsole console_spawner(Report engine, const rt::Clock& clock, std::uint16_t port) {
  return
      [engine = std::move(engine), &clock, port](
          const std::string& serial,
          rt::MpscChannel<ToConsole>::Receiver inbox) -> tl::expected<ThreadHandle, std::string> {
        auto done = std::make_shared<std::atomic<bool>>(false);
        ThreadHandle handle{done, {}};
        try {
          handle.thread =
              std::thread([serial, inbox = std::move(inbox), engine, &clock, port, done]() mutable {
                rt::name_thread("preamp wing " + serial);
                // An exception leaving a thread's function would terminate the whole process, so
                // it is logged here and the thread ends normally.
                try {
                  run_console(serial, std::move(inbox), engine, clock, port);
                } catch (const std::exception& e) {
                  spdlog::error("preamp: {}: its thread failed: {}", serial, e.what());
                }
                // Set last, after `run_console` has returned or failed. The release pairs with the
                // acquire loads in `sync`, which then expects the join to be short.
                done->store(true, std::memory_order_release);
              });
        } catch (const std::system_error& e) {
          // The system refusing a new thread becomes an error value, which `sync` treats like a
          // thread that ended.
          return tl::unexpected(std::string(e.what()));
        }
        return handle;
      };
}

Links::Links(rt::MpscChannel<std::vector<proto::Ipv4>>::Sender finder_, SpawnConsole spawn,
             const rt::Clock& clock)
    : finder(std::move(finder_)), spawn_(std::move(spawn)), clock_(clock) {}

Links::~Links() {
  // Harmless after an explicit `stop`: by then there is nothing left to retire or join.
  stop();
}

void Links::stop() {
  finder = {};
  // All inboxes close before the first join, so the threads wind down side by side and their waits
  // do not add up.
  for (auto it = threads.begin(); it != threads.end();) it = retire(it);
  for (auto& h : ending_)
    if (h.thread.joinable()) h.thread.join();
  ending_.clear();
}

std::map<std::string, Thread>::iterator Links::retire(std::map<std::string, Thread>::iterator it) {
  // The handle has to move out before the erase: destroying a `std::thread` that is still joinable
  // terminates the process. The erase then destroys the sender, which closes the inbox.
  ending_.push_back(std::move(it->second.handle));
  return threads.erase(it);
}

void Links::find(const proto::Ipv4& a) {
  if (!local(a)) {
    spdlog::warn("preamp: {} isn't a local address: not asked", a.text());
    return;
  }
  // Asking again moves an address to the back, so the one dropped beyond 16 is the one asked for
  // longest ago.
  std::erase(asked_addresses, a);
  asked_addresses.push_back(a);
  if (asked_addresses.size() > 16) asked_addresses.erase(asked_addresses.begin());
  spdlog::info("preamp: looking for a console at {}", a.text());
  tell_finder();
}

void Links::tell_finder() {
  auto list = link_addresses;
  list.insert(list.end(), asked_addresses.begin(), asked_addresses.end());
  // `std::unique` removes only neighbouring duplicates, hence the sort. An address may be both
  // asked for and set on a link.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  finder.send(std::move(list));
}

void Links::write(const proto::MixerState& state, const std::vector<proto::HwPort>& ports,
                  const PreampValue& value) {
  std::vector<std::tuple<std::string, std::string, std::uint16_t>> written;
  for (const auto& port : ports) {
    const auto ctl = proto::preamp_ctl(state, port);
    if (!ctl || !ctl->live || !ctl->amp) continue;
    const proto::Amp& amp = *ctl->amp;
    // The map is ordered by serial, so when two consoles want the same port the smaller serial
    // gets the write.
    const auto owner = std::find_if(threads.begin(), threads.end(), [&port](const auto& t) {
      return std::any_of(
          t.second.wants.begin(), t.second.wants.end(),
          [&port](const proto::PreampWant& w) { return key_of(w.port) == key_of(port); });
    });
    if (owner == threads.end()) continue;
    const auto triple = std::tuple{owner->first, amp.group, amp.input};
    // Two ports can lead to the same console input, which then gets one message. A triple is noted
    // only after a successful send, so a later port may try again.
    if (std::find(written.begin(), written.end(), triple) != written.end()) continue;
    if (owner->second.sender.send(to_console::Write{amp.group, amp.input, value}))
      written.push_back(triple);
  }
}

// An unset field in the result means no change, not an empty list. The caller is expected to put
// returned values into the state before the next pass; otherwise the threads are sent the old ones
// again as a difference.
Synced Links::sync(const proto::MixerState& state) {
  // Link addresses.
  std::vector<proto::Ipv4> addresses;
  for (const auto& l : state.preamp_links)
    if (l.address) addresses.push_back(*l.address);
  // Done ahead of the early return, so that removing the last link still takes its address off the
  // finder's list.
  if (addresses != link_addresses) {
    link_addresses = std::move(addresses);
    tell_finder();
  }
  // Running threads or published preamps without any link still need the full pass, to be retired
  // and cleared.
  if (state.preamp_links.empty() && threads.empty() && state.preamps.empty()) return {};

  const auto all_wants = wants_of(state);
  std::map<std::string, std::vector<proto::PreampWant>> groups;
  for (const auto& w : all_wants) groups[w.serial].push_back(w);

  // Threads told to end earlier and done by now are joined without a wait.
  std::erase_if(ending_, [](ThreadHandle& h) {
    // Skipping unfinished threads keeps this pass from blocking on a join.
    if (h.done && !h.done->load(std::memory_order_acquire)) return false;
    if (h.thread.joinable()) h.thread.join();
    return true;
  });
  const auto t = now();
  for (auto it = threads.begin(); it != threads.end();) {
    if (!groups.contains(it->first)) {
      spdlog::info("preamp: {}: no link left, its thread ends", it->first);
      it = retire(it);
    } else if (it->second.handle.done && it->second.handle.done->load(std::memory_order_acquire)) {
      spdlog::warn("preamp: {}: its thread ended; started again within a minute", it->first);
      ended[it->first] = t;
      it = retire(it);
    } else {
      ++it;
    }
  }
  // Without this, the preamps of a retired thread could still be published below.
  std::erase_if(reported, [this](const auto& r) { return !threads.contains(r.first); });

  for (const auto& [serial, group] : groups) {
    // An address set on a link wins over the one discovered for the same serial.
    std::optional<proto::Ipv4> address;
    for (const auto& l : state.preamp_links)
      if (l.serial == serial && l.address) {
        address = l.address;
        break;
      }
    if (!address)
      for (const auto& c : state.consoles)
        if (c.serial == serial) {
          address = c.address;
          break;
        }
    if (!threads.contains(serial)) {
      // A thread that ended at 0 s is not started again at 59 s, but is at 60 s.
      if (const auto e = ended.find(serial);
          e != ended.end() && (t < e->second || t - e->second < seconds(60)))
        continue;
      auto [tx, rx] = rt::MpscChannel<ToConsole>::make();
      auto handle = spawn_(serial, std::move(rx));
      if (!handle) {
        spdlog::warn("preamp: {}: no thread: {}", serial, handle.error());
        // A failed start waits the same minute, instead of being retried on every pass.
        ended[serial] = t;
        continue;
      }
      spdlog::info("preamp: {}: its thread starts", serial);
      // The empty entry makes the comparisons below send whatever is known; the unset `saved` also
      // forces a first Saved message, with generation 1.
      threads.emplace(serial,
                      Thread{std::move(tx), {}, std::nullopt, std::move(*handle), 0, std::nullopt});
    }
    auto& th = threads.at(serial);
    bool ok = true;
    if (address != th.address) {
      th.address = address;
      ok = th.sender.send(to_console::Address{address});
    }
    if (ok && group != th.wants) {
      th.wants = group;
      ok = th.sender.send(to_console::Wants{group});
    }
    if (!ok) {
      spdlog::warn("preamp: {}: its thread is gone; started again within a minute", serial);
      // `th` dangles from here on. The report is erased by hand because the clean-up of `reported`
      // has already run.
      retire(threads.find(serial));
      reported.erase(serial);
      ended[serial] = t;
    }
  }

  // Stored values.
  SavedList running = state.preamp_values;
  std::vector<Moved> moved;
  const auto patched = proto::patched_ports(state);
  for (auto& [serial, th] : threads) {
    auto told = tell(running, th.wants);
    if (!th.saved || told != *th.saved) {
      // A new or changed entry holding a value raises the generation; a mere removal does not.
      // Dropping channel 0's value keeps generation 1, and storing 10 dB for channel 1 makes it 2.
      bool raise = !th.saved;
      if (!raise)
        for (const auto& e : told)
          if (has_value(e.second) &&
              std::find(th.saved->begin(), th.saved->end(), e) == th.saved->end())
            raise = true;
      if (raise) ++th.generation;
      th.saved = told;
      th.sender.send(to_console::Saved{told, th.generation});
      // The report at hand answers the previous values, so merging waits for a later pass.
      continue;
    }
    const auto rep = reported.find(serial);
    // A report from an older generation would overwrite newly stored values with the console's
    // earlier settings.
    if (rep == reported.end() || rep->second.generation != th.generation) continue;
    const auto& held = rep->second.recalling;
    std::vector<const proto::Preamp*> taken;
    for (const auto& p : rep->second.preamps)
      if (p.online && p.amp && !p.locked &&
          std::none_of(held.begin(), held.end(),
                       [&p](const proto::HwPort& h) { return key_of(h) == key_of(p.port); }))
        taken.push_back(&p);
    // `running` stays untouched until the moves are found, since they compare against the gain
    // stored before this merge.
    auto merged = running;
    for (const auto* p : taken) {
      const auto it = std::find_if(merged.begin(), merged.end(), [p](const auto& v) {
        return key_of(v.first) == key_of(p->port);
      });
      if (it != merged.end()) {
        it->second.gain_db = p->amp->gain_db;
        it->second.phantom = p->amp->phantom;
        // A preamp that reports no pad leaves the stored one alone.
        if (p->amp->pad) it->second.pad = p->amp->pad;
      } else if (std::any_of(patched.begin(), patched.end(), [p](const proto::HwPort& h) {
                   return key_of(h) == key_of(p->port);
                 })) {
        // A port without a stored value gains one only if it is patched.
        merged.push_back({{p->port.device, p->port.channel, proto::Width::Mono},
                          {p->amp->gain_db, p->amp->phantom, p->amp->pad}});
      }
    }
    auto& gains = last_gains[serial];
    for (const auto* p : taken) {
      const auto port = key_of(p->port);
      const Input input{p->amp->group, p->amp->input};
      const auto it = std::find_if(running.begin(), running.end(),
                                   [&port](const auto& v) { return key_of(v.first) == port; });
      if (it != running.end() && it->second.gain_db &&
          std::fabs(p->amp->gain_db - *it->second.gain_db) > 0.01f) {
        // A move needs the same console input as last time and a last gain equal to the stored
        // one. Stored and last seen at 12.004, a report of 12.5 is a move; had the port been on
        // another input, the new gain would only be merged.
        const auto last = gains.find(port);
        if (last != gains.end() && last->second.first == input &&
            last->second.second == *it->second.gain_db)
          moved.push_back({{port.first, port.second, proto::Width::Mono},
                           *it->second.gain_db,
                           p->amp->gain_db});
      }
      // Recorded even when nothing moved, as the baseline for the next report.
      gains[port] = {input, p->amp->gain_db};
    }
    if (merged != running) {
      running = std::move(merged);
      auto again = tell(running, th.wants);
      if (again != *th.saved) {
        th.saved = again;
        // The generation stays as it is, because these values came from the console itself.
        // Updating `saved` stops the next pass from sending them again.
        th.sender.send(to_console::Saved{std::move(again), th.generation});
      }
    }
  }

  Synced out;
  out.moved = std::move(moved);
  if (running != state.preamp_values) out.values = std::move(running);
  std::vector<proto::Preamp> published;
  for (const auto& [serial, rep] : reported)
    for (const auto& p : rep.preamps)
      if (std::any_of(all_wants.begin(), all_wants.end(), [&p](const proto::PreampWant& w) {
            // Reports of any generation and held ones are published too, provided a link still
            // wants that port under that alias.
            return w.port == p.port && w.alias == p.alias;
          }))
        published.push_back(p);
  if (published != state.preamps) out.preamps = std::move(published);
  return out;
}

}  // namespace engine::preamp
