#pragma once
// Mackie Control messages of the control surfaces: decoding what a unit sends, the answer to
// its host-connection query, and scribble-strip text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ui::controller::mcu {

enum class Button { Rec, Solo, Mute, Select };

namespace in {
struct Fader {
  std::uint8_t strip;
  std::uint16_t pos;
};
struct Touch {
  std::uint8_t strip;
  bool on;
};
struct Button {
  mcu::Button kind;
  std::uint8_t strip;
  bool on;
};
struct Encoder {
  std::uint8_t strip;
  std::int8_t delta;
};
struct Push {
  std::uint8_t strip;
  bool on;
};
struct Query {
  std::uint8_t device;
  std::array<std::uint8_t, 7> serial;
  std::array<std::uint8_t, 4> challenge;
};
struct Confirmed {};
struct Refused {};
}  // namespace in

using In = std::variant<in::Fader, in::Touch, in::Button, in::Encoder, in::Push, in::Query,
                        in::Confirmed, in::Refused>;

// One complete message (3-byte channel message or a whole SysEx) decoded; nothing when it
// matches no known input.
std::optional<In> parse(std::span<const std::uint8_t> msg);

// The 18-byte answer to a host-connection query.
std::vector<std::uint8_t> reply(std::uint8_t device, const std::array<std::uint8_t, 7>& serial,
                                const std::array<std::uint8_t, 4>& challenge);

// The 15-byte message writing 7 characters of `text` into one row of a strip's display.
std::vector<std::uint8_t> lcd(std::uint8_t device, std::uint8_t strip, bool lower,
                              std::string_view text);

// The debug form of a decoded input, as the probe logs it: None, or Some(Fader { strip: 0,
// pos: 16383 }).
std::string debug(const std::optional<In>& in);

}  // namespace ui::controller::mcu
