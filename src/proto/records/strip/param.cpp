/*
 * Finds the double inside a processing section that a parameter names, and the stage that
 * parameter belongs to. set() and get() both go through Field, so they agree on the target; a null
 * pointer means there is none, which set() ignores and get() reports as an empty optional. stage()
 * uses its own table, StageOf. A new parameter does not compile until both tables have an overload
 * for it, but nothing checks that the stage given matches the field's section, so change the two
 * together.
 */
#include "src/proto/records/strip/param.hpp"

#include <algorithm>

namespace proto {

namespace {

using strip_dsp::params::Section;
using strip_dsp::params::Stage;

// The mix or make-up gain field of a stage's section, or nothing for the stages that have
// no section.
double* stage_field(Section& s, Stage stage, bool gain) {
  // The default branch takes each stage without a case, so a stage added to the enum has no mix or
  // gain here until it gets one.
  switch (stage) {
    case Stage::Gate:
      return gain ? &s.gate.gain_db : &s.gate.mix;
    case Stage::Eq:
      return gain ? &s.eq.gain_db : &s.eq.mix;
    case Stage::Comp:
      return gain ? &s.comp.gain_db : &s.comp.mix;
    case Stage::DeEsser:
      return gain ? &s.deess.gain_db : &s.deess.mix;
    case Stage::Sat:
      return gain ? &s.sat.gain_db : &s.sat.mix;
    default:
      return nullptr;
  }
}

// An index past the end is held to the last band: with nine bands, 8 and 200 both give index 8.
// There must be at least one band, as size() - 1 would wrap around for none. The explicit
// std::size_t gives std::min two arguments of one type.
strip_dsp::params::Band& band(Section& s, std::uint8_t n) {
  return s.eq.bands[std::min<std::size_t>(n, s.eq.bands.size() - 1)];
}

// Returns a pointer into the caller's section, not a copy, so it is good only while that section
// lives. Only Mix and Gain can give null; the other overloads take the address of a member or of a
// band.
struct Field {
  Section& s;
  double* operator()(const param::Mix& p) const { return stage_field(s, p.stage, false); }
  double* operator()(const param::Gain& p) const { return stage_field(s, p.stage, true); }
  double* operator()(const param::GateThreshold&) const { return &s.gate.threshold_db; }
  double* operator()(const param::GateRange&) const { return &s.gate.range_db; }
  double* operator()(const param::GateRatio&) const { return &s.gate.ratio; }
  double* operator()(const param::GateHysteresis&) const { return &s.gate.hysteresis_db; }
  double* operator()(const param::GateAttack&) const { return &s.gate.attack_ms; }
  double* operator()(const param::GateHold&) const { return &s.gate.hold_ms; }
  double* operator()(const param::GateRelease&) const { return &s.gate.release_ms; }
  double* operator()(const param::CompThreshold&) const { return &s.comp.threshold_db; }
  double* operator()(const param::CompRatio&) const { return &s.comp.ratio; }
  double* operator()(const param::CompKnee&) const { return &s.comp.knee_db; }
  double* operator()(const param::CompAttack&) const { return &s.comp.attack_ms; }
  double* operator()(const param::CompRelease&) const { return &s.comp.release_ms; }
  double* operator()(const param::CompLink&) const { return &s.comp.link; }
  double* operator()(const param::DeessAmount&) const { return &s.deess.amount_pct; }
  double* operator()(const param::DeessHz&) const { return &s.deess.frequency_hz; }
  double* operator()(const param::SatAmount&) const { return &s.sat.amount_pct; }
  double* operator()(const param::BandHz& p) const { return &band(s, p.band).hz; }
  double* operator()(const param::BandGain& p) const { return &band(s, p.band).gain_db; }
  double* operator()(const param::BandQ& p) const { return &band(s, p.band).q; }
  double* operator()(const param::LowCutHz&) const { return &s.eq.low_cut.hz; }
  double* operator()(const param::HighCutHz&) const { return &s.eq.high_cut.hz; }
};

// Works without a section, so a stage is known even where there is no field: Mix of Fader gives
// Fader here, while get() gives nothing.
struct StageOf {
  Stage operator()(const param::Mix& p) const { return p.stage; }
  Stage operator()(const param::Gain& p) const { return p.stage; }
  Stage operator()(const param::GateThreshold&) const { return Stage::Gate; }
  Stage operator()(const param::GateRange&) const { return Stage::Gate; }
  Stage operator()(const param::GateRatio&) const { return Stage::Gate; }
  Stage operator()(const param::GateHysteresis&) const { return Stage::Gate; }
  Stage operator()(const param::GateAttack&) const { return Stage::Gate; }
  Stage operator()(const param::GateHold&) const { return Stage::Gate; }
  Stage operator()(const param::GateRelease&) const { return Stage::Gate; }
  Stage operator()(const param::CompThreshold&) const { return Stage::Comp; }
  Stage operator()(const param::CompRatio&) const { return Stage::Comp; }
  Stage operator()(const param::CompKnee&) const { return Stage::Comp; }
  Stage operator()(const param::CompAttack&) const { return Stage::Comp; }
  Stage operator()(const param::CompRelease&) const { return Stage::Comp; }
  Stage operator()(const param::CompLink&) const { return Stage::Comp; }
  Stage operator()(const param::DeessAmount&) const { return Stage::DeEsser; }
  Stage operator()(const param::DeessHz&) const { return Stage::DeEsser; }
  Stage operator()(const param::SatAmount&) const { return Stage::Sat; }
  Stage operator()(const param::BandHz&) const { return Stage::Eq; }
  Stage operator()(const param::BandGain&) const { return Stage::Eq; }
  Stage operator()(const param::BandQ&) const { return Stage::Eq; }
  Stage operator()(const param::LowCutHz&) const { return Stage::Eq; }
  Stage operator()(const param::HighCutHz&) const { return Stage::Eq; }
};

}  // namespace

void Param::set(Section& section, double value) const {
  // Field refers to the caller's section, so the write lands there directly.
  if (double* f = std::visit(Field{section}, static_cast<const variant&>(*this))) *f = value;
}

std::optional<double> Param::get(const Section& section) const {
  // The field finder only reads through the pointer here.
  auto& s = const_cast<Section&>(section);
  // The test is on the pointer and not on the number, so a stored 0 is returned as 0.
  if (const double* f = std::visit(Field{s}, static_cast<const variant&>(*this))) return *f;
  return std::nullopt;
}

Stage Param::stage() const {
  return std::visit(StageOf{}, static_cast<const variant&>(*this));
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Param)
