// Parameters of loaded plug-ins, the per-cycle input changes and glides.

#include "src/plugin_host/vst3/params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/bundle/folders.hpp"

namespace plugin_host::vst3 {

namespace {

// Masked with these, a parameter's flags must equal V3_PARAM_CAN_AUTOMATE exactly for a glide to
// move it: being hidden, a program change or the bypass rules it out even when it can be
// automated.
constexpr std::int32_t kOutsideFlags =
    V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_HIDDEN | V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_BYPASS;

// One controller reference for a Plugin: the separate one or the component's own.
Ref<v3_edit_controller> controller_of(const Plugin& p) {
  return p.instance.any_controller();
}

// One parameter's way from its present value to the target, collected before the shared glide
// table is touched, so that a refusal leaves a running glide alone.
struct Move {
  double from = 0, to = 0;
  std::uint32_t id = 0;
  bool stepped = false;
};

}  // namespace

double clamp_unit(double v) {
  // std::clamp would pass a NaN through, because every comparison with it is false. Infinities
  // give 0 too, so +inf doesn't become 1.
  if (!std::isfinite(v)) return 0.0;
  return std::clamp(v, 0.0, 1.0);
}

// Reads the values from the controller, not the processor, so during a glide they can lag behind
// what is heard; glide_moves corrects for that with live. Without a controller the list is empty.
std::vector<Param> scan(const Instance& instance) {
  std::vector<Param> out;
  auto c = instance.any_controller();
  if (!c) return out;
  // The count comes from the plug-in: a negative one becomes 0 and a huge one is cut at
  // kMaxScanned, before it is used to reserve memory.
  const std::int32_t count = std::clamp(c->get_parameter_count(c.get()), 0, kMaxScanned);
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    v3_param_info info{};
    // An index the plug-in can't describe is skipped, so a position in the result needn't be the
    // plug-in's index. Match parameters by id.
    if (c->get_parameter_info(c.get(), i, &info) != kResultOk) continue;
    out.push_back({info.param_id, clamp_unit(c->get_parameter_normalised(c.get(), info.param_id)),
                   info.flags, info.step_count});
  }
  return out;
}

// Loads a second instance, restores the settings into it and reads its parameters. The instance
// that is playing isn't touched, and the second one is let go on return.
Result<std::vector<Param>> peek_state(Host& host, std::string_view path,
                                      const std::optional<std::string>& name,
                                      const std::optional<proto::StateBlob>& settings) {
  // Only where an insert may load from, and by the same canonical path its load used, so the
  // module cache serves both.
  auto bundle = path_rule(path, platform::bundle::folders());
  if (!bundle) return tl::unexpected(bundle.error());
  auto inst = host.instance(bundle->string(), name);
  if (!inst) return tl::unexpected(inst.error());
  // Flags of its own: nothing this instance reports may reach the member upkeep.
  attach(Handler::make(std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<std::atomic<bool>>(false)),
         *inst);
  // Without settings, the scan shows the values a new instance starts with.
  if (settings) {
    auto r = Instance::restore(inst->component.get(), inst->controller.get(), settings);
    if (!r) return tl::unexpected(r.error());
  }
  return scan(*inst);
}

// Gives one clamped value to both halves of the plug-in: to the controller directly, and to the
// processor through the edit queue that fill empties. When fill meets the edit it takes the
// parameter out of a running glide. The touched stamp holds mirror back for a while, so it doesn't
// at once write the glide's value over this one.
void set_param(Plugin& p, std::uint32_t id, double value, std::uint64_t now) {
  const double v = clamp_unit(value);
  if (auto c = controller_of(p)) c->set_parameter_normalised(c.get(), id, v);
  if (p.cells.edits) p.cells.edits->push_overwrite({id, v});
  if (p.cells.touched) p.cells.touched->store(now);
  if (p.cells.edited) p.cells.edited->store(now);
}

// Builds the list the plug-in reads in this cycle: queued edits first, then the glide's values for
// parameters that weren't edited. It takes no lock of its own. The glide table may be rewritten
// while it is read, so its generation is checked before and after.
void fill(Plugin& p, std::uint64_t now) {
  auto* ch = p.changes;
  if (!ch) return;
  constexpr std::int32_t kMax = Changes::kQueues;
  std::int32_t used = 0;
  // Edits first: the latest edit of a parameter in a cycle wins.
  if (p.cells.edits) {
    // Stops when all queues are taken; edits left over wait for the next cycle. Two edits of
    // parameter 5, to 0.2 and then 0.7, share one queue, which ends up with 0.7.
    while (used < kMax) {
      auto e = p.cells.edits->pop();
      if (!e) break;
      std::int32_t i = 0;
      while (i < used && ch->queue(i).id != e->id) ++i;
      if (i == used) {
        ch->queue(i).id = e->id;
        ++used;
      }
      ch->queue(i).value = e->value;
    }
  }
  if (Glide* g = p.glide.get()) {
    const std::uint32_t gen = g->generation.load(std::memory_order_acquire);
    const std::uint32_t n = std::min(g->count.load(std::memory_order_relaxed), Glide::kEntries);
    // An odd generation means that glide_moves is writing the table, so this cycle carries only
    // edits.
    if (n != 0 && (gen & 1u) == 0) {
      // The plug-in changed its own values since the glide began: the whole glide is let go
      // from this cycle on, as the mirror lets it go on the controller.
      const std::uint64_t own =
          p.cells.values_changed ? p.cells.values_changed->load(std::memory_order_relaxed) : 0;
      // The comparison is strict and against the start, so a change stamped before this glide
      // began doesn't cancel it.
      if (own > g->start.load(std::memory_order_relaxed))
        for (std::uint32_t k = 0; k < n; ++k)
          g->entries[k].overridden.store(gen, std::memory_order_relaxed);
      // An edited parameter leaves the glide for good.
      for (std::int32_t q = 0; q < used; ++q) {
        const auto id = ch->queue(q).id;
        // The mark is the generation, not a yes or no. The next glide has another generation, so
        // old marks lapse without being reset, and a mark written just as the table is replaced
        // doesn't match the new glide.
        for (std::uint32_t k = 0; k < n; ++k) {
          auto& e = g->entries[k];
          if (e.id.load(std::memory_order_relaxed) == id) {
            e.overridden.store(gen, std::memory_order_relaxed);
            break;
          }
        }
      }
      // Once the end values have been put in a list, later cycles no longer send them.
      if (gen != ch->finished_generation) {
        const double f = Glide::fraction(g->start.load(std::memory_order_relaxed),
                                         g->duration.load(std::memory_order_relaxed), now);
        // Remembers where the edits end, so the glide's part can be taken back below.
        const std::int32_t before = used;
        bool all = true;
        for (std::uint32_t k = 0; k < n; ++k) {
          auto& e = g->entries[k];
          if (e.overridden.load(std::memory_order_relaxed) == gen) continue;
          // With no queue left, some parameters miss this cycle. The glide then isn't marked
          // finished even at its end, and a later cycle tries again.
          if (used >= kMax) {
            all = false;
            break;
          }
          ch->queue(used).id = e.id.load(std::memory_order_relaxed);
          ch->queue(used).value = Glide::at(e.from.load(std::memory_order_relaxed),
                                            e.to.load(std::memory_order_relaxed), f);
          ++used;
        }
        // The table is read with relaxed loads; the fence keeps them before the second look at the
        // generation. If that has changed, the values may mix two glides, so they are dropped.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (g->generation.load(std::memory_order_relaxed) != gen)
          used = before;  // rewritten meanwhile: this cycle carries only edits
        else if (f >= 1.0 && all)
          ch->finished_generation = gen;
      }
    }
  }
  // Queues beyond this count still hold older values; get_param_data answers null for them.
  ch->used = used;
}

// Reports which glide's end values have gone out, which mirror waits for before it closes the
// glide. It belongs after the plug-in has processed the list from fill; any earlier, and the glide
// could be closed before the processor had its end values.
void played(Plugin& p) {
  if (p.glide && p.changes)
    p.glide->heard.store(p.changes->finished_generation, std::memory_order_release);
}

void wrote(Plugin& p) {
  if (!p.out_changes || !p.outputs) return;
  for (int32_t i = 0; i < p.out_changes->used; ++i) {
    const auto& q = p.out_changes->queue(i);
    // Only the last value of each parameter goes on. A queue without points is skipped, since its
    // value wasn't set in this call.
    if (q.points > 0) p.outputs->push_overwrite({q.id, clamp_unit(q.value)});
  }
}

// Brings what wrote queued to the controller and returns how many values it took. Without a
// controller they are still popped and counted, so old ones don't pile up.
std::size_t outputs_to_controller(Plugin& p) {
  if (!p.outputs) return 0;
  const auto c = p.instance.any_controller();
  std::size_t n = 0;
  while (const auto e = p.outputs->pop()) {
    if (c) c->set_parameter_normalised(c.get(), e->id, e->value);
    ++n;
  }
  return n;
}

// Where each gliding parameter stands at the given time, sorted by id so that glide_moves can
// search it. It is empty once mirror has closed the glide, because the controller's own values are
// right from then on.
std::vector<std::pair<std::uint32_t, double>> live(const Plugin& p, std::uint64_t now) {
  std::vector<std::pair<std::uint32_t, double>> out;
  const Glide* g = p.glide.get();
  if (!g) return out;
  const std::uint32_t gen = g->generation.load(std::memory_order_acquire);
  const std::uint32_t count = g->count.load(std::memory_order_relaxed);
  if (count == 0 || p.mirrored_generation == gen) return out;
  const double f = Glide::fraction(g->start.load(std::memory_order_relaxed),
                                   g->duration.load(std::memory_order_relaxed), now);
  for (std::uint32_t k = 0; k < std::min(count, Glide::kEntries); ++k) {
    const auto& e = g->entries[k];
    if (e.overridden.load(std::memory_order_relaxed) == gen) continue;
    out.emplace_back(
        e.id.load(std::memory_order_relaxed),
        Glide::at(e.from.load(std::memory_order_relaxed), e.to.load(std::memory_order_relaxed), f));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Starts a glide from what is heard now to the given settings and returns how many parameters
// move. Each check comes before the table is written, so an error leaves a running glide as it
// was.
Result<std::uint32_t> glide_moves(Host& host, Plugin& p, std::string_view path,
                                  const std::optional<std::string>& name,
                                  const proto::StateBlob& settings, std::uint32_t glide_ms,
                                  const std::function<std::uint64_t()>& now) {
  auto target = peek_state(host, path, name, settings);
  if (!target) return tl::unexpected(target.error());
  std::sort(target->begin(), target->end(),
            [](const Param& a, const Param& b) { return a.id < b.id; });
  auto current = scan(p.instance);
  const auto in_flight = live(p, now());
  std::vector<std::uint32_t> mid;
  for (auto& par : current) {
    auto it = std::lower_bound(in_flight.begin(), in_flight.end(), par.id,
                               [](const auto& e, std::uint32_t id) { return e.first < id; });
    if (it != in_flight.end() && it->first == par.id) {
      par.value = it->second;  // what the processor hears now
      mid.push_back(par.id);
    }
  }
  std::sort(mid.begin(), mid.end());

  std::vector<Move> moves;
  for (const auto& par : current) {
    if (par.flags & V3_PARAM_READ_ONLY) continue;
    // The settings' parameters were sorted by id above, which this search needs.
    auto t = std::lower_bound(target->begin(), target->end(), par.id,
                              [](const Param& e, std::uint32_t id) { return e.id < id; });
    if (t == target->end() || t->id != par.id)
      return tl::unexpected("parameter " + std::to_string(par.id) + " isn't in the settings");
    const double d = std::fabs(t->value - par.value);
    // A continuous parameter counts as unchanged within 0.001, a stepped one within half a step:
    // with 4 steps, a distance of 0.1 gives 0.4 and is skipped, while 0.25 gives 1 and moves.
    const bool unchanged = par.steps < 1 ? d <= 0.001 : d * par.steps < 0.5;
    // A parameter caught in mid-glide is kept even when it is already near its target: the new
    // table replaces the old one, and the controller may not have reached that value yet.
    if (unchanged && !std::binary_search(mid.begin(), mid.end(), par.id)) continue;
    // Tested only for parameters that have to move, so a hidden one that already matches doesn't
    // stop the glide.
    if ((par.flags & kOutsideFlags) != V3_PARAM_CAN_AUTOMATE)
      return tl::unexpected("parameter " + std::to_string(par.id) + " can't be set from outside");
    moves.push_back({par.value, t->value, par.id, par.steps >= 1});
  }
  if (moves.size() > Glide::kEntries)
    return tl::unexpected(std::to_string(moves.size()) + " parameters differ");

  Glide& g = *p.glide;
  g.generation.fetch_add(1, std::memory_order_relaxed);  // odd: being rewritten
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (std::size_t k = 0; k < moves.size(); ++k) {
    auto& e = g.entries[k];
    e.id.store(moves[k].id, std::memory_order_relaxed);
    // A stepped parameter starts at its target and so switches at once, without passing through
    // the steps between.
    e.from.store(moves[k].stepped ? moves[k].to : moves[k].from, std::memory_order_relaxed);
    e.to.store(moves[k].to, std::memory_order_relaxed);
  }
  // The clock is read again after the second instance was loaded, so that loading takes no time
  // off the glide.
  g.start.store(now(), std::memory_order_relaxed);
  // Widened before multiplying: 5000 ms are 5,000,000,000 ns, more than 32 bits hold.
  g.duration.store(std::uint64_t{glide_ms} * 1000000u, std::memory_order_relaxed);
  g.count.store(static_cast<std::uint32_t>(moves.size()), std::memory_order_relaxed);
  g.generation.fetch_add(1, std::memory_order_seq_cst);  // even: stable
  return static_cast<std::uint32_t>(moves.size());
}

// Makes the controller follow the glide that fill plays to the processor, one step per call. True
// means the glide still needs further passes; false means there is nothing left to do.
bool mirror(Plugin& p, std::uint64_t now) {
  // The lane reads the stamp too: it is cleared only after the glide was let go below, and a
  // newer stamp that came meanwhile stays for the next pass.
  auto* cell = p.cells.values_changed.get();
  std::uint64_t changed = cell ? cell->load() : 0;
  const auto clear = [&] {
    // Clears the stamp only if it is still the one read above.
    if (cell && changed != 0) cell->compare_exchange_strong(changed, 0);
  };
  Glide* g = p.glide.get();
  if (!g) return clear(), false;
  const std::uint32_t gen = g->generation.load(std::memory_order_acquire);
  if (g->count.load(std::memory_order_relaxed) == 0 || p.mirrored_generation == gen)
    return clear(), false;
  const std::uint32_t n = std::min(g->count.load(std::memory_order_relaxed), Glide::kEntries);
  const std::uint64_t start = g->start.load(std::memory_order_relaxed);
  if (changed > start) {
    // The plug-in changed its own values since the glide began: the whole glide is let go.
    for (std::uint32_t k = 0; k < n; ++k)
      g->entries[k].overridden.store(gen, std::memory_order_relaxed);
    // Marks the glide closed, so that later passes and live ignore it.
    p.mirrored_generation = gen;
    return clear(), false;
  }
  clear();
  const std::uint64_t touched = p.cells.touched ? p.cells.touched->load() : 0;
  // After an edit the controller is left alone for 250 ms: touched at 1.00 s, the next write comes
  // at 1.25 s or later. By then fill can have marked the edited parameter, which the loop below
  // skips.
  if (touched != 0 && now < touched + 250'000'000u) return true;  // an edit is going on
  const double f = Glide::fraction(start, g->duration.load(std::memory_order_relaxed), now);
  if (auto c = controller_of(p)) {
    for (std::uint32_t k = 0; k < n; ++k) {
      const auto& e = g->entries[k];
      if (e.overridden.load(std::memory_order_relaxed) == gen) continue;
      c->set_parameter_normalised(c.get(), e.id.load(std::memory_order_relaxed),
                                  Glide::at(e.from.load(std::memory_order_relaxed),
                                            e.to.load(std::memory_order_relaxed), f));
    }
  }
  if (f < 1.0) return true;
  const std::uint64_t end = start + g->duration.load(std::memory_order_relaxed);
  // The end values are written, but the glide stays open until played reports that they went out.
  // If no report comes, because nothing is being processed for instance, the wait ends
  // kHeardWaitNs after the glide's end.
  if (g->heard.load(std::memory_order_acquire) != gen && now < end + Glide::kHeardWaitNs)
    return true;
  p.mirrored_generation = gen;
  // The end of a glide sets the same two stamps as a value set through set_param.
  if (p.cells.touched) p.cells.touched->store(now);
  if (p.cells.edited) p.cells.edited->store(now);
  return false;
}

}  // namespace plugin_host::vst3
