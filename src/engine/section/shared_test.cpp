/*
 * Checks the shared block in two ways: where each coefficient lands in the flat words, and whether
 * the sequence protocol hands over whole blocks only. The layout test encodes one design and looks
 * up fixed word indexes, while the others publish into a SectionShared and read back. The last
 * test runs a writer and a reader thread against each other, using the sequence number to tell
 * which of two designs a copy must equal.
 */
#include "src/engine/section/shared.hpp"

#include <atomic>
#include <bit>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace engine::section {
namespace {

namespace p = strip_dsp::params;

// Where the parts of a design land: one known value per part, read back by word index.
TEST(SectionShared, LayoutTable) {
  // The settings are chosen so that present and absent optional parts both occur: the compressor
  // has a high key cut but no low one, the gate the reverse of an absent low cut beside a present
  // high one, and band 2 is dynamic while bands 0 and 8 are not.
  p::Section s;
  s.comp.on = true;
  s.comp.detector = p::Detector::Rms;
  s.comp.key_high_cut = 5000.0;
  s.gate.on = true;
  s.gate.mode = p::GateMode::Ducker;
  s.gate.key_low_cut = std::nullopt;
  s.eq.on = true;
  s.eq.low_cut.on = true;
  s.eq.bands[2].on = true;
  s.eq.bands[2].gain_db = 3.0;
  s.eq.bands[2].dynamic.on = true;
  s.eq.bands[2].dynamic.direction = p::Direction::BoostWhenQuiet;
  s.eq.listen = std::uint8_t{1};
  s.deess.on = true;
  s.sat.on = true;
  s.sat.low_cut = 40.0;
  // The watch mask 0b10100 sets bits 2 and 4, the compressor and the saturator.
  SectionCoefs c = designed(s, 48000, std::nullopt, 0b10100);
  // Tells raw integers from floats: converted to float, this value would become 4294967296.0 with
  // the bits 0x4F800000, so only a word stored as an integer gives all ones back.
  c.crossfade = 0xFFFFFFFFu;
  SectionWords w{};
  encode(c, w);

  const auto& band = *c.dynamics[2];
  // Band 2 starts at 271 + 2 x 19 = 309; its 19 words run to 327, with the presence flag last.
  const std::size_t b2 = words::kBands + 2 * words::kBandWords;
  struct Case {
    const char* what;
    std::size_t word;
    std::uint32_t bits;
  };
  // Compares bit patterns rather than values, so the match is exact and integer words fit in the
  // same table.
  auto fl = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  const Case cases[] = {
      {"first EQ section a1", 0, fl(c.eq_sections[0].a1)},
      {"low cut slot m_lp", 7, fl(c.eq_sections[0].lp)},
      {"last EQ section m_lp", 207, fl(c.eq_sections[25].lp)},
      {"EQ level", 208, fl(c.eq_out[0])},
      {"EQ active bits", 209,
       [&] {
         // Rebuilds the mask from the flags on its own, independently of the encoder's loop.
         std::uint32_t m = 0;
         for (std::size_t i = 0; i < 26; ++i) m |= c.eq_active[i] ? 1u << i : 0u;
         return m;
       }()},
      {"comp on", 210, fl(1.0f)},
      {"comp threshold", 211, fl(c.comp.threshold_db)},
      {"comp release", 215, fl(c.comp.release)},
      {"comp auto release flag", 216, fl(0.0f)},
      {"comp detector Rms", 219, fl(1.0f)},
      {"comp mix", 222, fl(c.comp.mix)},
      {"comp key low cut absent", 223, fl(0.0f)},
      {"comp key low cut pass-through g", 227, fl(1.0f)},
      {"comp key high cut present", 232, fl(1.0f)},
      {"comp key high cut a1", 233, fl(c.comp.key_lp->a1)},
      {"gate on", 241, fl(1.0f)},
      {"gate mode Ducker", 242, fl(2.0f)},
      {"gate open level", 243, fl(c.gate.open)},
      {"gate peak decay", 251, fl(c.gate.peak_decay)},
      {"gate key low cut absent", 252, fl(0.0f)},
      {"gate key high cut present", 261, fl(1.0f)},
      {"gate mix", 270, fl(c.gate.mix)},
      {"band 0 absent", words::kBands, 0},
      {"band 2 warp", b2, fl(band.g)},
      {"band 2 q", b2 + 1, fl(band.q)},
      {"band 2 gain", b2 + 2, fl(band.gain_db)},
      {"band 2 detector a1", b2 + 3, fl(band.detector.a1)},
      {"band 2 threshold", b2 + 11, fl(band.threshold_db)},
      {"band 2 release", b2 + 15, fl(band.release)},
      {"band 2 boost", b2 + 16, fl(1.0f)},
      {"band 2 below", b2 + 17, fl(1.0f)},
      {"band 2 present", b2 + 18, fl(1.0f)},
      {"band 8 absent", words::kBands + 8 * 19 + 18, 0},
      {"de-esser on", 442, fl(1.0f)},
      {"de-esser k", 447, fl(c.deess_filter.k)},
      {"de-esser threshold", 448, fl(c.deess_threshold_db)},
      {"de-esser mix", 453, fl(c.deess_mix)},
      {"sat active", 454, fl(1.0f)},
      {"sat drive", 455, fl(c.sat.drive)},
      {"sat bias (value 4)", 457, fl(c.sat.bias)},
      {"sat blend (value 3) last", 460, fl(c.sat.blend)},
      {"sat low cut present", 461, fl(1.0f)},
      {"sat high cut absent", 470, fl(0.0f)},
      {"EQ mix", 479, fl(c.eq_out[1])},
      {"gate gain", 480, fl(c.gate_gain)},
      {"sat gain", 484, fl(c.sat_gain)},
      {"cross-fade", 485, 0xFFFFFFFFu},
      {"watched", 486, 0b10100},
      {"listen band 1 a1", 487, fl(c.listen[0].a1)},
      {"listen pass-through m_lp", 518, fl(1.0f)},
      {"listen on", 519, 1},
  };
  // The indexes in the table are mostly literal numbers, so a shifted field fails here even when
  // the encoder and the word constants were changed together.
  for (const Case& k : cases) EXPECT_EQ(w[k.word], k.bits) << k.what << " (word " << k.word << ")";
}

// Each publish adds 1 before and 1 after the stores, so two publishes end at 4 although the design
// is the same both times; equal content is not filtered out.
TEST(SectionShared, PublishAdvancesTheSequenceByTwo) {
  auto shared = std::make_unique<SectionShared>();
  EXPECT_EQ(shared->sequence(), 0u);
  SectionWords out{};
  EXPECT_EQ(shared->read(out, 0), std::nullopt);  // nothing published

  const SectionCoefs c = designed(p::Section{}, 48000, std::nullopt, 0);
  shared->publish(c);
  shared->publish(c);
  EXPECT_EQ(shared->sequence(), 4u);
  SectionWords want{};
  encode(c, want);
  // UINT32_MAX is odd and can never equal a finished sequence, which makes it a handy `last` for a
  // reader that has adopted nothing yet.
  EXPECT_EQ(shared->read(out, UINT32_MAX), 4u);
  EXPECT_EQ(out, want);
  EXPECT_EQ(shared->read(out, 4), std::nullopt);  // already adopted
}

// A reader that samples while the writer is inside a publish adopts nothing.
TEST(SectionShared, OddSequenceAdoptsNothing) {
  auto shared = std::make_unique<SectionShared>();
  // Leaves the sequence at 2, so 3 below looks like a second publish under way and 4 like its
  // completion.
  shared->publish(designed(p::Section{}, 48000, std::nullopt, 0));
  // Stand in for a writer caught half-way: the sequence word is odd. The block is nothing but
  // its words.
  static_assert(sizeof(SectionShared) == kSharedWords * sizeof(std::uint32_t));
  // Reaches the private sequence word through the object's address, which works because the word
  // array is the sole member and starts at offset 0.
  auto& seq = const_cast<std::atomic<std::uint32_t>&>(
      reinterpret_cast<const std::atomic<std::uint32_t>*>(shared.get())[words::kSequence]);
  seq.store(3);
  SectionWords out{};
  EXPECT_EQ(shared->read(out, UINT32_MAX), std::nullopt);
  // The words were never touched, so the return to an even value alone is enough for the read to
  // succeed.
  seq.store(4);
  EXPECT_EQ(shared->read(out, UINT32_MAX), 4u);
}

// One writer alternating two designs, one reader at full speed: every adopted copy is one of
// the two whole blocks, never a mix. Also run under ThreadSanitizer.
TEST(SectionShared, ConcurrentReaderNeverAdoptsATornCopy) {
  auto shared = std::make_unique<SectionShared>();
  p::Section loud;
  loud.comp.on = true;
  loud.comp.threshold_db = -30.0;
  loud.eq.on = true;
  loud.eq.bands[0].on = true;
  loud.eq.bands[0].gain_db = 6.0;
  const SectionCoefs a = designed(p::Section{}, 48000, std::nullopt, 0);
  const SectionCoefs b = designed(loud, 48000, std::nullopt, 0);
  SectionWords wa{}, wb{};
  encode(a, wa);
  encode(b, wb);
  // If both designs encoded alike, a mixed copy could not be told from a whole one and the test
  // would prove nothing.
  ASSERT_NE(wa, wb);
  // Published before the reader starts, so the reader never meets sequence 0, whose zeroed block
  // matches neither design. It also fixes the parity used below: this block has sequence 2.
  shared->publish(a);

  std::atomic<bool> done{false};
  std::atomic<int> adopted{0};
  // A plain int is enough, as the reader thread alone writes it and the main thread looks at it
  // after the join.
  int torn = 0;
  std::thread reader([&] {
    std::uint32_t last = UINT32_MAX;
    SectionWords out{};
    while (!done.load(std::memory_order_relaxed)) {
      if (auto s = shared->read(out, last)) {
        last = *s;
        adopted.fetch_add(1, std::memory_order_relaxed);
        // Half the sequence is the number of publishes: odd counts carry `a`, even ones `b`.
        // Sequence 2 gives 1, so `a`; the loop's first publish gives sequence 4, hence 2, so `b`.
        if (out != (*s / 2 % 2 == 1 ? wa : wb)) ++torn;
      }
    }
  });
  // Keep publishing until the reader has adopted a good number of blocks.
  for (int i = 0; i < 20000 || (adopted.load(std::memory_order_relaxed) < 200 && i < 50'000'000);
       ++i) {
    // Starts with `b` because `a` is already out, which keeps the alternation in step with the
    // reader's parity rule. The bound of 50 million rounds stops a starved reader from hanging the
    // test; the count check then fails instead.
    shared->publish(i % 2 == 0 ? b : a);
    if (i % 8 == 0) std::this_thread::yield();  // leave the reader whole windows too
  }
  done.store(true);
  reader.join();
  // Without a minimum of adopted copies, zero torn ones could merely mean that the reader hardly
  // ever succeeded.
  EXPECT_GE(adopted.load(), 200);
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace engine::section
