#pragma once
// The block sizes a network endpoint runs, beside the console's 16–4096 frames that the
// per-device block choices (`device_blocks` of the state) otherwise keep to.

#include <cstdint>

namespace proto {

// The block sizes an endpoint's packet timing allows: 8–1024 frames in powers of two for
// the native format; for AES67, 48 frames up to 48000 Hz and 96 above.
bool endpoint_block_allowed(bool native, std::uint32_t rate, std::uint32_t frames);

}  // namespace proto
