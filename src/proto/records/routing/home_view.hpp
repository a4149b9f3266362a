#pragma once
// Two choices of the desktop UI that a control can make: what the home screen shows and
// what the row of rotaries controls. They live here because control targets carry them;
// the UI's settings name them as settings::HomeView and settings::RotaryMode.

#include <cstdint>

#include "src/serde/serde.hpp"

namespace proto {

enum class HomeView : std::uint8_t { Standard, Faders, Outputs, Stock };
CV_ENUM(HomeView, Standard, Faders, Outputs, Stock)

enum class RotaryMode : std::uint8_t { Pan, Gain, Send, Custom };
CV_ENUM(RotaryMode, Pan, Gain, Send, Custom)

}  // namespace proto

namespace settings {
using HomeView = proto::HomeView;
using RotaryMode = proto::RotaryMode;
}  // namespace settings

CV_SERDE_EXTERN(proto::HomeView)
CV_SERDE_EXTERN(proto::RotaryMode)
