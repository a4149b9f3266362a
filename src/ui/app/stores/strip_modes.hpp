#pragma once
// The pending console copy and swap, provided once by the main window: the strip files menu
// starts them, the console and the top bar read and end them.

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {
using CopySource = std::optional<std::pair<proto::StripId, proto::StripParts>>;
using SwapSource = std::optional<std::tuple<proto::StripId, std::uint16_t, std::uint8_t>>;
struct CopyMode {
  rx::Signal<CopySource> source{CopySource{}};
  rx::Signal<std::uint64_t> count{1u};
};
struct SwapMode {
  rx::Signal<SwapSource> source{SwapSource{}};
  rx::Signal<bool> flag{false};
  rx::Signal<std::uint64_t> count{1u};
};
}  // namespace ui::app::stores
