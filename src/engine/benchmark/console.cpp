/*
 * Builds a console state strip by strip. `build_io` copies the device settings from the base, then
 * creates strips through `strip` and wires them through a `Builder`, which hands out output
 * channels and counts the inputs used. The order of creation matters: it fixes the layer slots and
 * the channels, and a strip must exist before another can be connected to it. An error in a step
 * ends the build and goes back to the caller as text. `sections` and `silence_outs` then adjust
 * the finished strips directly, without deltas.
 */
#include "src/engine/benchmark/console.hpp"

#include <charconv>

#include <fmt/format.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/repair/repair.hpp"

namespace engine::stress {

namespace {

constexpr std::size_t kSlotsPerLayer = 16;

std::string outputs_error(std::uint16_t outs) {
  return fmt::format("more outputs than the device's {}", outs);
}

// The first plug-in insert of that name in the base, strips and inserts in order.
Result<proto::InsertKind> find_plugin(const proto::MixerState& base, std::string_view name) {
  // Insert slots may be empty and a plug-in may have no name; both are passed over.
  for (const auto& s : base.strips)
    for (const auto& insert : s.inserts)
      if (insert)
        if (const auto* v = insert->vst3(); v && v->name && *v->name == name) return *insert;
  return tl::make_unexpected(fmt::format("no {} in the template", name));
}

// Holds the state and the `Io` by reference, so both must outlive it. The device id is copied once
// in the constructor, so the state's device has to be set before the builder is made.
class Builder {
 public:
  Builder(proto::MixerState& s, const Io& io) : s_(s), io_(io) {
    device_ = s.device ? s.device->id : std::string();
  }

  void connect(proto::Source from, proto::Dest to) {
    proto::Connection c;
    c.id = proto::ConnId{s_.next_conn};
    c.from = std::move(from);
    c.to = std::move(to);
    proto::apply(s_, proto::Delta{proto::delta::Connected{std::move(c)}});
  }
  proto::source::Hw in_port(std::uint16_t channel, proto::Width w) const {
    return proto::source::Hw{proto::HwPort{device_, channel, w}};
  }
  proto::dest::Hw out_port(std::uint16_t channel, proto::Width w) const {
    return proto::dest::Hw{proto::HwPort{device_, channel, w}};
  }
  static proto::source::Strip group_of(proto::StripId id) { return {id, proto::send::Group{}}; }
  static proto::source::Strip post_of(proto::StripId id, float db) {
    return {id, proto::send::Post{db}};
  }

  // The next `n` output channels (1 or 2) from the cursor.
  Result<std::uint16_t> outputs(std::uint16_t n) {
    // With 62 outputs and the cursor at 60, a pair takes 60 and 61 and leaves the cursor at 62.
    // The next request fails, or with `wrap` starts again at channel 0, sharing channels already
    // in use. The second test catches a device too small for the request even from channel 0.
    if (cursor_ + n > io_.outs) {
      if (io_.wrap) cursor_ = 0;
      if (cursor_ + n > io_.outs) return tl::make_unexpected(outputs_error(io_.outs));
    }
    const auto at = static_cast<std::uint16_t>(cursor_);
    cursor_ += n;
    return at;
  }
  // Starts at 2 because Master holds channels 0 and 1.
  std::uint32_t cursor_ = 2;
  // Counts input channels used so far, across plug-in rows and plain inputs; it grows without
  // wrapping, and the callers reduce it modulo the input count.
  std::uint64_t input_ = 0;

 private:
  proto::MixerState& s_;
  const Io& io_;
  std::string device_;
};

}  // namespace

std::string debug_text(const Layout& l) {
  return fmt::format(
      "Layout {{ inputs: {}, groups: {}, auxes: {}, fx: {}, matrices: {}, plugins: {} }}", l.inputs,
      l.groups, l.auxes, l.fx, l.matrices, l.plugins);
}

std::optional<std::string> arg(std::span<const std::string> args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == flag) {
      // The next argument is returned whatever it looks like, even another flag.
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  return std::nullopt;
}

std::uint64_t num(std::span<const std::string> args, std::string_view flag,
                  std::uint64_t fallback) {
  const auto text = arg(args, flag);
  if (!text) return fallback;
  std::string_view v = *text;
  // `from_chars` takes no leading plus, so one is removed here; a lone "+" then leaves nothing and
  // gives the fallback.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return fallback;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole text must be digits: "6x" stops early and a number beyond 64 bits sets `ec`, and
  // both give the fallback instead of a partial value.
  if (ec != std::errc{} || end != v.data() + v.size()) return fallback;
  return out;
}

Result<proto::StripId> strip(proto::MixerState& state, proto::Width width, std::string name,
                             proto::Inserts inserts, float fader_db) {
  // `delta_for` only proposes the strip. Its delta is taken apart to set the name, inserts and
  // fader, and the strip enters the state with the `apply` below.
  proto::Outcome out = proto::delta_for(state, proto::Command{proto::cmd::AddStrip{width}});
  if (auto refusal = out.refusal_text()) return tl::make_unexpected(std::move(*refusal));
  if (!out.has_delta()) return tl::make_unexpected(std::string("no more strips"));
  auto* made = std::get_if<proto::delta::Strip>(&out.delta());
  if (!made) return tl::make_unexpected(std::string("no more strips"));
  proto::Strip s = std::move(made->strip);
  s.name = std::move(name);
  s.inserts = std::move(inserts);
  s.fader_db = fader_db;
  const proto::StripId id = s.id;
  proto::apply(state, proto::Delta{proto::delta::Strip{std::move(s)}});
  const std::size_t n = state.strips.size();
  // The slot follows from the strip count after adding: strip 16 gets layer 0, slot 15, and strip
  // 17 gets layer 1, slot 0. This holds as long as the strips in the state were all placed by this
  // function.
  const auto layer = static_cast<std::uint16_t>((n - 1) / kSlotsPerLayer);
  const auto slot = static_cast<std::uint8_t>((n - 1) % kSlotsPerLayer);
  while (state.layers.size() <= layer)
    proto::apply(state, proto::Delta{proto::delta::LayerAdded{}});
  proto::apply(state, proto::Delta{proto::delta::Slot{layer, slot, id}});
  return id;
}

Result<proto::MixerState> build_io(const Layout& layout, const proto::MixerState& base,
                                   const Io& io, const std::vector<Extra>& extras,
                                   std::string_view mono_name) {
  // The default console as a user first sees it (its automix group, oscillator and tempo),
  // so the built state reads back from a file unchanged.
  proto::MixerState s;
  proto::ensure_defaults(s);
  proto::sanitize(s);
  s.device = base.device;
  s.budget = base.budget;
  s.block_size = base.block_size;
  s.endpoints = base.endpoints;
  std::optional<proto::InsertKind> mono, effect;
  // Both plug-ins are looked up before a strip is made, and both must be in the base even if the
  // layout has no FX strips.
  if (layout.plugins > 0) {
    auto m = find_plugin(base, mono_name);
    if (!m) return tl::make_unexpected(m.error());
    auto e = find_plugin(base, "Seventh Heaven");
    if (!e) return tl::make_unexpected(e.error());
    mono = std::move(*m);
    effect = std::move(*e);
  }
  Builder b(s, io);
  using W = proto::Width;
// Unwraps a `Result` into a constant named `var`, or returns its error from `build_io`. It expands
// to several statements, so it can't be the body of an `if` or loop without braces.
#define CV_TRY(var, expr)                                    \
  auto var##_r = (expr);                                     \
  if (!var##_r) return tl::make_unexpected(var##_r.error()); \
  const auto var = *var##_r
  CV_TRY(master, strip(s, W::Stereo, "Master", {}, 0.0f));
  // Master needs a stereo pair, and the builder's cursor already assumes that pair is taken.
  if (io.outs < 2) return tl::make_unexpected(outputs_error(io.outs));
  b.connect(Builder::group_of(master), b.out_port(0, W::Stereo));
  for (std::size_t k = 1; k <= layout.matrices; ++k) {
    CV_TRY(m, strip(s, W::Stereo, fmt::format("Matrix {}", k), {}, 0.0f));
    b.connect(Builder::post_of(master, 0.0f), proto::dest::Strip{m});
    CV_TRY(at, b.outputs(2));
    b.connect(Builder::group_of(m), b.out_port(at, W::Stereo));
  }
  // At least 1, since the input counter is divided by it.
  const std::uint16_t ins = std::max<std::uint16_t>(io.ins, 1);
  std::vector<proto::StripId> returns, mono_plugins;
  for (std::size_t n = 0; n < extras.size(); ++n) {
    const Extra& row = extras[n];
    for (std::uint16_t i = 1; i <= row.count; ++i) {
      CV_TRY(p,
             strip(s, row.width, fmt::format("Plugin {} \u00b7 {}", n + 1, i), {row.kind}, 0.0f));
      // `strip` returns just the id, so the new strip is looked up again to set its plug-in block.
      for (auto& st : s.strips)
        if (st.id == p) st.plugin_block = row.plugin_block;
      const bool pair = row.width == W::Stereo && io.ins > 1;
      std::uint64_t off = b.input_ % ins;
      // A pair can't straddle the last input. With 3 inputs and the counter at 2, the pair 2 and 3
      // would overrun, so it goes back to 0; the counter still advances by 2, and the next mono
      // strip lands on 4 % 3 = 1.
      if (pair && off + 2 > ins) off = 0;
      const auto channel = static_cast<std::uint16_t>(io.first_in + off);
      b.connect(b.in_port(channel, pair ? W::Stereo : W::Mono), proto::dest::Strip{p});
      b.input_ += pair ? 2 : 1;
      if (row.width == W::Stereo) {
        b.connect(Builder::group_of(p), proto::dest::Strip{master});
        returns.push_back(p);
      } else {
        // Mono rows feed groups, which don't exist yet, so they are kept aside and connected at
        // the end.
        mono_plugins.push_back(p);
      }
    }
  }
  std::vector<proto::StripId> groups, fxs, auxes;
  for (std::size_t k = 1; k <= layout.groups; ++k) {
    CV_TRY(g, strip(s, W::Stereo, fmt::format("Group {}", k), {}, 0.0f));
    b.connect(Builder::group_of(g), proto::dest::Strip{master});
    groups.push_back(g);
  }
  for (std::size_t k = 1; k <= layout.fx; ++k) {
    proto::Inserts inserts;
    if (layout.plugins > 0) inserts.push_back(effect);
    CV_TRY(f, strip(s, W::Stereo, fmt::format("FX {}", k), std::move(inserts), 0.0f));
    b.connect(Builder::group_of(f), proto::dest::Strip{master});
    fxs.push_back(f);
  }
  for (std::size_t k = 1; k <= layout.auxes; ++k) {
    CV_TRY(a, strip(s, W::Mono, fmt::format("Aux {}", k), {}, 0.0f));
    CV_TRY(at, b.outputs(1));
    b.connect(Builder::group_of(a), b.out_port(at, W::Mono));
    auxes.push_back(a);
  }
  for (std::size_t j = 0; j < layout.inputs; ++j) {
    proto::Inserts inserts;
    // The first `plugins` inputs get the plug-in; a count above the number of inputs just fills
    // them all.
    if (j < layout.plugins) inserts.push_back(mono);
    CV_TRY(in, strip(s, W::Mono, fmt::format("In {}", j + 1), std::move(inserts), -30.0f));
    b.connect(b.in_port(static_cast<std::uint16_t>(io.first_in + b.input_ % ins), W::Mono),
              proto::dest::Strip{in});
    ++b.input_;
    // Inputs go round the groups: with two groups, In 1, 3 and 5 feed the first and In 2 and 4 the
    // second.
    if (!groups.empty())
      b.connect(Builder::group_of(in), proto::dest::Strip{groups[j % groups.size()]});
    for (const auto a : auxes) b.connect(Builder::post_of(in, -10.0f), proto::dest::Strip{a});
    for (const auto f : fxs) b.connect(Builder::post_of(in, -20.0f), proto::dest::Strip{f});
    for (const auto r : returns) b.connect(Builder::post_of(in, -20.0f), proto::dest::Strip{r});
  }
#undef CV_TRY
  for (std::size_t i = 0; i < mono_plugins.size() && !groups.empty(); ++i)
    b.connect(Builder::group_of(mono_plugins[i]), proto::dest::Strip{groups[i % groups.size()]});
  return s;
}

void sections(std::vector<proto::Strip>& strips, std::string_view words) {
  // A plain substring search, so the separator between the words doesn't matter.
  const auto has = [words](std::string_view w) { return words.find(w) != std::string_view::npos; };
  const bool comp = has("comp"), gate = has("gate"), deess = has("deess"), sat = has("sat"),
             eq = has("eq"), dyn = has("dyn");
  // Band numbers count from 1, hence the `band - 1` below; band 6 is `bands[5]`, the one "dyn"
  // makes dynamic.
  constexpr std::pair<std::size_t, double> kBands[] = {{2, -3}, {4, 2}, {6, -4}, {7, 3}, {9, 2}};
  for (auto& s : strips) {
    auto& sec = s.section;
    sec.comp.on = comp;
    sec.comp.threshold_db = -30;
    sec.gate.on = gate;
    sec.deess.on = deess;
    sec.sat.on = sat;
    // "dyn" acts only together with "eq": without it the strip's equaliser isn't touched at all.
    if (!eq) continue;
    sec.eq.on = true;
    sec.eq.low_cut.on = true;
    for (const auto& [band, gain] : kBands) {
      sec.eq.bands[band - 1].on = true;
      sec.eq.bands[band - 1].gain_db = gain;
    }
    if (dyn) sec.eq.bands[5].dynamic.on = true;
  }
}

void silence_outs(std::vector<proto::Strip>& strips) {
  // Strips are recognised by the names `build_io` gives them, Master exactly and the others by
  // prefix, so a renamed output strip keeps its level.
  for (auto& s : strips)
    if (s.name == "Master" || s.name.rfind("Matrix", 0) == 0 || s.name.rfind("Aux", 0) == 0)
      s.fader_db = -90.0f;
}

}  // namespace engine::stress
