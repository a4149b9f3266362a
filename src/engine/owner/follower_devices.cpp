/*
 * Runs the streams of the secondary devices and links on the owner's side, between the device
 * manager and the mixer state. A tick steps the manager, hands on a changed set of links, keeps
 * performance events when they are counted, and publishes states, latencies, notices and link
 * status, each list of states only when it differs from the one in the state. Opens finish on
 * another thread and come back through the inbox to `accept`. Renames and leeway changes asked for
 * at a link's far end are collected from the running streams and run as ordinary `SetLinks`
 * commands through the port. `told_` keeps repeated texts quiet and is shared by link notices and
 * far-end answers.
 */
#include "src/engine/owner/follower_devices.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <set>
#include <utility>

#include "src/engine/device/open_secondary.hpp"
#include "src/engine/device/secondaries.hpp"
#include "src/engine/owner/followers.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/tess/far_end.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/recall/quick_fix.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/validate.hpp"

namespace engine {

namespace {

// A side's figure: what its ring settles at once both ends have run (half a millisecond, a
// producer block and a consumer block); none before that.
std::optional<double> figure_of(const secondary::Ring* r) {
  // A side without a ring and a ring one end of which has not run yet both give none, so a block
  // count of 0 never passes for a short latency. The result is in frames: blocks of 256 and 480 at
  // a rate of 48000 give 256 + 480 + 24 = 760.
  if (!r) return std::nullopt;
  const std::uint32_t p = r->producer_block.load(std::memory_order_relaxed);
  const std::uint32_t c = r->consumer_block.load(std::memory_order_relaxed);
  if (p == 0 || c == 0) return std::nullopt;
  return static_cast<double>(p) + static_cast<double>(c) + r->rate() * 0.5 / 1000.0;
}

// A running follower as its latencies see it.
FollowerView view_of(const audio::SecStream& f) {
  FollowerView v;
  // The order decides: a stream with a link configuration is a link even when it has an endpoint
  // too, and a plain device is what remains.
  v.kind = f.link_config ? FollowerView::Kind::Link
           : f.endpoint  ? FollowerView::Kind::Endpoint
                         : FollowerView::Kind::Device;
  v.plan_rate = f.clock_rate;
  v.rate = f.rate;
  v.block = f.block;
  v.inputs = f.ins;
  v.outputs = f.outs;
  if (f.endpoint) {
    v.receive_ms = f.endpoint->receive_ms;
    v.native = f.endpoint->format == proto::AoipFormat::Native;
    v.endpoint_rate = f.endpoint->rate;
  }
  // The link's rings and its configuration are tested apart, as one may be there without the
  // other. The figures stay empty until both ends of a ring have run.
  if (f.link) {
    v.in_figure = figure_of(f.link->input.get());
    v.out_figure = figure_of(f.link->output.get());
  }
  if (f.link_config) {
    v.link_auto = f.link_config->auto_;
    v.leeway = f.link_config->leeway;
  }
  return v;
}

// A far end's name for a link: control characters (U+0000-U+001F, U+007F-U+009F) removed,
// Unicode white space trimmed at both ends, at most 64 characters kept. The trim follows the
// removal and the cut, so neither leaves white space at an end.
std::string clean_rename(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // In UTF-8 the controls U+0080 to U+009F are the byte C2 followed by 80 to 9F, so both bytes
    // go together. C2 before any other byte begins an ordinary character, such as C2 A9, and is
    // kept.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  std::string kept(proto::trim_white(out));
  proto::cut_chars(kept, 64);
  return std::string(proto::trim_white(kept));
}

// The budget of budget number n (0 the main budget), in ms.
float budget_of(const proto::MixerState& state, std::size_t n) {
  // Groups are numbered from 1 here, so n = 2 reads `groups[1]`. A number past the last group
  // gives 0 rather than reading outside the list.
  if (n == 0) return state.budget.ms;
  return n <= state.groups.size() ? state.groups[n - 1].budget.ms : 0.0F;
}

}  // namespace

// Turns a budget fix into something the user can accept: the budgets to raise, then the link
// change to run afterwards, with the strips that would run late. `raises` come first and the fix's
// own group last. A fix with neither a raise nor a late strip leaves nothing to accept, so the
// text goes out as a plain notice.
proto::Delta far_offer(const std::string& text, const proto::BudgetFix& fix, std::uint32_t link,
                       const tessarine::settings::Ask& ask) {
  proto::delta::Offer offer{text, {}, std::nullopt};
  for (const auto& [group, ms] : fix.raises) offer.raise.emplace_back(group, ms);
  if (fix.need) offer.raise.emplace_back(fix.group, *fix.need);
  proto::LinkWant want{link, ask.leeway, ask.automatic, std::nullopt};
  if (fix.run_late) {
    std::vector<proto::StripId> strips{fix.run_late->first};
    strips.insert(strips.end(), fix.also_late.begin(), fix.also_late.end());
    want.late = std::pair{std::move(strips), fix.run_late->second};
  }
  if (offer.raise.empty() && !want.late) return proto::delta::Notice{text};
  offer.then = std::move(want);
  return offer;
}

FollowerDevices::FollowerDevices(InboxSender<Req> inbox, const std::filesystem::path& leeways)
    : FollowerDevices(std::move(inbox), leeways, nullptr, audio::Time::process()) {}

// A null `manager` means the ordinary one is made here; a caller may pass its own, along with the
// time that `candidates` measures health by.
FollowerDevices::FollowerDevices(InboxSender<Req> inbox, const std::filesystem::path& leeways,
                                 std::unique_ptr<device::Secondaries> manager, audio::Time time)
    : manager_(manager ? std::move(manager) : std::make_unique<device::Secondaries>()),
      post_([inbox = std::move(inbox)](device::SecOpened& m) {
        // The inbox drops what it refuses; a copy of the box keeps the message whole, so the
        // open thread closes a stream the owner will never take.
        auto box = std::make_shared<device::SecOpened>(std::move(m));
        // True means the message now belongs to the owner. On false the contents move back from
        // the box into `m`, so the calling thread again holds the whole stream.
        if (post_opened(inbox, box)) return true;
        m = std::move(*box);
        return false;
      }),
      time_(time) {
  audio::set_link_leeway_file(leeways);
}

FollowerDevices::~FollowerDevices() {
  shut_down();
}

void FollowerDevices::tick(const proto::MixerState& state, bool benchmark, const Emit& emit,
                           const std::vector<std::string>& removing) {
  // Set before the manager's tick, so a benchmark's start or end already holds for this pass.
  manager_->settle = benchmark;
  (void)manager_->tick(state, post_);
  hand_links();
  // Taken each tick so they never pile up; kept when the performance records count them.
  auto events = manager_->take_events();
  if (counting_) {
    // A follower on its way out raises its counts as it goes: no dropout anyone hears. That
    // is one a device change is about to take, or took already and closed in this pass, and
    // one found lost, whose loss notice tells the person: its loss and its close come in this
    // one pass, and it runs no more until it is back. The clock device's own network events
    // never come through here.
    const auto kept = [&](const std::string& id) {
      // The `removing` list is asked first: a device about to go still stands in the state, and
      // would otherwise count as kept.
      if (std::find(removing.begin(), removing.end(), id) != removing.end()) return false;
      // The master is no entry of `secondaries`, yet it can run as a follower while another device
      // holds the clock, so it is looked for by itself.
      if (state.device && state.device->id == id) return true;
      return std::any_of(state.secondaries.begin(), state.secondaries.end(),
                         [&](const proto::Secondary& s) { return s.device.id == id; });
    };
    for (auto& e : events) e.leaving = !kept(e.id) || manager_->lost(e.id);
    events_.insert(events_.end(), events.begin(), events.end());
  }
  publish(state, emit);
}

// Called after a tick and after an accepted open, the two places where the set can change.
// `links_` is updated before the callback runs, and an unchanged set makes no call.
void FollowerDevices::hand_links() {
  Links now = manager_->links();
  if (now == links_) return;
  links_ = now;
  if (links_changed_) links_changed_(std::move(now));
}

// With `raise` false the new latencies go out without touching the budgets. The clock's open uses
// that, since it raises them itself right after, for the larger block as well.
void FollowerDevices::publish(const proto::MixerState& state, const Emit& emit, bool raise) {
  auto states = manager_->states(state);
  const auto* open = std::get_if<proto::device_state::Open>(&state.device_state);
  // Without an open clock the block counts as 0 in the latencies below.
  const std::uint32_t clock_block = open ? open->block : 0;
  const std::optional<std::string> clock_id = state.acting_master ? state.acting_master
                                              : state.device
                                                  ? std::optional<std::string>(state.device->id)
                                                  : std::nullopt;
  // The clock is the acting master when there is one, else the configured device. One without an
  // endpoint entry leaves `native_clock` false.
  const proto::AoipConfig* clock_endpoint =
      clock_id ? proto::endpoint(state.endpoints, *clock_id) : nullptr;
  const bool native_clock = clock_endpoint && clock_endpoint->format == proto::AoipFormat::Native;
  for (auto& s : states) {
    if (!std::holds_alternative<proto::device_state::Open>(s.state)) continue;
    for (const auto& r : manager_->running())
      if (r.follower.device == s.id)
        std::tie(s.in_latency, s.out_latency) =
            follower_latencies(view_of(r.follower), clock_block, native_clock);
  }
  // Compared after the latencies are filled in, so a change of latency alone is published too.
  if (states != state.secondary_states) {
    if (!raise) {
      emit(proto::delta::SecondaryStates{std::move(states)});
    } else {
      // Only the budgets the new latencies make too small are raised.
      const auto earlier = proto::raises_needed(state);
      emit(proto::delta::SecondaryStates{std::move(states)});
      raise_budgets(state, emit, "the secondary devices' paths need it", earlier);
    }
  }
  for (auto& text : manager_->take_notices()) emit(proto::delta::Notice{std::move(text)});
  auto status = manager_->link_status();
  if (status != state.link_status) emit(proto::delta::LinkStatus{std::move(status)});
}

// A text told at 0 s is still held at 0.9 s and dropped at 1 s. Repeats do not renew its time,
// since `emplace` leaves an existing entry as it is.
void FollowerDevices::forget_texts(std::chrono::steady_clock::time_point now) {
  std::erase_if(told_, [&](const auto& e) { return now - e.second >= std::chrono::seconds(1); });
}

void FollowerDevices::link_notices(std::chrono::steady_clock::time_point now, const Emit& emit) {
  // A text is told only when it is new to `told_`, so one that keeps coming is heard again only
  // after `forget_texts` has dropped it.
  for (auto& text : manager_->take_link_notices())
    if (told_.emplace(text, now).second) emit(proto::delta::Notice{std::move(text)});
}

bool FollowerDevices::accept(std::shared_ptr<device::SecOpened> msg,
                             const proto::MixerState& state) {
  // A null message or one the manager turns down gives false. The message is moved out of the
  // shared box, so nobody may read the box afterwards.
  if (!msg || !manager_->accept(std::move(*msg), state)) return false;
  hand_links();
  return true;
}

// Followers fit to take the clock over. Asking has an effect: an unhealthy stream is marked as
// failed here, with its reason, and does not wait for a later tick to be found.
std::vector<std::string> FollowerDevices::candidates(const proto::MixerState& state) {
  const std::uint64_t now = time_.ms();
  std::set<std::string> healthy;
  for (const auto& r : manager_->running()) {
    const audio::SecStream& f = r.follower;
    const char* reason = device::unhealthy(f, now);
    if (!reason) {
      healthy.insert(f.device);
      continue;
    }
    // Later ticks see the flag and say "stream error"; the first reason told stays.
    audio::Shared::set(f.shared->error, true);
    manager_->set_reason(f.device, reason);
  }
  std::vector<std::string> out;
  // The result follows the state's order of followers, not that of the running streams. A device
  // must be healthy, in the present device list and able to play, as one that only records cannot
  // hold the clock.
  for (const auto& [info, clock] : proto::followers(state)) {
    const std::string& id = info->id;
    const bool present = std::any_of(state.devices.begin(), state.devices.end(),
                                     [&](const proto::DeviceInfo& d) { return d.id == id; });
    const bool input_only =
        std::find(state.input_only.begin(), state.input_only.end(), id) != state.input_only.end();
    if (healthy.contains(id) && present && !input_only) out.push_back(id);
  }
  return out;
}

void FollowerDevices::renames(const proto::MixerState& state, const CommandPort& port) {
  // Every request is taken from its stream before the first command runs, so no command runs while
  // the manager's list is being walked.
  std::vector<std::pair<std::uint32_t, std::string>> asked;
  for (const auto& r : manager_->running()) {
    const audio::SecStream& f = r.follower;
    if (!f.link_config || !f.live || !f.live->status()) continue;
    if (auto name = f.live->status()->take_rename()) asked.emplace_back(f.link_config->id, *name);
  }
  for (auto& [id, raw] : asked) {
    const std::string name = clean_rename(raw);
    const auto it = std::find_if(state.links.begin(), state.links.end(),
                                 [&](const proto::LinkConfig& l) { return l.id == id; });
    // A link removed meanwhile, a name with nothing left after cleaning and the name it already
    // has are passed over without a command.
    if (it == state.links.end() || name.empty() || name == it->name) continue;
    proto::cmd::SetLinks set{state.links};
    // Copied, because running the command replaces the list that `it` points into, and the log
    // line below still needs the old name.
    const std::string from = it->name;
    set.links[static_cast<std::size_t>(it - state.links.begin())].name = name;
    const proto::Command command{std::move(set)};
    std::optional<std::string> why = port.check(command);
    if (!why) why = port.run(command);
    if (why)
      log().warn("Tessarine: a far-end rename not applied why={} link={}", *why, id);
    else
      log().info("Tessarine renamed by its holder link={} from={} to={}", id, from, name);
  }
}

void FollowerDevices::far_end_changes(const proto::MixerState& state, const CommandPort& port,
                                      const Emit& emit, std::chrono::steady_clock::time_point now) {
  if (!far_) far_ = std::make_unique<tess::FarEnd>();
  struct Asked {
    std::uint32_t id;
    tessarine::settings::Ask ask;
    // Shared with the stream, so the answer can still be written after a command that ends that
    // stream.
    std::shared_ptr<secondary::Live> live;
  };
  std::vector<Asked> asked;
  for (const auto& r : manager_->running()) {
    const audio::SecStream& f = r.follower;
    if (!f.link_config || !f.live || !f.live->status()) continue;
    if (auto a = f.live->status()->take_ask()) asked.push_back({f.link_config->id, *a, f.live});
  }
  forget_texts(now);
  const auto first_in_a_second = [&](const std::string& text) {
    return told_.emplace(text, now).second;
  };
  const auto* open = std::get_if<proto::device_state::Open>(&state.device_state);
  // Only used to word the leeways in the notice; the fallback serves while no clock is open.
  const std::uint32_t rate = open ? open->rate : 48000;
  for (const Asked& a : asked) {
    tessarine::clock_end::Status& st = *a.live->status();
    const std::string peer = st.peer.get().name;
    const auto it = std::find_if(state.links.begin(), state.links.end(),
                                 [&](const proto::LinkConfig& l) { return l.id == a.id; });
    const std::string link_name = it == state.links.end() ? std::string()
                                  : it->name.empty()      ? std::string("Tessarine")
                                                          : it->name;
    tess::FarCheck check;
    std::optional<std::vector<proto::LinkConfig>> links;
    if (it != state.links.end())
      links = proto::links_asked(state.links, a.id, a.ask.leeway, a.ask.automatic);
    std::optional<proto::Command> command;
    std::optional<proto::BudgetFix> fix;
    // Three cases go to `decide`: a link that is not there, a request that changes nothing, and a
    // real change. Only the last has a command, and a budget fix is looked for only when the check
    // refused it.
    if (!links) {
      check.link_known = false;
      check.refusal = fmt::format("no Tessarine {}", a.id);
    } else if (*links == state.links) {
      check.unchanged = true;
    } else {
      command = proto::Command{proto::cmd::SetLinks{*links}};
      check.refusal = port.check(*command);
      if (check.refusal) fix = proto::budget_fix(state, *command);
      check.has_fix = fix.has_value();
      if (fix && fix->need)
        check.missing_ms = std::max(0.0, static_cast<double>(*fix->need) -
                                             static_cast<double>(budget_of(state, fix->group)));
    }
    tess::FarAnswer answer = far_->decide(a.id, now, check);
    if (answer.apply && command) {
      // Told from the links as they are now: running the command replaces the state's list.
      const proto::LinkConfig& after = (*links)[static_cast<std::size_t>(it - state.links.begin())];
      const std::string change =
          fmt::format("leeway {} → {}", proto::leeway_text(it->leeway, it->auto_, rate),
                      proto::leeway_text(after.leeway, after.auto_, rate));
      // The command can still fail after its check passed. The answer then becomes `NotApplied`,
      // and `far_` is told of a change only when it really ran.
      if (auto failed = port.run(*command)) {
        answer = {tess::FarCode::NotApplied, 0, false};
        log().warn("Tessarine: a far-end change not applied why={} peer={}", *failed, peer);
      } else {
        forget_resume();
        far_->applied(a.id, now);
        const std::string text =
            fmt::format("Tessarine \"{}\": {}, set from {}", link_name, change, peer);
        log().info("{}", text);
        emit(proto::delta::Notice{text});
      }
    } else if (answer.code == tess::FarCode::Refused && check.refusal) {
      // A refusal is only logged, without a notice. Peer, link and reason form the key, so the
      // same refusal for another link is logged as well.
      if (first_in_a_second(fmt::format("{} {} refused: {}", peer, a.id, *check.refusal)))
        log().info("Tessarine: a far-end change refused why={} peer={}", *check.refusal, peer);
    } else if (answer.code == tess::FarCode::NeedsBudget && check.refusal) {
      std::string cut = *check.refusal;
      // The advice to go to Settings is cut off, since the offer made from this text carries the
      // raise itself.
      if (const auto at = cut.rfind(": raise it in Settings"); at != std::string::npos)
        cut.resize(at);
      const std::string text =
          fmt::format("{} asked Tessarine \"{}\" for more: {}.", peer, link_name, cut);
      if (first_in_a_second(text)) {
        log().info("{}", text);
        emit(far_offer(text, *fix, a.id, a.ask));
      }
    }
    // Reached by every request, also when its text was held back as a repeat, so the far end gets
    // an answer under the sequence number it sent.
    tess::answer(st, a.ask.seq, answer);
  }
}

void FollowerDevices::start_leeways(bool respawn) {
  audio::link_kept().start(respawn);
}

void FollowerDevices::forget_resume() {
  audio::link_kept().forget_resume();
}

void FollowerDevices::cue(const proto::cmd::Cue& c) {
  // The link's cue queue counts kinds from 1; 0 is an empty slot.
  manager_->press_cue(c.link, static_cast<std::uint8_t>(static_cast<std::uint8_t>(c.action) + 1));
}

std::vector<proto::DeviceMeter> FollowerDevices::meters(const proto::MixerState& state) const {
  return manager_->meters(state);
}

// The threads the manager returns are joined first, without a time limit; only the wait for its
// own threads ends after 5 s. The destructor comes through here too.
void FollowerDevices::shut_down() {
  for (auto& t : manager_->shut_down())
    if (t.joinable()) t.join();
  // An open a device holds up past this is left, said in the log: exit stays bounded.
  manager_->end_own_threads(std::chrono::seconds(5));
}

}  // namespace engine
