#pragma once
// Texts plug-ins give us (fixed byte and UTF-16 fields) and the base64 form of settings.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "third_party/travesty/base.h"

namespace plugin_host::vst3 {

// The bytes up to the first zero or `max`, as UTF-8 with ill-formed sequences replaced.
std::string c_str(const char* field, std::size_t max);

// The units up to the first zero (at most 128), unpaired surrogates replaced, white space
// trimmed at both ends, then cut to `max_chars` characters.
std::string read_string128(const v3_str_128 field, std::size_t max_chars);

std::string encode(std::span<const std::uint8_t> bytes);
// Canonical base64 only, else "the saved settings are damaged (…)".
tl::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text);

}  // namespace plugin_host::vst3
