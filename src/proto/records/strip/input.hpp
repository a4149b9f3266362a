#pragma once
// How a strip takes its input and how wide it is: input slots and slot modes, input delay,
// channel width, the console's pan law, the gain mode and the part a gang shares.

#include <cstdint>
#include <variant>

#include "src/proto/records/limits.hpp"
#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

// Which of a channel's two inputs is meant.
enum class InputSlot : std::uint8_t { Primary, Secondary };
CV_ENUM(InputSlot, Primary, Secondary)

// Which input slot a strip plays: the console's, or a fixed one of its own.
enum class SlotMode : std::uint8_t { Follow, Primary, Secondary };
CV_ENUM(SlotMode, Follow, Primary, Secondary)

// The slot a strip plays when the console plays `console`.
constexpr InputSlot live_slot(SlotMode mode, InputSlot console) {
  switch (mode) {
    case SlotMode::Primary:
      return InputSlot::Primary;
    case SlotMode::Secondary:
      return InputSlot::Secondary;
    default:
      return console;
  }
}

// One channel, or a pair of consecutive channels.
enum class Width : std::uint8_t { Mono, Stereo };
CV_ENUM(Width, Mono, Stereo)

// What a mono strip panned to the centre of a stereo destination loses on each side.
enum class PanLaw : std::uint8_t { ZeroDb, Minus3, Minus4_5, Minus6 };
CV_ENUM(PanLaw, ZeroDb, Minus3, Minus4_5, Minus6)

// How a strip answers a gain move of the remote preamp behind its input.
enum class GainMode : std::uint8_t { Off, Tracking, Follow };
CV_ENUM(GainMode, Off, Tracking, Follow)

namespace delay {
struct Samples {
  std::uint32_t n = 0;
  bool operator==(const Samples&) const = default;
};
CV_NEWTYPE(Samples, n)
struct Ms {
  float ms = 0;
  bool operator==(const Ms&) const = default;
};
CV_NEWTYPE(Ms, ms)
// A distance, turned into time by the speed of sound at the console's air temperature.
struct Meters {
  float m = 0;
  bool operator==(const Meters&) const = default;
};
CV_NEWTYPE(Meters, m)
}  // namespace delay

// The speed of sound in m/s at `air_temp_c` °C, worked in single precision as every client
// works it, so a distance gives the same sample count everywhere.
float sound_speed(float air_temp_c);

// A strip's input delay, in samples, milliseconds or metres.
struct InputDelay : std::variant<delay::Samples, delay::Ms, delay::Meters> {
  using variant::variant;
  bool operator==(const InputDelay&) const = default;

  // The delay in whole samples at `rate` Hz and `air_temp_c` °C: rounded half away from
  // zero; negative or NaN gives 0, and it saturates at the largest 32-bit count.
  std::uint32_t samples(std::uint32_t rate, float air_temp_c) const;

  // The longest delay a strip applies, half a second whatever the rate, and that cap in whole
  // samples at `rate` Hz, rounded up (24000 at 48 kHz).
  static constexpr float kMaxMs = kMaxDelayMs;
  static constexpr std::uint32_t max_samples(std::uint32_t rate) {
    constexpr auto ms = static_cast<std::uint64_t>(kMaxMs);
    return static_cast<std::uint32_t>((std::uint64_t{rate} * ms + 999) / 1000);
  }
};
CV_VARIANT(InputDelay)

namespace gang {
struct Stage {
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const Stage&) const = default;
};
CV_NEWTYPE(Stage, stage)
struct Slot {
  std::uint8_t slot = 0;
  bool operator==(const Slot&) const = default;
};
CV_NEWTYPE(Slot, slot)
}  // namespace gang

// What the members of a control strip share: one stock stage, or one insert slot.
struct GangPart : std::variant<gang::Stage, gang::Slot> {
  using variant::variant;
  bool operator==(const GangPart&) const = default;
};
CV_VARIANT(GangPart)

}  // namespace proto

CV_SERDE_EXTERN(proto::InputSlot)
CV_SERDE_EXTERN(proto::SlotMode)
CV_SERDE_EXTERN(proto::Width)
CV_SERDE_EXTERN(proto::PanLaw)
CV_SERDE_EXTERN(proto::GainMode)
CV_SERDE_EXTERN(proto::InputDelay)
CV_SERDE_EXTERN(proto::GangPart)
