#pragma once
// The stock processing parameters that a control or a command drives with one number.

#include <cstdint>
#include <optional>
#include <variant>

#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

namespace param {
struct Mix {
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const Mix&) const = default;
};
CV_NEWTYPE(Mix, stage)
struct Gain {
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const Gain&) const = default;
};
CV_NEWTYPE(Gain, stage)
struct GateThreshold {
  bool operator==(const GateThreshold&) const = default;
};
CV_UNIT(GateThreshold)
struct GateRange {
  bool operator==(const GateRange&) const = default;
};
CV_UNIT(GateRange)
struct GateRatio {
  bool operator==(const GateRatio&) const = default;
};
CV_UNIT(GateRatio)
struct GateHysteresis {
  bool operator==(const GateHysteresis&) const = default;
};
CV_UNIT(GateHysteresis)
struct GateAttack {
  bool operator==(const GateAttack&) const = default;
};
CV_UNIT(GateAttack)
struct GateHold {
  bool operator==(const GateHold&) const = default;
};
CV_UNIT(GateHold)
struct GateRelease {
  bool operator==(const GateRelease&) const = default;
};
CV_UNIT(GateRelease)
struct CompThreshold {
  bool operator==(const CompThreshold&) const = default;
};
CV_UNIT(CompThreshold)
struct CompRatio {
  bool operator==(const CompRatio&) const = default;
};
CV_UNIT(CompRatio)
struct CompKnee {
  bool operator==(const CompKnee&) const = default;
};
CV_UNIT(CompKnee)
struct CompAttack {
  bool operator==(const CompAttack&) const = default;
};
CV_UNIT(CompAttack)
struct CompRelease {
  bool operator==(const CompRelease&) const = default;
};
CV_UNIT(CompRelease)
struct CompLink {
  bool operator==(const CompLink&) const = default;
};
CV_UNIT(CompLink)
struct DeessAmount {
  bool operator==(const DeessAmount&) const = default;
};
CV_UNIT(DeessAmount)
struct DeessHz {
  bool operator==(const DeessHz&) const = default;
};
CV_UNIT(DeessHz)
struct SatAmount {
  bool operator==(const SatAmount&) const = default;
};
CV_UNIT(SatAmount)
struct BandHz {
  std::uint8_t band = 0;  // from 0; 8 and above name the ninth band
  bool operator==(const BandHz&) const = default;
};
CV_NEWTYPE(BandHz, band)
struct BandGain {
  std::uint8_t band = 0;  // from 0; 8 and above name the ninth band
  bool operator==(const BandGain&) const = default;
};
CV_NEWTYPE(BandGain, band)
struct BandQ {
  std::uint8_t band = 0;  // from 0; 8 and above name the ninth band
  bool operator==(const BandQ&) const = default;
};
CV_NEWTYPE(BandQ, band)
struct LowCutHz {
  bool operator==(const LowCutHz&) const = default;
};
CV_UNIT(LowCutHz)
struct HighCutHz {
  bool operator==(const HighCutHz&) const = default;
};
CV_UNIT(HighCutHz)
}  // namespace param

// One continuous stock parameter; it names the field, the value travels beside it.
struct Param
    : std::variant<param::Mix, param::Gain, param::GateThreshold, param::GateRange,
                   param::GateRatio, param::GateHysteresis, param::GateAttack, param::GateHold,
                   param::GateRelease, param::CompThreshold, param::CompRatio, param::CompKnee,
                   param::CompAttack, param::CompRelease, param::CompLink, param::DeessAmount,
                   param::DeessHz, param::SatAmount, param::BandHz, param::BandGain, param::BandQ,
                   param::LowCutHz, param::HighCutHz> {
  using variant::variant;
  bool operator==(const Param&) const = default;

  // Writes value into the field named, unchanged: no clamping and no test for NaN.
  // Mix and Gain of Inserts or Fader change nothing.
  void set(strip_dsp::params::Section& section, double value) const;
  // The value of the field named; nothing for Mix and Gain of Inserts or Fader.
  std::optional<double> get(const strip_dsp::params::Section& section) const;
  // The stage the parameter belongs to; for Mix and Gain the stage they carry.
  strip_dsp::params::Stage stage() const;
};
CV_VARIANT(Param)

}  // namespace proto

CV_SERDE_EXTERN(proto::Param)
