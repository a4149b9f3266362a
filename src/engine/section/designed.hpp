#pragma once
// A strip's stock sections designed for the audio side: every coefficient the runtime needs,
// computed on the owner side from the parameters, the rate, the air band and the watched
// stages.

#include <array>
#include <cstdint>
#include <optional>

#include "strip-dsp/src/comp.hpp"
#include "strip-dsp/src/design.hpp"
#include "strip-dsp/src/gate.hpp"
#include "strip-dsp/src/params.hpp"
#include "strip-dsp/src/sat.hpp"
#include "strip-dsp/src/svf.hpp"

namespace engine::section {

// [a1, a2, a3, g, k, m_hp, m_bp, m_lp] of a trapezoidal state-variable filter.
using SvfSection = strip_dsp::svf::SvfCoefs;
using DynBand = strip_dsp::design::DynBand;

inline constexpr std::size_t kEqSections = strip_dsp::design::kSlots;  // 26
inline constexpr std::size_t kListenSections = 4;

// Watched-stage bits: 1 << stage index (Gate 0, Eq 1, Comp 2, DeEsser 3, Sat 4).
constexpr std::uint32_t stage_bit(strip_dsp::params::Stage s) noexcept {
  return std::uint32_t{1} << static_cast<unsigned>(s);
}

struct SectionCoefs {
  strip_dsp::comp::CompCoefs comp;
  strip_dsp::gate::GateCoefs gate;
  strip_dsp::sat::SatCoefs sat;
  std::uint32_t listen_on = 0;
  std::array<SvfSection, kListenSections> listen{};  // pass-through where no filter is set
  SvfSection deess_filter;                           // second-order Butterworth high-pass
  float deess_threshold_db = -10.0f;
  float deess_depth_db = 0.0f;
  float deess_k5 = 0.0f;
  float deess_k1 = 0.0f;
  float deess_k40 = 0.0f;
  float deess_mix = 1.0f;
  std::uint8_t deess_on = 0;
  std::array<std::optional<DynBand>, strip_dsp::params::kBands> dynamics{};
  std::array<SvfSection, kEqSections> eq_sections{};
  std::array<float, 2> eq_out{1.0f, 1.0f};  // the EQ's level before the sections, its mix
  std::array<bool, kEqSections> eq_active{};
  float gate_gain = 1.0f;
  float eq_gain = 1.0f;
  float comp_gain = 1.0f;
  float deess_gain = 1.0f;
  float sat_gain = 1.0f;
  std::uint32_t crossfade = 0;  // frames; set by the caller
  std::uint32_t watched = 0;
  bool operator==(const SectionCoefs&) const = default;
};

// Pure: the same arguments give the same coefficients, bit for bit.
SectionCoefs designed(const strip_dsp::params::Section& section, std::uint32_t rate,
                      const std::optional<strip_dsp::params::Band>& air, std::uint32_t watched);

}  // namespace engine::section

namespace engine::plan {
using section::designed;
using section::SectionCoefs;
}  // namespace engine::plan
