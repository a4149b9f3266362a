#pragma once
// The stock processing parameters of a strip: EQ, compressor, gate, de-esser and saturation,
// the seven processing stages and a strip's processing order. Plain values of fixed size;
// they are read without any range test and repaired afterwards by Section::sanitize.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>

#include "src/serde/serde.hpp"

namespace strip_dsp::params {

// ----- EQ cut, shaping, air and band dynamics -----

enum class CutKind : std::uint8_t { Butterworth, LinkwitzRiley };
CV_ENUM(CutKind, Butterworth, LinkwitzRiley)

enum class Direction : std::uint8_t { CutWhenLoud, BoostWhenQuiet, BoostWhenLoud, CutWhenQuiet };
CV_ENUM(Direction, CutWhenLoud, BoostWhenQuiet, BoostWhenLoud, CutWhenQuiet)

// No default of its own: an EQ must give both cuts. The initialisers only make the type
// constructible; the EQ's default cuts are set in Eq.
struct Cut {
  bool on = false;
  double hz = 100.0;
  CutKind kind = CutKind::Butterworth;
  std::uint8_t slope = 24;  // dB per octave, 6 per filter order
  bool operator==(const Cut&) const = default;
};
CV_RECORD(Cut, on, hz, kind, slope)

struct Shaping {
  bool on = false;
  std::array<double, 5> gain_db{0.0, 0.0, 0.0, 0.0, 0.0};
  std::array<double, 4> hz{62.0, 250.0, 1000.0, 4000.0};
  std::array<std::uint8_t, 4> slope{12, 12, 12, 12};
  bool operator==(const Shaping&) const = default;
};
CV_RECORD(Shaping, on, gain_db, hz, slope)

struct Atmos {
  bool on = false;
  double distance_m = 30.0;
  double strength_pct = 100.0;
  bool operator==(const Atmos&) const = default;
};
CV_RECORD(Atmos, on, distance_m, strength_pct)
CV_DEFAULTS(Atmos)

struct Dynamic {
  bool on = false;
  double threshold_db = -20.0;
  double ratio = 2.0;
  double attack_ms = 5.0;
  double release_ms = 100.0;
  double range_db = 6.0;
  Direction direction = Direction::CutWhenLoud;
  bool operator==(const Dynamic&) const = default;
};
CV_RECORD(Dynamic, on, threshold_db, ratio, attack_ms, release_ms, range_db, direction)
CV_DEFAULTS(Dynamic)

// ----- EQ and bands -----

enum class BandKind : std::uint8_t { Bell, LowShelf, HighShelf, Notch };
CV_ENUM(BandKind, Bell, LowShelf, HighShelf, Notch)

// No default of its own either; the nine default bands are those of Eq.
struct Band {
  bool on = false;
  BandKind kind = BandKind::Bell;
  double hz = 1000.0;
  double gain_db = 0.0;
  double q = 1.0;
  Dynamic dynamic;
  bool operator==(const Band&) const = default;
};
CV_RECORD(Band, on, kind, hz, gain_db, q, dynamic)
CV_DEFAULT_FIELDS(Band, dynamic)

inline constexpr std::size_t kBands = 9;
// `listen` values past the bands.
inline constexpr std::uint8_t kListenLowCut = 9;
inline constexpr std::uint8_t kListenHighCut = 10;

struct Eq {
  bool on = false;
  std::array<Band, kBands> bands{{
      {false, BandKind::LowShelf, 120.0, 0.0, 0.7, {}},
      {false, BandKind::Bell, 205.0, 0.0, 1.0, {}},
      {false, BandKind::Bell, 350.0, 0.0, 1.0, {}},
      {false, BandKind::Bell, 600.0, 0.0, 1.0, {}},
      {false, BandKind::Bell, 1000.0, 0.0, 1.0, {}},
      {false, BandKind::Bell, 1700.0, 0.0, 1.0, {}},
      {false, BandKind::Bell, 2900.0, 0.0, 1.0, {}},
      {false, BandKind::Bell, 5000.0, 0.0, 1.0, {}},
      {false, BandKind::HighShelf, 8500.0, 0.0, 0.7, {}},
  }};
  Cut low_cut{false, 100.0, CutKind::Butterworth, 24};
  Cut high_cut{false, 10000.0, CutKind::Butterworth, 12};
  Shaping shaping;
  Atmos atmos;
  double mix = 1.0;
  double gain_db = 0.0;
  std::optional<std::uint8_t> listen;  // 0-8 a band, 9 the low cut, 10 the high cut
  bool operator==(const Eq&) const = default;
};
CV_RECORD(Eq, on, bands, low_cut, high_cut, shaping, atmos, mix, gain_db, listen)
CV_DEFAULT_FIELDS(Eq, shaping, atmos, mix, gain_db, listen)

// ----- dynamics and saturation -----

enum class Detector : std::uint8_t { Peak, Rms };
CV_ENUM(Detector, Peak, Rms)

enum class GateMode : std::uint8_t { Gate, Expander, Ducker };
CV_ENUM(GateMode, Gate, Expander, Ducker)

enum class Character : std::uint8_t { Warm, Bright };
CV_ENUM(Character, Warm, Bright)

struct Comp {
  bool on = false;
  double threshold_db = -18.0;
  double ratio = 3.0;  // 100 or more counts as infinite
  double knee_db = 6.0;
  double attack_ms = 10.0;
  double release_ms = 150.0;
  bool auto_release = false;
  Detector detector = Detector::Peak;
  double link = 1.0;
  double mix = 1.0;
  double gain_db = 0.0;
  std::optional<double> key_low_cut;
  std::optional<double> key_high_cut;
  bool listen = false;
  bool operator==(const Comp&) const = default;
};
CV_RECORD(Comp, on, threshold_db, ratio, knee_db, attack_ms, release_ms, auto_release, detector,
          link, mix, gain_db, key_low_cut, key_high_cut, listen)
CV_DEFAULTS(Comp)

struct Gate {
  bool on = false;
  GateMode mode = GateMode::Gate;
  double threshold_db = -35.0;
  double range_db = -40.0;
  double ratio = 2.0;
  double attack_ms = 0.2;
  double hold_ms = 40.0;
  double release_ms = 150.0;
  double hysteresis_db = 6.0;
  std::optional<double> key_low_cut;
  std::optional<double> key_high_cut = 4000.0;  // the only key filter on by default
  bool key_listen = false;
  double mix = 1.0;
  double gain_db = 0.0;
  bool operator==(const Gate&) const = default;
};
CV_RECORD(Gate, on, mode, threshold_db, range_db, ratio, attack_ms, hold_ms, release_ms,
          hysteresis_db, key_low_cut, key_high_cut, key_listen, mix, gain_db)
CV_DEFAULTS(Gate)

struct DeEsser {
  bool on = false;
  double amount_pct = 50.0;
  double frequency_hz = 6500.0;
  bool listen = false;
  double mix = 1.0;
  double gain_db = 0.0;
  bool operator==(const DeEsser&) const = default;
};
CV_RECORD(DeEsser, on, amount_pct, frequency_hz, listen, mix, gain_db)
CV_DEFAULTS(DeEsser)

struct Sat {
  bool on = false;
  double amount_pct = 30.0;
  Character character = Character::Warm;
  double mix = 1.0;
  double gain_db = 0.0;
  std::optional<double> low_cut;
  std::optional<double> high_cut;
  bool operator==(const Sat&) const = default;
};
CV_RECORD(Sat, on, amount_pct, character, mix, gain_db, low_cut, high_cut)
CV_DEFAULTS(Sat)

// ----- the section, stages and order -----

struct Section {
  Eq eq;
  Comp comp;
  Gate gate;
  DeEsser deess;
  Sat sat;
  bool operator==(const Section&) const = default;

  // Brings every numeric field into its range; NaN and infinities take the field's repair
  // default. Never fails, allocates nothing, idempotent.
  void sanitize();
};
CV_RECORD(Section, eq, comp, gate, deess, sat)
CV_DEFAULTS(Section)

enum class Stage : std::uint8_t { Gate, Eq, Comp, DeEsser, Sat, Inserts, Fader };
CV_ENUM(Stage, Gate, Eq, Comp, DeEsser, Sat, Inserts, Fader)

inline constexpr std::size_t kStages = 7;
// A strip's processing order: each stage exactly once.
using Order = std::array<Stage, kStages>;

inline constexpr Order kDefaultOrder{Stage::Gate, Stage::Eq,      Stage::Comp, Stage::DeEsser,
                                     Stage::Sat,  Stage::Inserts, Stage::Fader};

// The order unchanged when it names every stage, else the default order.
Order sane_order(Order order);

// Debug forms: the record's name and every field in declaration order.
std::ostream& operator<<(std::ostream& os, CutKind v);
std::ostream& operator<<(std::ostream& os, Direction v);
std::ostream& operator<<(std::ostream& os, BandKind v);
std::ostream& operator<<(std::ostream& os, Detector v);
std::ostream& operator<<(std::ostream& os, GateMode v);
std::ostream& operator<<(std::ostream& os, Character v);
std::ostream& operator<<(std::ostream& os, Stage v);
std::ostream& operator<<(std::ostream& os, const Cut& v);
std::ostream& operator<<(std::ostream& os, const Shaping& v);
std::ostream& operator<<(std::ostream& os, const Atmos& v);
std::ostream& operator<<(std::ostream& os, const Dynamic& v);
std::ostream& operator<<(std::ostream& os, const Band& v);
std::ostream& operator<<(std::ostream& os, const Eq& v);
std::ostream& operator<<(std::ostream& os, const Comp& v);
std::ostream& operator<<(std::ostream& os, const Gate& v);
std::ostream& operator<<(std::ostream& os, const DeEsser& v);
std::ostream& operator<<(std::ostream& os, const Sat& v);
std::ostream& operator<<(std::ostream& os, const Section& v);

}  // namespace strip_dsp::params

CV_SERDE_EXTERN(strip_dsp::params::Cut)
CV_SERDE_EXTERN(strip_dsp::params::Shaping)
CV_SERDE_EXTERN(strip_dsp::params::Atmos)
CV_SERDE_EXTERN(strip_dsp::params::Dynamic)
CV_SERDE_EXTERN(strip_dsp::params::Band)
CV_SERDE_EXTERN(strip_dsp::params::Eq)
CV_SERDE_EXTERN(strip_dsp::params::Comp)
CV_SERDE_EXTERN(strip_dsp::params::Gate)
CV_SERDE_EXTERN(strip_dsp::params::DeEsser)
CV_SERDE_EXTERN(strip_dsp::params::Sat)
CV_SERDE_EXTERN(strip_dsp::params::Section)
CV_SERDE_EXTERN(strip_dsp::params::Stage)
CV_SERDE_EXTERN(strip_dsp::params::Order)
