#pragma once
// The strip files menu's shared state and small components: the open popup's handle and its
// closer, and the count picker.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/ui/rx/signal.hpp"
#include "src/ui/strip_files/parts.hpp"
#include "src/ui/vdom/vdom.hpp"

namespace ui::strip_files {

enum class Mode : std::uint8_t { Save, Load, Reset, Copy };

// The menu's open popup, registered while the menu is mounted.
inline rx::Global<std::optional<rx::Signal<std::optional<Mode>>>> STRIP_POPUP{
    [] { return std::optional<rx::Signal<std::optional<Mode>>>{}; }};
// Closes the strip files popup; whether one was open.
bool close_strip_popup();

inline constexpr std::uint64_t kPresets[] = {1, 2, 3, 4, 8, 16};

struct count_pickerProps {
  rx::Signal<std::uint64_t> count;
  std::string caption;
};
BOOST_DESCRIBE_STRUCT(count_pickerProps, (), (count, caption))

// Six preset counts and a field for any other; parses on every input, and writes only a
// whole number above 0.
vdom::VNode count_picker(const count_pickerProps& p);

}  // namespace ui::strip_files
