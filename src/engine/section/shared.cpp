/*
 * Flattens a strip's coefficients into 520 words and hands them to the audio side through a
 * sequence lock. The writer encodes into a local block, makes the sequence odd, stores the words
 * and makes it even again; the reader copies the words and keeps them only if the sequence was
 * even and did not move meanwhile. A process-wide counter, raised after each publish, lets a
 * reader skip polling the blocks when nothing has changed.
 */
#include "src/engine/section/shared.hpp"

#include <bit>

namespace engine::section {

namespace {

// Shared by all blocks, so a change says that some block was published but not which one.
std::atomic<std::uint64_t> published_count{0};

// Writes the block word by word in table order; `at` must end where the table says.
struct Writer {
  // Nothing but the order of the calls fixes a word's index: adding, removing or moving one shifts
  // all that follow, and the word table must change with it.
  SectionWords& w;
  std::size_t at = 0;

  void u32(std::uint32_t v) { w[at++] = v; }
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void flag(bool v) { f32(v ? 1.0f : 0.0f); }
  void svf(const SvfSection& s) {
    for (float v : {s.a1, s.a2, s.a3, s.g, s.k, s.hp, s.bp, s.lp}) f32(v);
  }
  // A presence word, then the section or the pass-through values.
  void optional_svf(const std::optional<SvfSection>& s) {
    flag(s.has_value());
    svf(s.value_or(SvfSection{}));
  }
};

}  // namespace

void encode(const SectionCoefs& c, SectionWords& out) noexcept {
  Writer w{out};
  for (const SvfSection& s : c.eq_sections) w.svf(s);
  w.f32(c.eq_out[0]);
  std::uint32_t active = 0;
  // Bit i stands for section i, so sections 0 and 3 alone give 0b1001 = 9; the 26 sections fit in
  // one word.
  for (std::size_t i = 0; i < c.eq_active.size(); ++i)
    if (c.eq_active[i]) active |= std::uint32_t{1} << i;
  w.u32(active);

  const auto& cp = c.comp;
  w.flag(cp.on);
  for (float v : {cp.threshold_db, cp.slope, cp.knee_db, cp.attack, cp.release}) w.f32(v);
  w.flag(cp.auto_release);
  w.f32(cp.auto_rise);
  w.f32(cp.auto_fall);
  w.flag(cp.detector == strip_dsp::params::Detector::Rms);
  for (float v : {cp.rms, cp.link, cp.mix}) w.f32(v);
  w.optional_svf(cp.key_hp);
  w.optional_svf(cp.key_lp);

  const auto& g = c.gate;
  w.flag(g.on);
  // The mode travels as a float holding the enumerator's number, so renumbering the enum changes
  // what the reader sees.
  w.f32(static_cast<float>(static_cast<int>(g.mode)));
  for (float v : {g.open, g.close, g.threshold_db, g.range_db, g.slope, g.attack, g.release, g.hold,
                  g.peak_decay})
    w.f32(v);
  w.optional_svf(g.key_hp);
  w.optional_svf(g.key_lp);
  w.f32(g.mix);

  for (const auto& band : c.dynamics) {
    if (!band) {
      // An absent band still takes its 19 words, which keeps later bands at fixed offsets. Its
      // presence flag is the last word of the slot, unlike the optional filters, where it comes
      // first.
      for (std::size_t i = 0; i < words::kBandWords; ++i) w.u32(0);
      continue;
    }
    const DynBand& b = *band;
    for (float v : {b.g, b.q, b.gain_db}) w.f32(v);
    w.svf(b.detector);
    for (float v : {b.threshold_db, b.slope, b.range_db, b.attack, b.release}) w.f32(v);
    w.flag(b.boost);
    w.flag(b.below);
    w.flag(true);
  }

  w.flag(c.deess_on != 0);
  const SvfSection& df = c.deess_filter;
  // Five filter coefficients only; the high-pass output mix is fixed and is not sent.
  for (float v : {df.a1, df.a2, df.a3, df.g, df.k, c.deess_threshold_db, c.deess_depth_db,
                  c.deess_k5, c.deess_k1, c.deess_k40, c.deess_mix})
    w.f32(v);

  const auto& s = c.sat;
  w.flag(s.active);
  for (float v : {s.drive, s.makeup, s.bias, s.mix, s.dc_coef, s.blend}) w.f32(v);
  w.optional_svf(s.cut_hp);
  w.optional_svf(s.cut_lp);

  w.f32(c.eq_out[1]);
  for (float v : {c.gate_gain, c.eq_gain, c.comp_gain, c.deess_gain, c.sat_gain}) w.f32(v);
  w.u32(c.crossfade);
  w.u32(c.watched);
  for (const SvfSection& l : c.listen) w.svf(l);
  w.u32(c.listen_on);
}

SectionShared::SectionShared() noexcept {
  for (auto& word : words_) word.store(0, std::memory_order_relaxed);
}

void SectionShared::publish(const SectionCoefs& c) noexcept {
  SectionWords block;
  // Encoding before the sequence turns odd keeps the window in which readers are turned away down
  // to the plain stores.
  encode(c, block);
  auto& seq = words_[words::kSequence];
  const std::uint32_t s = seq.load(std::memory_order_relaxed);  // the owner is the one writer
  seq.store(s + 1, std::memory_order_relaxed);
  // Pairs with the fence in read(): a reader that picked up any of the new words is then bound to
  // see the changed sequence in its second check.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (std::size_t i = 0; i < block.size(); ++i)
    words_[i].store(block[i], std::memory_order_relaxed);
  // Publishes the words: a reader that loads this even value also sees the block stored before it.
  // Adding 2 keeps the parity even when the counter wraps.
  seq.store(s + 2, std::memory_order_seq_cst);
  published_count.fetch_add(1, std::memory_order_release);
}

std::uint64_t published() noexcept {
  return published_count.load(std::memory_order_acquire);
}

std::optional<std::uint32_t> SectionShared::read(SectionWords& out,
                                                 std::uint32_t last) const noexcept {
  // Sequence 0 counts as new unless `last` is 0, so a caller that wants an unpublished block
  // skipped starts from 0.
  const std::uint32_t s = words_[words::kSequence].load(std::memory_order_acquire);
  if ((s & 1) != 0 || s == last) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = words_[i].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // By now `out` has been overwritten, so after a torn copy its contents must be dropped. The call
  // does not retry; the caller simply tries again later.
  if (words_[words::kSequence].load(std::memory_order_relaxed) != s) return std::nullopt;
  return s;
}

float SectionShared::word_f32(std::size_t i) const noexcept {
  return std::bit_cast<float>(word(i));
}

}  // namespace engine::section
