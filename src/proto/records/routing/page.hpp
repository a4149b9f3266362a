#pragma once
// The places a control can open: one edit page of a strip, or one main screen of the UI.

#include <cstdint>
#include <variant>

#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

namespace page {
struct Input {
  bool operator==(const Input&) const = default;
};
CV_UNIT(Input)
struct Stage {
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  bool operator==(const Stage&) const = default;
};
CV_NEWTYPE(Stage, stage)
struct Slot {
  std::uint8_t slot = 0;  // index in the strip's inserts
  bool operator==(const Slot&) const = default;
};
CV_NEWTYPE(Slot, slot)
struct Outputs {
  bool operator==(const Outputs&) const = default;
};
CV_UNIT(Outputs)
struct Strip {
  bool operator==(const Strip&) const = default;
};
CV_UNIT(Strip)
struct Automix {
  bool operator==(const Automix&) const = default;
};
CV_UNIT(Automix)
}  // namespace page

struct Page : std::variant<page::Input, page::Stage, page::Slot, page::Outputs, page::Strip,
                           page::Automix> {
  using variant::variant;
  bool operator==(const Page&) const = default;
};
CV_VARIANT(Page)

enum class Screen : std::uint8_t { Home, Layout, Automix, Sessions, Recorder, Settings };
CV_ENUM(Screen, Home, Layout, Automix, Sessions, Recorder, Settings)

}  // namespace proto

CV_SERDE_EXTERN(proto::Page)
CV_SERDE_EXTERN(proto::Screen)
