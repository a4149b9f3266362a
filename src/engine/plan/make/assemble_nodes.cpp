// Assembly's nodes: ring lengths, the taps edges take, replace pairs, start delays, sandbox
// modes, then each node with its rings, keys, orders and fields.

#include <algorithm>
#include <optional>

#include "src/engine/plan/make/assemble_steps.hpp"

namespace engine::plan::assembling {

namespace {

// The taps the edges take from each node, by kind.
struct Taps {
  // May hold the same point several times, once per edge; tap_rings removes the repeats.
  std::unordered_map<NodeKey, std::vector<std::uint8_t>, NodeKeyHash> after_insert;
  std::unordered_map<NodeKey, std::vector<Stage>, NodeKeyHash> after_stage, listen;
  std::unordered_set<NodeKey, NodeKeyHash> after_automix;
};

// How far back the edges and side-chain keys read each of a node's rings, in frames; a ring is
// sized for its own readers.
struct Reads {
  // Zero means no reader or a reader without delay; both still give a ring of the minimum length.
  std::uint64_t input = 0, prefader = 0, post = 0, automix = 0;
  std::unordered_map<std::uint8_t, std::uint64_t> after_insert, after_stage, listen;
};

// Builds the nodes of one plan in passes over the whole node list, followed by one pass that fills
// each Node from the collected tables. The passes are separate because a node's fields depend on
// other nodes: its readers, the ghosts of its strip and the other users of its sandbox.
class NodeStep {
 public:
  NodeStep(const Assembly& assembly, const AssemblyInput& in, const Desc& old, const Ordered& o,
           Plan& p)
      : assembly_(assembly), in_(in), old_(old), o_(o), p_(p), count_(o.nodes.size()) {}

  // The order matters. strips fills live_index for collect_reads, replace_pairs gives start_delays
  // its twins, and sandbox_modes needs both the start delays and the fade length set in
  // ring_lengths. The result is moved out, so an object can run once only.
  Placed run() {
    out_.at = index_of(o_.nodes);
    out_.old_keys = old_.keys();
    out_.ghost_keys = in_.ghosts.keys();
    ring_lengths();
    collect_taps();
    strips();
    collect_reads();
    replace_pairs();
    start_delays();
    sandbox_modes();
    p_.nodes.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) build(i);
    return std::move(out_);
  }

 private:
  void ring_lengths() {
    const std::uint32_t rate = in_.rate;
    // Starts from the latency budget and grows to the largest node latency, side-chain delay or
    // edge delay, so the shared ring length covers the longest of them.
    std::uint64_t m = in_.budget_max;
    for (const auto& n : o_.nodes) {
      m = std::max<std::uint64_t>(m, n.d->latency);
      for (const KeySource* k : {&n.d->key_source, &n.d->comp_key_source})
        if (k->present()) m = std::max<std::uint64_t>(m, k->delay);
    }
    for (const auto& e : o_.edges) m = std::max<std::uint64_t>(m, e.d->key.delay);
    out_.ring_len = tap_ring_len(m);
    p_.ring_len = out_.ring_len;
    // Half a second plus 1024 frames, used as the upper limit of a node's delay lines. At a rate
    // of 48000 that is 24000 + 1024 = 25024 frames, which rounds up to a ring of 32768.
    p_.node_ring_len = ring_length_for((std::uint64_t{rate} + 1) / 2 + 1024);
    // 20 ms, so 960 frames at 48000. The floor of 1 keeps the length above zero at very low rates,
    // where the integer division gives 0; the 50 ms ramp below has the same floor.
    p_.fade_frames =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{rate} * 20 / 1000));
    p_.ramp_frames =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{rate} * 50 / 1000));
  }

  void collect_taps() {
    const auto add_stage = [](std::vector<Stage>& v, Stage s) {
      if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
    };
    for (const auto& e : o_.edges) {
      const EdgeKey& k = e.d->key;
      const NodeKey* from = k.from_key();
      if (!k.from_node || !from) continue;
      switch (k.tap) {
        case tap_kind::kAfterInsert:
          taps_.after_insert[*from].push_back(k.tap_param);
          break;
        case tap_kind::kAfterStage:
          add_stage(taps_.after_stage[*from], static_cast<Stage>(k.tap_param));
          break;
        case tap_kind::kListen:
          add_stage(taps_.listen[*from], static_cast<Stage>(k.tap_param));
          break;
        case tap_kind::kAfterAutomix:
          taps_.after_automix.insert(*from);
          break;
        default:
          break;
      }
    }
  }

  // Keeps the largest delay per source node and tap, so that each ring is as long as its slowest
  // reader needs. Ghost edges count as well, because they go on reading until they have faded out.
  void collect_reads() {
    const auto up = [](std::uint64_t& at, std::uint64_t d) { at = std::max(at, d); };
    for (const auto& e : o_.edges) {
      const EdgeKey& k = e.d->key;
      const NodeKey* from = k.from_key();
      if (!k.from_node || !from) continue;
      Reads& r = reads_[*from];
      const std::uint64_t d = k.delay;
      switch (k.tap) {
        case tap_kind::kInput:
          up(r.input, d);
          break;
        case tap_kind::kFaderPoint:
          up(r.prefader, d);
          break;
        case tap_kind::kOutput:
          up(r.post, d);
          break;
        case tap_kind::kAfterInsert:
          up(r.after_insert[k.tap_param], d);
          break;
        case tap_kind::kAfterStage:
          up(r.after_stage[k.tap_param], d);
          break;
        case tap_kind::kAfterAutomix:
          up(r.automix, d);
          break;
        default:
          up(r.listen[k.tap_param], d);
          break;
      }
    }
    // A side-chain key reads the key strip's live node before (mode 0) or after its fader.
    for (const auto& n : o_.nodes)
      for (const KeySource* k : {&n.d->key_source, &n.d->comp_key_source}) {
        if (!k->present()) continue;
        // A key strip without a live node adds no reader; key_sources then leaves the key's kind
        // at 255.
        const auto it = out_.live_index.find(k->strip);
        if (it == out_.live_index.end()) continue;
        Reads& r = reads_[o_.nodes[it->second].d->key];
        up(k->mode == 0 ? r.prefader : r.post, k->delay);
      }
  }

  Reads reads_of(const NodeKey& key) const {
    const auto it = reads_.find(key);
    return it == reads_.end() ? Reads{} : it->second;
  }
  static std::uint64_t read_at(const std::unordered_map<std::uint8_t, std::uint64_t>& m,
                               std::uint8_t point) {
    const auto it = m.find(point);
    return it == m.end() ? 0 : it->second;
  }

  // Each strip's live node, first live node and whether it has a ghost; old orders by key.
  void strips() {
    const auto& nodes = o_.nodes;
    for (const auto& n : old_.nodes) old_orders_.emplace(n.key, n.order);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto s = nodes[i].d->key.strip;
      if (nodes[i].ghost) {
        out_.has_ghost.insert(s);
      } else {
        // Assignment keeps the last live node of a strip, while the emplace below keeps the first.
        // Edge latencies and side-chain keys use the last one; ghost twins and sandbox matching
        // use the first.
        out_.live_index[s] = i;
        first_live_.emplace(s, i);
      }
    }
  }

  // Replace pairs.
  void replace_pairs() {
    // Pairs each new live node with a ghost it replaces: same strip, same strip_rt and same
    // channel count. twin_b is the ghost with the highest version, twin_a the highest among those
    // that also have the same arrival. On equal versions the later index wins. With ghosts of
    // version 3 (equal arrival) and 4 (another arrival), twin_a is version 3 and twin_b version 4.
    const auto& nodes = o_.nodes;
    twin_a_.resize(count_);
    twin_b_.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) {
      const NodeDesc& d = *nodes[i].d;
      if (nodes[i].ghost || !out_.is_new(d.key)) continue;
      for (std::size_t j = 0; j < count_; ++j) {
        const NodeDesc& g = *nodes[j].d;
        if (!nodes[j].ghost || g.key.strip != d.key.strip || g.strip_rt != d.strip_rt ||
            g.channels != d.channels)
          continue;
        if (!twin_b_[i] || g.key.version >= nodes[*twin_b_[i]].d->key.version) twin_b_[i] = j;
        if (g.arrival == d.arrival &&
            (!twin_a_[i] || g.key.version >= nodes[*twin_a_[i]].d->key.version))
          twin_a_[i] = j;
      }
    }
  }

  // Start delays.
  void start_delays() {
    // A new node's start is its own delay, or 0 when it has a twin_a. If its strip has a ghost,
    // the largest start among the live edges' source nodes is added: a delay of 480 behind a
    // source starting at 960 gives 1440. Starts are read while being filled, so a source counts
    // only if it sits earlier in the list; a later one still reads as 0.
    const auto& nodes = o_.nodes;
    auto& start = out_.start;
    start.assign(count_, 0);
    for (std::size_t i = 0; i < count_; ++i) {
      const NodeDesc& d = *nodes[i].d;
      if (nodes[i].ghost || !out_.is_new(d.key)) continue;
      std::uint32_t upstream = 0;
      for (const auto& e : o_.edges) {
        if (e.ghost || !node_to_node(e) || !(*e.d->key.to_key() == d.key)) continue;
        if (const auto it = out_.at.find(*e.d->key.from_key()); it != out_.at.end())
          upstream = std::max(upstream, start[it->second]);
      }
      start[i] = twin_a_[i] ? 0 : d.delay;
      if (out_.has_ghost.contains(d.key.strip)) start[i] = sat_add(start[i], upstream);
    }
  }

  // Sandbox modes.
  bool match(std::size_t a, std::size_t b) const {
    // True only for a live node a and a ghost b on the same strip that share one sandbox and agree
    // in lane_a, arrival, channel count and the order of fader and inserts. Without levels nothing
    // matches, so modes 2 and 3 do not occur.
    const auto& nodes = o_.nodes;
    const NodeDesc& x = *nodes[a].d;
    const NodeDesc& y = *nodes[b].d;
    return o_.has_levels && !nodes[a].ghost && nodes[b].ghost && x.key.strip == y.key.strip &&
           x.fader_first() == y.fader_first() && x.lane_a == y.lane_a && x.arrival == y.arrival &&
           x.channels == y.channels && x.sandbox && x.sandbox == y.sandbox;
  }

  // Frames between the node's own latency plus its shortest outgoing edge delay and the point its
  // output is due. With start 480, arrival 100, latency 256, budget 512 and a shortest delay of 0,
  // the reach is 480 + max(356, 512) = 992 and the hold is 992 - 256 = 736. A node without live
  // outgoing edges counts a delay of 0.
  std::uint32_t hold(std::size_t a) const {
    const NodeDesc& x = *o_.nodes[a].d;
    std::optional<std::uint32_t> d;
    for (const auto& e : o_.edges)
      if (!e.ghost && e.d->key.from_node && *e.d->key.from_key() == x.key)
        d = std::min(d.value_or(kU32Max), e.d->key.delay);
    const std::int64_t reach =
        std::int64_t{out_.start[a]} +
        std::max<std::int64_t>(sat_add(x.arrival, x.latency), std::int64_t{in_.budget_max});
    // Signed arithmetic, because latency plus delay can exceed the reach; the result is then
    // clamped to 0 instead of wrapping to a huge hold.
    const std::int64_t h = reach - (std::int64_t{x.latency} + d.value_or(0));
    return sat32(static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)));
  }

  // Gives each node its part in a shared sandbox. Mode 2 is the chosen ghost of a matched pair and
  // mode 3 its live node; mode 1 is an unmatched node that uses the sandbox, and mode 0 one that
  // has none or leaves it to another node.
  void sandbox_modes() {
    const auto& nodes = o_.nodes;
    mode_.assign(count_, 0);
    mode_hold_.assign(count_, 0);
    for (std::size_t i = 0; i < count_; ++i) {
      const NodeDesc& d = *nodes[i].d;
      const auto t = first_live_.find(d.key.strip);
      if (nodes[i].ghost && t != first_live_.end() && match(t->second, i)) {
        // Every matching ghost runs the same search and takes mode 2 only if it finds itself, so
        // exactly one is chosen. The highest version wins and a tie goes to the higher index: with
        // versions 3, 5, 5 the last ghost gets mode 2 and the others stay at 0.
        std::size_t best = i;
        for (std::size_t k = 0; k < count_; ++k)
          if (match(t->second, k) && nodes[k].d->key.version >= nodes[best].d->key.version &&
              (nodes[k].d->key.version > nodes[best].d->key.version || k > best))
            best = k;
        if (best == i) mode_[i] = 2, mode_hold_[i] = hold(t->second);
        continue;
      }
      bool matched = false;
      if (!nodes[i].ghost)
        for (std::size_t k = 0; k < count_ && !matched; ++k) matched = match(i, k);
      if (matched) {
        mode_[i] = 3;
        // The live side holds for one fade longer than its ghost, whose hold is computed from the
        // same live node.
        mode_hold_[i] = sat_add(hold(i), p_.fade_frames);
        continue;
      }
      if (!d.sandbox) continue;
      mode_[i] = 1;
      // Within one sandbox and lane_byte, a node gives way to an earlier live node, and a ghost
      // also to an earlier ghost of higher version. A live node does not give way to an earlier
      // ghost.
      for (std::size_t j = 0; j < i; ++j) {
        const NodeDesc& o = *nodes[j].d;
        if (o.sandbox == d.sandbox && o.lane_byte == d.lane_byte &&
            (!nodes[j].ghost || (nodes[i].ghost && d.key.version < o.key.version))) {
          mode_[i] = 0;
          break;
        }
      }
    }
  }

  // Building the nodes.
  void build(std::size_t i) {
    Node& n = p_.nodes[i];
    tap_rings(i, n);
    sandbox_of(i, n);
    if (o_.nodes[i].ghost)
      if (const auto t = first_live_.find(o_.nodes[i].d->key.strip); t != first_live_.end())
        n.live_twin = t->second;
    // Finds where the same key sat in the plan handed over last. A key that was not there leaves
    // old_index at its default.
    if (const auto it = assembly_.node_index.find(o_.nodes[i].d->key);
        it != assembly_.node_index.end())
      n.old_index = it->second;
    node_rings(i, n);
    key_sources(i, n);
    orders(i, n);
    fields(i, n);
  }

  void tap_rings(std::size_t i, Node& n) const {
    const NodeDesc& d = *o_.nodes[i].d;
    const Reads r = reads_of(d.key);
    if (auto it = taps_.after_insert.find(d.key); it != taps_.after_insert.end()) {
      auto points = it->second;
      std::sort(points.begin(), points.end());
      points.erase(std::unique(points.begin(), points.end()), points.end());
      for (const std::uint8_t point : points) {
        AfterTap t;
        t.rings = rings(d.channels, tap_ring_len(read_at(r.after_insert, point)));
        // Latency up to the tapped insert, never more than the node's whole latency. With latency
        // 512, host_latency 64 and after {128, 512}, point 0 gives 192, point 1 gives min(512,
        // 576) = 512, and a point past the end gives 512.
        t.latency = point < d.after.size()
                        ? std::min(d.latency, sat_add(d.host_latency, d.after[point]))
                        : d.latency;
        t.point = point;
        n.after_taps.push_back(std::move(t));
      }
    }
    if (auto it = taps_.after_stage.find(d.key); it != taps_.after_stage.end())
      for (const Stage s : it->second)
        n.carried->stage_rings.emplace_back(
            s,
            rings(d.channels, tap_ring_len(read_at(r.after_stage, static_cast<std::uint8_t>(s)))));
    // A listen tap gets a single ring whatever the node's channel count, unlike the other taps.
    if (auto it = taps_.listen.find(d.key); it != taps_.listen.end())
      for (const Stage s : it->second)
        n.carried->listen_rings.emplace_back(
            s, rings(1, tap_ring_len(read_at(r.listen, static_cast<std::uint8_t>(s)))));
  }

  void sandbox_of(std::size_t i, Node& n) const {
    const auto& nodes = o_.nodes;
    const NodeDesc& d = *nodes[i].d;
    n.sandbox = d.sandbox;
    if (nodes[i].ghost && d.sandbox) {
      const auto t = first_live_.find(d.key.strip);
      // A ghost outside a matched pair drops its sandbox when a live node uses the same one on the
      // same lane_byte and either shares its lane_a or has a different arrival. A matched ghost
      // keeps it, since modes 2 and 3 arrange the sharing.
      if (!(t != first_live_.end() && match(t->second, i))) {
        for (std::size_t j = 0; j < count_; ++j) {
          const NodeDesc& o = *nodes[j].d;
          if (!nodes[j].ghost && o.sandbox == d.sandbox && o.lane_byte == d.lane_byte &&
              (o.lane_a == d.lane_a || o.arrival != d.arrival)) {
            n.sandbox.reset();
            break;
          }
        }
      }
    }
    // Stays true while every node on this sandbox, ghosts included, has the same lane_byte.
    n.sandbox_alone = true;
    if (d.sandbox)
      for (std::size_t j = 0; j < count_; ++j)
        if (nodes[j].d->sandbox == d.sandbox && nodes[j].d->lane_byte != d.lane_byte)
          n.sandbox_alone = false;
    n.sandbox_mode = mode_[i];
    n.sandbox_hold = mode_hold_[i];
    // Marks the last node in list order that takes part in the sandbox with a mode other than 0.
    // hosts_to_wake looks only at nodes with this mark, so an earlier user does not cause the
    // wake.
    n.sandbox_last = d.sandbox && mode_[i] != 0;
    for (std::size_t j = i + 1; j < count_ && n.sandbox_last; ++j)
      if (mode_[j] != 0 && nodes[j].d->sandbox == d.sandbox) n.sandbox_last = false;
  }

  void node_rings(std::size_t i, Node& n) const {
    const NodeDesc& d = *o_.nodes[i].d;
    const Reads r = reads_of(d.key);
    // The strip's delay as described and as last synced (they agree unless a test sets one).
    const std::uint32_t delay =
        std::max(d.delay, d.strip_rt ? d.strip_rt->delay.load(std::memory_order_relaxed) : 0u);
    // Sized with room above the current delay, so a small change of delay fits the same ring;
    // node_ring_len caps it.
    n.carried->delay_rings = rings(d.channels, delay_ring_len(delay, p_.node_ring_len));
    n.carried->input_rings = rings(d.channels, tap_ring_len(r.input));
    n.carried->prefader_rings = rings(d.channels, tap_ring_len(r.prefader));
    n.carried->post_rings = rings(d.channels, tap_ring_len(r.post));
    // The dry path reads the latency rings at the node's latency.
    if (d.latency != 0 || d.sandbox || d.held || !d.after.empty())
      n.carried->latency_rings = rings(d.channels, tap_ring_len(d.latency));
    if (taps_.after_automix.contains(d.key))
      n.carried->automix_rings = rings(d.channels, tap_ring_len(r.automix));
  }

  void key_sources(std::size_t i, Node& n) const {
    const NodeDesc& d = *o_.nodes[i].d;
    const auto key_of = [&](const KeySource& k, std::uint64_t& node, std::uint8_t& kind,
                            std::uint32_t& value, Buf& buf) {
      // 255 means no key. Otherwise the kind is the mode plus one, so mode 0, before the fader,
      // becomes 1. The delay and buffer are set for any present key, even if its strip has no live
      // node and the kind stays 255.
      kind = 255;
      if (!k.present()) return;
      value = k.delay;
      buf = buffer();
      if (const auto it = out_.live_index.find(k.strip); it != out_.live_index.end()) {
        node = it->second;
        kind = static_cast<std::uint8_t>(k.mode + 1);
      }
    };
    key_of(d.key_source, n.key1_node, n.key1_kind, n.key1_value, n.key_bufs[0]);
    key_of(d.comp_key_source, n.key2_node, n.key2_kind, n.key2_value, n.key_bufs[1]);
  }

  // Records the stage order and, for a node that was also in the old description, what is needed
  // to move from the old order to the new one. A node with a new key returns early with neither an
  // old order nor a split.
  void orders(std::size_t i, Node& n) const {
    const NodeDesc& d = *o_.nodes[i].d;
    n.order = d.order;
    n.inserts_at = d.position(Stage::Inserts);
    n.fader_at = d.position(Stage::Fader);
    const auto it = old_orders_.find(d.key);
    if (it == old_orders_.end()) return;
    const Order& was = it->second;
    if (!o_.nodes[i].ghost && was != d.order) {
      n.old_order = std::make_unique<OldOrder>();
      n.old_order->order = was;
      n.old_order->inserts_at = std::find(was.begin(), was.end(), Stage::Inserts) - was.begin();
      n.old_order->fader_at = std::find(was.begin(), was.end(), Stage::Fader) - was.begin();
    }
    const auto fader_first = [](const Order& o) {
      return std::find(o.begin(), o.end(), Stage::Fader) <
             std::find(o.begin(), o.end(), Stage::Inserts);
    };
    // Only a swap of fader and inserts needs the split; other reorderings are covered by old_order
    // alone. If the fader was first and now comes second, share starts at 1 and moves to 0.
    if (fader_first(was) != fader_first(d.order)) {
      auto s = std::make_unique<Split>();
      s->share = fader_first(was) ? 1.0f : 0.0f;
      s->share_to = fader_first(d.order) ? 1.0f : 0.0f;
      s->ring = Ring(ring_length_for(std::uint64_t{d.latency} + 1024));
      // The ring and both ramps are filled with the old share, so reads that reach back before the
      // change see the old order rather than zeros.
      std::fill(s->ring.buf.begin(), s->ring.buf.end(), s->share);
      s->ramp.assign(kBlock, s->share);
      s->ramp_late.assign(kBlock, s->share);
      s->settle = sat_add(d.latency, 1024);
      n.split = std::move(s);
    }
  }

  void fields(std::size_t i, Node& n) const {
    const NodeDesc& d = *o_.nodes[i].d;
    n.strip = d.strip_rt;
    n.key = d.key;
    n.channels = d.channels;
    // Both delays start at the described value, so a freshly built node has no delay change
    // pending.
    n.carried->delay_was = n.carried->delay = d.delay;
    n.latency = d.latency;
    n.chain_id = {d.lane_a, d.lane_b};
    n.pre_latency = d.host_latency;
    // A held node starts with a dry gain of 0 and with starts_silent set below.
    n.carried->dry_gain = d.held ? 0.0f : 1.0f;
    n.automix = d.automix;
    n.twin_a = twin_a_[i];
    n.twin_b = twin_b_[i];
    n.quiet = o_.nodes[i].ghost;
    n.starts_silent = d.held;
    n.carried->has_replaced = twin_a_[i].has_value();
    n.lane = d.lane_byte;
  }

  // The inputs are held by reference and must outlive the object; build_nodes uses it as a
  // temporary within one call.
  const Assembly& assembly_;
  const AssemblyInput& in_;
  const Desc& old_;
  const Ordered& o_;
  Plan& p_;
  const std::size_t count_;
  Placed out_;
  Taps taps_;
  std::unordered_map<NodeKey, Reads, NodeKeyHash> reads_;
  std::unordered_map<NodeKey, Order, NodeKeyHash> old_orders_;
  std::unordered_map<std::uint32_t, std::size_t> first_live_;
  std::vector<std::optional<std::uint64_t>> twin_a_, twin_b_;
  std::vector<std::uint32_t> mode_, mode_hold_;
};

}  // namespace

Placed build_nodes(const Assembly& assembly, const AssemblyInput& in, const Desc& old,
                   const Ordered& o, Plan& p) {
  return NodeStep(assembly, in, old, o, p).run();
}

}  // namespace engine::plan::assembling
