/*
 * Console reports are stored by post() and turned into state changes by the next sync(), which
 * hands the resulting deltas to `emit`. Accepted commands travel the other way, through command()
 * to the consoles or to the discovery thread's address list. The state is taken const throughout,
 * so a change takes hold only when the receiver of `emit` applies it. start_preamps() ties the
 * threads to the owner's inbox and gives discovery the stop flag that the destructor raises.
 */
#include "src/engine/owner/preamps.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "src/engine/owner/log.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/preamp/discover.hpp"
#include "src/proto/check/check_device.hpp"

namespace engine {

Preamps::Preamps(rt::MpscChannel<std::vector<proto::Ipv4>>::Sender finder, preamp::SpawnConsole spawn,
                 const rt::Clock& clock, std::shared_ptr<std::atomic<bool>> stop)
    : clock_(clock), links_(std::move(finder), std::move(spawn), clock), stop_(std::move(stop)) {}

Preamps::~Preamps() {
  // Raised before the join below, which would otherwise wait on a thread not yet told to end. The
  // release store pairs with the acquire load in start_preamps().
  if (stop_) stop_->store(true, std::memory_order_release);
  // The finder's channel and every console's inbox closed, each thread is joined: none logs
  // or posts once the registry is gone.
  links_.stop();
  // Not joinable when discovery was off or its thread could not start; join() would then throw.
  if (discovery_.joinable()) discovery_.join();
}

void Preamps::post(const std::string& serial, preamp::Post post) {
  if (!links_.threads.contains(serial)) return;
  // A write this console shows, or gave up on, waits no longer; a preamp it reports waits
  // no longer on any other console.
  if (auto own = links_.last_gains.find(serial); own != links_.last_gains.end())
    for (const auto& port : post.gave_up) own->second.erase(preamp::key_of(port));
  for (auto& [other, gains] : links_.last_gains) {
    // With S1 reporting input 0, a gain waiting for that input on S2 is dropped while S1's own
    // stays.
    if (other == serial) continue;
    for (const auto& p : post.preamps) gains.erase(preamp::key_of(p.port));
  }
  // A report without a time keeps the last one, whichever console set it.
  if (post.heard) links_.heard = post.heard;
  // Must come last: the loop above still reads the preamps moved out here. The console's earlier
  // report is replaced whole.
  links_.reported[serial] = {post.generation, std::move(post.preamps), std::move(post.recalling)};
}

// A command of another kind matches no branch and does nothing here.
void Preamps::command(const proto::MixerState& state, const proto::Command& command) {
  if (const auto* f = std::get_if<proto::cmd::FindConsole>(&command))
    links_.find(f->address);
  else if (const auto* g = std::get_if<proto::cmd::SetGain>(&command))
    links_.write(state, g->ports, preamp::Gain{proto::preamp_gain(g->gain_db)});
  else if (const auto* p = std::get_if<proto::cmd::SetPhantom>(&command))
    links_.write(state, p->ports, preamp::Phantom{p->on});
}

std::size_t Preamps::sync(const proto::MixerState& state, const Emit& emit) {
  preamp::Synced synced = links_.sync(state);
  std::vector<proto::Delta> list;
  if (synced.values) list.emplace_back(proto::delta::PreampValues{std::move(*synced.values)});
  std::vector<proto::GainMove> moves;
  for (const auto& m : synced.moved)
    moves.push_back(proto::GainMove{m.port.device, m.port.channel, m.before_db, m.now_db});
  std::size_t compensated = 0;
  if (!moves.empty()) {
    // Worked out before anything is emitted, because `emit` may change the very state this reads.
    proto::GainFollow follow = proto::gain_moved(state, moves);
    // Counts only the compensating deltas: a move from 26 to 20 dB that no strip follows gives 0,
    // though its new stored value is still published.
    compensated = follow.deltas.size();
    for (auto& d : follow.deltas) list.push_back(std::move(d));
    if (follow.notice) list.emplace_back(proto::delta::Notice{std::move(*follow.notice)});
  }
  // A single delta goes out bare, several as one batch with the stored values first, and an empty
  // list sends nothing.
  if (list.size() == 1)
    emit(std::move(list.front()));
  else if (list.size() > 1)
    emit(proto::delta::Batch{std::move(list)});
  if (synced.preamps) emit(proto::delta::Preamps{std::move(*synced.preamps)});
  if (compensated > 0) {
    // Signed, so a heard time ahead of the clock reads as a small negative number. 2,500,000 ns
    // gives 2.5; -1 means no time was recorded.
    const double since_heard_ms =
        links_.heard ? static_cast<double>(static_cast<std::int64_t>(clock_.now_ns()) -
                                           links_.heard->count()) /
                           1e6
                     : -1.0;
    log().info("gain modes: compensated moves={} since_heard_ms={}", moves.size(),
               since_heard_ms);
  }
  return compensated;
}

void Preamps::announce(const proto::MixerState& state, const Emit& emit) {
  if (state.preamp_values.empty() || state.preamp_links.empty()) return;
  const auto found = [&](const std::string& serial) {
    return std::any_of(state.consoles.begin(), state.consoles.end(),
                       [&](const proto::ConsoleInfo& c) { return c.serial == serial; });
  };
  const bool waiting =
      std::any_of(state.preamp_links.begin(), state.preamp_links.end(),
                  [&](const proto::PreampLink& l) { return l.writes && !found(l.serial); });
  // Leaves before `announced_` is touched, so a console seen while nothing waits can still be told
  // later.
  if (!waiting) return;
  for (const auto& c : state.consoles) {
    const bool linked =
        std::any_of(state.preamp_links.begin(), state.preamp_links.end(),
                    [&](const proto::PreampLink& l) { return l.serial == c.serial; });
    // The link test comes first: a linked console is not marked as told, and can be announced if
    // its link is removed later.
    if (linked || !announced_.insert(c.serial).second) continue;
    emit(proto::delta::Notice{
        fmt::format("{} found: pick it in Settings › Devices to send this session's preamps",
                    c.name)});
  }
}

void preamp_post(const proto::MixerState& state, Preamps* registry, const std::string& serial,
                 preamp::Post post, const Preamps::Emit& emit) {
  if (post.notice) {
    const auto link =
        std::find_if(state.preamp_links.begin(), state.preamp_links.end(),
                     [&](const proto::PreampLink& l) { return l.serial == serial; });
    // Refers into the state without a copy; the text is formatted before `emit` can change that
    // state.
    const std::string& name = link != state.preamp_links.end() ? link->name : serial;
    emit(proto::delta::Notice{fmt::format("{}: {}", name, *post.notice)});
  }
  // Last, since it moves the post whose notice is read above. Without a registry the notice is
  // still shown.
  if (registry) registry->post(serial, std::move(post));
}

void consoles_found(const proto::MixerState& state, std::vector<proto::ConsoleInfo> consoles,
                    const Preamps::Emit& emit) {
  // Compares order too, so the same consoles in another order are published again.
  if (consoles != state.consoles) emit(proto::delta::Consoles{std::move(consoles)});
}

std::unique_ptr<Preamps> start_preamps(InboxSender<Req> inbox, bool discover, std::uint16_t port) {
  const rt::Clock& clock = rt::MonotonicClock::instance();
  auto [finder, asked] = rt::MpscChannel<std::vector<proto::Ipv4>>::make();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  preamp::Report report = [inbox](const std::string& serial, preamp::Post post) {
    return inbox.post(req::PreampPost{serial, std::move(post)});
  };
  auto out = std::make_unique<Preamps>(std::move(finder),
                                       preamp::console_spawner(std::move(report), clock, port),
                                       clock, stop);
  // The receiving end `asked` goes at this return, so addresses searched for then have no reader.
  if (!discover) return out;
  preamp::DiscoveryEngine engine{
      [stop] { return stop->load(std::memory_order_acquire); },
      [inbox](const std::vector<proto::ConsoleInfo>& list) {
        return inbox.post(req::ConsolesFound{list});
      }};
  try {
    // `mutable` lets the thread move its captured engine and receiver onwards.
    out->adopt(std::thread([engine = std::move(engine), asked = std::move(asked), &clock, port]() mutable {
      rt::name_thread("preamp discover");
      // An exception leaving a thread's function would end the whole process; caught here, it ends
      // discovery alone.
      try {
        preamp::run_discovery(std::move(engine), std::move(asked), clock, port);
      } catch (const std::exception& e) {
        log().error("preamp discovery failed: {}", e.what());
      }
    }));
  } catch (const std::system_error& e) {
    // The registry is still returned and can serve its consoles without discovery.
    log().warn("preamp: no discovery thread: {}", e.what());
  }
  return out;
}

}  // namespace engine
