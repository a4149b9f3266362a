#pragma once
// The controller probe role: one network MIDI session to one unit, every message the unit
// sends logged with its decoded form, and typed line commands that write to the unit.

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace ui::controller::probe {

using Msg = std::vector<std::uint8_t>;

// The help text, 15 lines joined by line feeds.
extern const std::string_view kHelp;

// "all" or 1-8 as strip indexes 0-7.
tl::expected<std::vector<std::uint8_t>, std::string> strips(std::string_view word);

// A decimal number that fits `bits` (8, 16 or 32): an optional "+", then digits only.
tl::expected<std::uint32_t, std::string> number(std::string_view word, int bits);

// The messages of one message-producing command line, or its error text.
tl::expected<std::vector<Msg>, std::string> messages(const std::vector<std::string>& words,
                                                     std::uint8_t device);

// A glide line's strip, positions, step and count of writes, or its error text.
struct Glide {
  std::uint8_t strip;
  std::uint16_t from, to;
  std::uint32_t step_ms, writes;
};
tl::expected<Glide, std::string> glide_args(const std::vector<std::string>& words);

// The fader positions of one glide of `writes` steps; the last is `to`.
std::vector<std::uint16_t> glide(std::uint16_t from, std::uint16_t to, std::uint32_t writes);

// The whole role: the process arguments; reads commands from `in`. The exit status.
int run(std::span<const std::string_view> args, std::istream& in);
int run(std::span<const std::string_view> args);

}  // namespace ui::controller::probe
